/*
 * Connects the UpdateServices interface to the program's one protocol object and one loader host.
 * Most methods pass their arguments straight to the HP*, BSL* and settingsfile functions and
 * return those codes unchanged. The only state kept here is restarted_. LoaderSendVectors sets it
 * on success and ClearInstrumentData clears it, and while it is set Connect skips the fast-loader
 * search. When nothing answers at 9600, Connect falls back to FindFastLoader, which looks up the
 * image type's loader speed and probes there with BSLCheck. ClearInstrumentData and
 * MakeSerialOnlySet reset or shape the protocol object's held settings before the next save or
 * restore.
 */
#include "app/core_services.h"

#include <unistd.h>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/waits.h"
#include "instrument/halv_protocol.h"
#include "instrument/save_restore.h"
#include "instrument/settings_file.h"
#include "loader/bsl_host.h"

namespace {
// The serial-number bit of both setting masks.
constexpr uint32_t kSerialNumberBit = 2;
// Passed to BSLConnect as its progress argument; kLoaderTries is the number of tries it gets.
constexpr uint8_t kLoaderProgressOn = 1;
constexpr uint32_t kLoaderTries = 3;
}  // namespace

namespace app {

int CoreUpdateServices::Connect(const std::string& portName, InstrumentInfo* info) {
  // Only kNoConnection and kNoAnswer can lead to the fast-loader search; any other code, success
  // or failure, is returned just as HPConnect gave it.
  const int rc = HPConnect(proto_, portName.c_str(), kHPBaudIndex9600, kHPCableTries, info);
  // Once the loader has restarted the instrument it runs its firmware or waits in its loader,
  // both heard at 9600: a search at the loader's speed would only lengthen a failed reconnect.
  if ((rc != halv::kNoConnection && rc != halv::kNoAnswer) || restarted_) return rc;
  return FindFastLoader(portName, rc);
}

int CoreUpdateServices::FindFastLoader(const std::string& portName, int rc) {
  // A loader left connected by a run that broke off hears only its own speed, and a faster one
  // than the firmware's says nothing at 9600: it is looked for where it listens.
  InstrumentInfo image{};
  // The record starts zeroed and only its loaderBaud is read afterwards.
  FillInstrumentInfo(bsl_->instrumentType, 0, &image);
  // At or below kBSLCommandBaud there is nothing faster to try, so the caller's original failure
  // code comes back.
  if (image.loaderBaud <= static_cast<uint32_t>(kBSLCommandBaud)) return rc;
  LogMessage(proto_->log, kLogSummary, kHalvProtocolTag,
             "Nothing answered at 9600 baud: looking for the loader at %u baud",
             static_cast<unsigned>(image.loaderBaud));
  const int found = BSLCheck(bsl_, portName.c_str(), static_cast<int32_t>(image.loaderBaud));
  // The probe's connection is closed whatever BSLCheck found, so a later LoaderConnect opens the
  // port afresh; the result is already held in found.
  BSLDisconnect(bsl_);
  // Only the two loader states replace rc; any other probe result leaves the caller seeing the
  // original 9600 failure.
  return found == halv::kLoaderActive || found == halv::kLoaderWaiting ? found : rc;
}
int CoreUpdateServices::Login() { return HPLogin(proto_); }
int CoreUpdateServices::Disconnect(bool sendLogout) {
  return HPDisconnect(proto_, sendLogout ? kSendLogout : kKeepLoggedIn);
}
int CoreUpdateServices::CheckBattery(int* percent) { return HPCheckBattery(proto_, percent); }
int CoreUpdateServices::CheckFirmware(uint8_t postInit) {
  return HPCheckFirmware(proto_, postInit);
}
int CoreUpdateServices::SaveInfo(const std::string& settingsPath) {
  return HPSaveInfo(proto_, settingsPath.c_str());
}
int CoreUpdateServices::RestoreInfo(const std::string& settingsPath, const char* newSerial) {
  return HPRestoreInfo(proto_, settingsPath.c_str(), newSerial);
}
int CoreUpdateServices::CheckSettingsFile(const std::string& settingsPath,
                                          UnfinishedUpdate* found) {
  // Reads the file alone; of the protocol object only its log is used.
  return HPCheckSettingsFile(settingsPath.c_str(), found, proto_->log);
}
int CoreUpdateServices::FindUnfinishedUpdate(const std::string& settingsPath,
                                             UnfinishedUpdate* found) {
  return HPFindUnfinishedUpdate(proto_, settingsPath.c_str(), found);
}
int CoreUpdateServices::HoldSettingsFile(const std::string& settingsPath,
                                         platform::FileLock* lock, std::string* why) {
  // Not the settings file itself: every write replaces it by a rename, and a lock would go with
  // the old file.
  const int rc = lock->TryTake(settingsPath + ".lock", why);
  // TryTake returns 0 when the lock is held elsewhere, reported as kSettingsFileHeld, and negative
  // codes pass through; leftover temporaries are cleared only once this call holds the lock.
  if (rc == 0) return halv::kSettingsFileHeld;
  if (rc < 0) return rc;
  settingsfile::ClearStaleTemporaries(settingsPath.c_str(), proto_->log);
  return 1;
}
int CoreUpdateServices::ReadSettingsFile(const std::string& settingsPath, std::string* text) {
  return settingsfile::ReadWhole(settingsPath.c_str(), text);
}
int CoreUpdateServices::MarkSettingsErased(const std::string& settingsPath,
                                           const std::string* expected) {
  // expected may be null; it is handed to SetFileKey as it is.
  return settingsfile::SetFileKey(settingsPath.c_str(), settingsfile::kErasedKey, "1", proto_->log,
                                  expected);
}
int CoreUpdateServices::ClearSettingsMarks(const std::string& settingsPath) {
  return settingsfile::ClearMarks(settingsPath.c_str(), proto_->log);
}
int CoreUpdateServices::RecordNewSerial(const std::string& settingsPath,
                                        const std::string& serial) {
  return settingsfile::SetFileKey(settingsPath.c_str(), settingsfile::kNewSerialKey,
                                  serial.c_str(), proto_->log);
}
int CoreUpdateServices::SetTime() { return HPSetTime(proto_); }
int CoreUpdateServices::EraseData() { return HPEraseData(proto_); }

void CoreUpdateServices::ClearInstrumentData() {
  // Clearing this also lets Connect search for a fast loader again for the next instrument.
  restarted_ = false;
  proto_->deviceInfo = DeviceInfo{};
  proto_->instSettings = InstrumentSettings{};
  proto_->settingsHeld = 0;
  // A second instrument's save must never write the first one's records into its file.
  FreeRecords(&proto_->userRecords);
  FreeRecords(&proto_->eqnRecords);
}

void CoreUpdateServices::MakeSerialOnlySet() {
  // Marks settings as held, with both the settings mask and the device-info valid mask set to the
  // serial-number bit alone, replacing any bits they had.
  proto_->settingsHeld = 1;
  proto_->instSettings.settingMask = kSerialNumberBit;
  proto_->deviceInfo.validMask = kSerialNumberBit;
}

std::string CoreUpdateServices::AdcSetting() const { return proto_->instSettings.adc; }

int CoreUpdateServices::LoaderConnect(const std::string& portName, uint32_t loaderBaud) {
  return BSLConnect(bsl_, portName.c_str(), static_cast<int32_t>(loaderBaud), kLoaderProgressOn,
                    kLoaderTries);
}
// Any nonzero firmwareKept counts as true.
bool CoreUpdateServices::LoaderLeftFirmwareRunning() const { return bsl_->firmwareKept != 0; }
int CoreUpdateServices::LoaderEraseInfo(uint32_t start, uint32_t count, uint32_t segmentSize,
                                        uint8_t address20) {
  return BSLEraseINFO(bsl_, start, count, segmentSize, address20);
}
int CoreUpdateServices::LoaderEraseFlash(uint32_t start, uint32_t end, uint8_t address20) {
  return BSLEraseFlash(bsl_, start, end, address20);
}
int CoreUpdateServices::LoaderSendFirmware(uint8_t address20) {
  return BSLSendFirmware(bsl_, address20);
}
int CoreUpdateServices::LoaderSendVectors() {
  const int r = BSLSendVectors(bsl_);
  // Only a positive result counts as a restart; zero or a negative code leaves restarted_ as it
  // was.
  if (r > 0) restarted_ = true;
  return r;
}
int CoreUpdateServices::LoaderDisconnect() { return BSLDisconnect(bsl_); }
int8_t CoreUpdateServices::ImageType() const { return bsl_->instrumentType; }

int CoreUpdateServices::ImageUploadable() const {
  // No length or no text gives kMissingArgument; text not starting with '@', or with no data
  // digits, gives kOutOfRange; otherwise 1. Example: a text beginning with ':' gives kOutOfRange.
  if (bsl_->imageLength == 0 || bsl_->imageText.empty()) return halv::kMissingArgument;
  if (bsl_->imageText[0] != '@' || ImageDataDigits(bsl_) == 0) return halv::kOutOfRange;
  return 1;
}

ImageFit CoreUpdateServices::ImageFits(const InstrumentInfo& info) const {
  ImageFit fit;
  // BSLImageFits fills fit.outside; the label goes along for the refusal texts.
  fit.code = BSLImageFits(bsl_, &info, &fit.outside);
  fit.label = bsl_->label;
  return fit;
}

void CoreUpdateServices::Delay(uint32_t ms) { HSDelay(ms); }
uint32_t CoreUpdateServices::Milliseconds() { return HSMilliseconds(); }
bool CoreUpdateServices::DeleteFile(const std::string& path) {
  // Only success is reported; unlink's error number is not kept.
  return unlink(path.c_str()) == 0;
}

}  // namespace app
