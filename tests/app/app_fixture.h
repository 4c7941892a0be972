// What the window tests build a main window with: a temporary folder for the settings file and
// the data folder, a port table, a recording dialog service and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_environment.h"
#include "app/dialog_service.h"
#include "app/main_form.h"
#include "app/qt_services.h"
#include "app/texts.h"
#include "tests/web/recording_form.h"

namespace apptest {

// One recorded dialog call; fields a call does not set keep these defaults, so a beep entry has
// kind kPlain and a message entry has sound kExclamation.
struct ShownDialog {
  std::string form;  // "message", "okcancel", "okbox", "open", "save", "beep"
  std::string text;
  std::string caption;
  app::MessageKind kind = app::MessageKind::kPlain;
  app::Sound sound = app::Sound::kExclamation;
};

// Every dialog call is appended to shown in call order and nothing is displayed, so a test can
// check what was asked and the sequence, such as a beep before its message.
class RecordingDialogs : public app::DialogService {
 public:
  void ShowMessage(const std::string& text, const std::string& caption,
                   app::MessageKind kind) override {
    shown.push_back({"message", text, caption, kind});
    // The callback runs after the entry is stored but while the program is still inside its call,
    // so a test can look at state while the message is up.
    if (onMessage) onMessage(shown.back());
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    shown.push_back({"okcancel", text, caption});
    // Queued answers are used front first, and with none left the question is answered OK; for
    // answers {false, true} three calls return false, true, then true.
    bool answer = answers.empty() ? true : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
  void ShowOkBox(const std::string& text, const std::string& caption) override {
    shown.push_back({"okbox", text, caption});
  }
  std::optional<std::string> AskOpenFile(const app::FileDialogRequest& r) override {
    shown.push_back({"open", "", r.title});
    // nextFile is not consumed, so every open or save call returns it until a test changes it; an
    // empty optional is what a cancelled real dialog returns.
    return nextFile;
  }
  std::optional<std::string> AskSaveFile(const app::FileDialogRequest& r) override {
    shown.push_back({"save", "", r.title});
    return nextFile;
  }
  void Beep(app::Sound sound) override {
    ShownDialog d;
    d.form = "beep";
    d.sound = sound;
    shown.push_back(d);
  }
  std::vector<ShownDialog> Messages() const {
    std::vector<ShownDialog> out;
    for (const auto& d : shown)
      if (d.form == "message") out.push_back(d);
    return out;
  }

  std::vector<ShownDialog> shown;
  std::deque<bool> answers;
  std::optional<std::string> nextFile;
  std::function<void(const ShownDialog&)> onMessage;
};

// A port list given as a table; every enumeration hands out the current rows.
class TablePorts : public app::PortSource {
 public:
  struct Row {
    std::string name;
    std::string description;
  };
  // Fills at most *count entries from rows in order, clears the rest and writes back the number
  // filled; three rows with *count 2 fill two entries and return 2.
  int Enumerate(HalvSerial*, CommPortEntry* entries, int32_t* count, uint8_t forceAll) override {
    ++calls;
    lastForceAll = forceAll;
    // A negative result fails the call before any entry or *count is touched.
    if (result < 0) return result;
    int32_t n = 0;
    for (const Row& r : rows) {
      if (n >= *count) break;
      CommPortEntry& e = entries[n];
      e = CommPortEntry{};
      snprintf(e.portName, sizeof e.portName, "%s", r.name.c_str());
      snprintf(e.description, sizeof e.description, "%s", r.description.c_str());
      ++n;
    }
    // Entries past the filled ones are reset, so none keeps a name from an earlier enumeration.
    for (int32_t i = n; i < *count; ++i) entries[i] = CommPortEntry{};
    *count = n;
    return n;
  }
  std::vector<Row> rows;
  int result = 0;  // below 0: every enumeration fails with it
  int calls = 0;
  uint8_t lastForceAll = 0;
};

class FixedClock : public app::Clock {
 public:
  uint32_t Milliseconds() override { return now; }
  uint32_t now = 1000;
};

class RecordingUrls : public app::UrlOpener {
 public:
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  std::vector<std::string> opened;
};

// A main window in its own temporary folders.
class WindowFixture : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  std::string SettingsFile() const { return dir.filePath("HalvBSL.conf").toStdString(); }
  std::string AppData() const { return dir.filePath("appdata").toStdString(); }
  std::string DataFolder() const { return AppData() + "/Halvorn/HalvBSL"; }
  std::string LogPath() const { return DataFolder() + "/QT7 Pro Firmware Updater.errors.txt"; }

  app::AppEnvironment Environment() {
    // The settings store is made once per test and reused, so a second window built in the same
    // test shares it.
    if (!settings)
      settings = std::make_unique<app::QSettingsStore>(QString::fromStdString(SettingsFile()));
    app::AppEnvironment env;
    env.arguments = arguments;
    env.settings = settings.get();
    env.appDataFolder = AppData();
    env.programFolder = dir.filePath("bin").toStdString();
    env.ports = &ports;
    env.clock = &clock;
    env.urlOpener = &urls;
    env.dialogs = &dialogs;
    // The feedback form talks to a loopback port where nobody listens, never to the maker's
    // host, and records its dialogs instead of opening them.
    env.makeFeedbackForm = [](QWidget* owner) -> std::unique_ptr<TfrmWeb> {
      return std::make_unique<webtest::RecordingForm>(owner, "127.0.0.1:1",
                                                      web::HttpTimeouts{1000, 1});
    };
    // Fixed build strings keep Help and About predictable; the expected texts in the tests end
    // with these lines.
    env.build.helpContact = "Contact line 1\nContact line 2";
    env.build.aboutLastLine = "Last line.";
    env.build.fileVersion.value = std::string("1.2.3");
    return env;
  }

  // "wb" writes the text byte for byte, without line-end translation; a failed open fails the test
  // and returns from this helper only.
  void WriteSettings(const std::string& text) {
    FILE* f = fopen(SettingsFile().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }

  // Builds and shows the window (start-up runs).
  app::TfrmMain& Open() {
    window = std::make_unique<app::TfrmMain>(Environment());
    window->show();
    return *window;
  }

  QTemporaryDir dir;
  std::vector<std::string> arguments;
  std::unique_ptr<app::QSettingsStore> settings;
  TablePorts ports;
  FixedClock clock;
  RecordingUrls urls;
  RecordingDialogs dialogs;
  // Declared last, so it is destroyed first, while the services and settings store its environment
  // points to still exist; dir, declared first, goes last.
  std::unique_ptr<app::TfrmMain> window;
};

}  // namespace apptest
