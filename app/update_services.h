// What the update workflow needs of the instrument, the loader host, the clock and the disk.
// The program forwards these to the instrument protocol object and the loader host
// (CoreUpdateServices); tests script them on virtual time.
#pragma once

#include <cstdint>
#include <string>

#include "instrument/catalogue.h"
#include "platform/file_lock.h"
#include "instrument/save_restore.h"

namespace app {

// The current image held against an instrument's memory.
struct ImageFit {
  int code = 1;  // 1 fits; -103 does not; -104 would not start; -10, -11 as ImageUploadable
  // With -103: the first address that does not fit; with -104: the reset vector.
  uint32_t outside = 0;
  std::string label;  // the image's label, for the message
};

// Disconnect's flag: "logout" first (for types that log in), or not.
constexpr bool kWithLogout = true;
constexpr bool kWithoutLogout = false;

class UpdateServices {
 public:
  virtual ~UpdateServices() = default;

  // ---- The instrument's command line ----
  // Connects at 9600 baud with 3 tries over the cable and fills info from the identification.
  virtual int Connect(const std::string& portName, InstrumentInfo* info) = 0;
  virtual int Login() = 0;
  virtual int Disconnect(bool sendLogout) = 0;
  virtual int CheckBattery(int* percent) = 0;
  virtual int CheckFirmware(uint8_t postInit) = 0;
  virtual int SaveInfo(const std::string& settingsPath) = 0;
  // newSerial null: keep the saved serial number.
  virtual int RestoreInfo(const std::string& settingsPath, const char* newSerial) = 0;
  // What the run may do with the settings file (found->verdict): the file alone, without asking
  // the instrument; and the whole verdict for the connected instrument. 1, or below 0.
  virtual int CheckSettingsFile(const std::string& settingsPath, UnfinishedUpdate* found) = 0;
  virtual int FindUnfinishedUpdate(const std::string& settingsPath, UnfinishedUpdate* found) = 0;
  // Takes the settings file for this run, for as long as lock is held: 1 taken (and the
  // temporary files that broken-off writes left beside it cleared); kSettingsFileHeld another
  // run holds it (why empty) or the lock file is another user's that this one may not open (why
  // names that user); another negative code when no lock can be made there (why says why).
  virtual int HoldSettingsFile(const std::string& settingsPath, platform::FileLock* lock,
                               std::string* why) = 0;
  // The settings file's whole text: 1 read, or the reader's negative code.
  virtual int ReadSettingsFile(const std::string& settingsPath, std::string* text) = 0;
  // Marks the settings file before the instrument is erased: 1 marked, 0 no file there,
  // kSettingsFileChanged when expected is given and the file no longer holds exactly that text
  // (left as it is), or the negative code of the failure.
  virtual int MarkSettingsErased(const std::string& settingsPath, const std::string* expected) = 0;
  // Takes the marks out once every setting is back: 1, 0 no file there, or below 0.
  virtual int ClearSettingsMarks(const std::string& settingsPath) = 0;
  // Records in the settings file the new serial number about to be given to the instrument.
  virtual int RecordNewSerial(const std::string& settingsPath, const std::string& serial) = 0;
  virtual int SetTime() = 0;
  virtual int EraseData() = 0;
  // Clears what the protocol object holds of the previous run: identity, settings and their
  // masks, the held flag and the record sets.
  virtual void ClearInstrumentData() = 0;
  // Held settings that select the serial number alone (both setting masks 2).
  virtual void MakeSerialOnlySet() = 0;
  // The held instrument setting "adc" (empty when it was not read).
  virtual std::string AdcSetting() const = 0;

  // ---- The loader host ----
  virtual int LoaderConnect(const std::string& portName, uint32_t loaderBaud) = 0;
  // After a LoaderConnect that failed: true when the instrument is known to run its firmware
  // still (no boot line went out, or the firmware refused it).
  virtual bool LoaderLeftFirmwareRunning() const = 0;
  virtual int LoaderEraseInfo(uint32_t start, uint32_t count, uint32_t segmentSize,
                              uint8_t address20) = 0;
  virtual int LoaderEraseFlash(uint32_t start, uint32_t end, uint8_t address20) = 0;
  virtual int LoaderSendFirmware(uint8_t address20) = 0;
  virtual int LoaderSendVectors() = 0;
  virtual int LoaderDisconnect() = 0;
  // The instrument type of the current firmware image.
  virtual int8_t ImageType() const = 0;
  // 1 when the image has data to upload; -10 no image, -11 text that is not an upload.
  virtual int ImageUploadable() const = 0;
  // Whether every address the image's upload and vectors would write lies in info's memory.
  virtual ImageFit ImageFits(const InstrumentInfo& info) const = 0;

  // ---- Time and disk ----
  // A pause that keeps the window alive (HSDelay).
  virtual void Delay(uint32_t ms) = 0;
  virtual uint32_t Milliseconds() = 0;
  // True when the file was deleted.
  virtual bool DeleteFile(const std::string& path) = 0;
};

}  // namespace app
