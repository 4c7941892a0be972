// The workflow's services as the program has them: the one instrument protocol object, the one
// loader host, HSDelay and HSMilliseconds, and the disk.
#pragma once

#include "app/update_services.h"

struct Halv_protocol;
class HalvBSLHost;

namespace app {

class CoreUpdateServices : public UpdateServices {
 public:
  CoreUpdateServices(Halv_protocol* proto, HalvBSLHost* bsl) : proto_(proto), bsl_(bsl) {}

  // Connects at 9600. When nothing answers there and the image's type has a faster loader, the
  // loader is looked for at its own speed: -80 active, -81 waiting, as when found at 9600. Not
  // after the loader has restarted the instrument in this run (ClearInstrumentData starts one).
  int Connect(const std::string& portName, InstrumentInfo* info) override;
  int Login() override;
  int Disconnect(bool sendLogout) override;
  int CheckBattery(int* percent) override;
  int CheckFirmware(uint8_t postInit) override;
  int SaveInfo(const std::string& settingsPath) override;
  int RestoreInfo(const std::string& settingsPath, const char* newSerial) override;
  int CheckSettingsFile(const std::string& settingsPath, UnfinishedUpdate* found) override;
  int FindUnfinishedUpdate(const std::string& settingsPath, UnfinishedUpdate* found) override;
  int HoldSettingsFile(const std::string& settingsPath, platform::FileLock* lock,
                       std::string* why) override;
  int ReadSettingsFile(const std::string& settingsPath, std::string* text) override;
  int MarkSettingsErased(const std::string& settingsPath, const std::string* expected) override;
  int ClearSettingsMarks(const std::string& settingsPath) override;
  int RecordNewSerial(const std::string& settingsPath, const std::string& serial) override;
  int SetTime() override;
  int EraseData() override;
  void ClearInstrumentData() override;
  void MakeSerialOnlySet() override;
  std::string AdcSetting() const override;

  int LoaderConnect(const std::string& portName, uint32_t loaderBaud) override;
  bool LoaderLeftFirmwareRunning() const override;
  int LoaderEraseInfo(uint32_t start, uint32_t count, uint32_t segmentSize,
                      uint8_t address20) override;
  int LoaderEraseFlash(uint32_t start, uint32_t end, uint8_t address20) override;
  int LoaderSendFirmware(uint8_t address20) override;
  int LoaderSendVectors() override;
  int LoaderDisconnect() override;
  int8_t ImageType() const override;
  int ImageUploadable() const override;
  ImageFit ImageFits(const InstrumentInfo& info) const override;

  void Delay(uint32_t ms) override;
  uint32_t Milliseconds() override;
  bool DeleteFile(const std::string& path) override;

 private:
  // rc when no loader answers at the image type's loader speed (or that speed is 9600).
  int FindFastLoader(const std::string& portName, int rc);

  Halv_protocol* proto_;
  HalvBSLHost* bsl_;
  bool restarted_ = false;  // the vectors went in this run: the instrument restarted
};

}  // namespace app
