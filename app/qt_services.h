// The production services of the main window: Qt's message boxes and file dialogs, the settings
// store in QSettings, the browser through QDesktopServices, the comm-port list and the clock of
// the device library.
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include "app/app_environment.h"
#include "app/dialog_service.h"

class QWidget;

namespace app {

class QtDialogService : public DialogService {
 public:
  explicit QtDialogService(QWidget* owner = nullptr) : owner_(owner) {}
  // The window the dialogs are centred on and belong to.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) override;
  bool AskOkCancel(const std::string& text, const std::string& caption) override;
  void ShowOkBox(const std::string& text, const std::string& caption) override;
  std::optional<std::string> AskOpenFile(const FileDialogRequest& request) override;
  std::optional<std::string> AskSaveFile(const FileDialogRequest& request) override;
  void Beep(Sound sound) override;

 private:
  QWidget* owner_;
};

// The program's key: the native store of "Halvorn Devices, Inc"/"HalvBSL", or an INI file.
class QSettingsStore : public SettingsStore {
 public:
  QSettingsStore();
  explicit QSettingsStore(const QString& iniFile);

  std::optional<int32_t> ReadInt(const std::string& name) override;
  std::optional<std::string> ReadString(const std::string& name) override;
  void WriteInt(const std::string& name, int32_t value) override;
  void WriteString(const std::string& name, const std::string& value) override;
  bool Flush() override;

 private:
  QSettings settings_;
};

class CommPortSource : public PortSource {
 public:
  int Enumerate(HalvSerial* record, CommPortEntry* entries, int32_t* count,
                uint8_t forceAll) override;
};

class SystemClock : public Clock {
 public:
  uint32_t Milliseconds() override;
};

class DesktopUrlOpener : public UrlOpener {
 public:
  bool Open(const std::string& url) override;
};

// The services of the real program, and the environment built from them.
struct ProductionServices {
  QSettingsStore settings;
  CommPortSource ports;
  SystemClock clock;
  DesktopUrlOpener urls;
  QtDialogService dialogs;

  // arguments: the whole command line, program name first.
  AppEnvironment Environment(const QStringList& arguments);
};

}  // namespace app
