// A scripted instrument, loader host and window for the update workflow, on virtual time.
// Everything the workflow does is recorded in one ordered list of events, and the dialogs with
// their texts, so a test can compare a whole road at once.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/update_workflow.h"
#include "comm/halvlog.h"

namespace workflowtest {

using app::MessageKind;
using app::UpdateServices;
using app::UpdateUi;
using app::UpdateWorkflow;

inline const std::string kCaption = "QT7 Pro Firmware Updater";
inline const std::string kName = "QT7 Pro";
inline const std::string kPortText = "ttyUSB0 FT232R USB UART";

struct Dialog {
  char form;  // 'M' message (logged), 'Q' OK/Cancel question (not logged)
  std::string caption;
  std::string text;
  MessageKind kind = MessageKind::kError;
  bool operator==(const Dialog& o) const {
    return form == o.form && caption == o.caption && text == o.text &&
           (form == 'Q' || kind == o.kind);
  }
};
inline std::ostream& operator<<(std::ostream& os, const Dialog& d) {
  return os << d.form << " [" << d.caption << "] kind " << static_cast<int>(d.kind) << "\n"
            << d.text << "\n";
}

// What one HPConnect does: its result and the identification it reads.
struct ConnectStep {
  int rc = 1;
  int8_t type = 7;
  uint32_t version = 125;
};

struct Script {
  std::vector<ConnectStep> connects = {{1, 7, 125}, {1, 7, 126}};  // the last one repeats
  std::deque<int> logins;  // empty: 1
  int battery = 1;
  int percent = 85;
  int save = 1;
  int restore = 1;
  UnfinishedUpdate left;  // the verdict on the settings file, and whose it is
  int hold = 1;  // the run's hold on the settings file
  std::string holdOwner;  // with hold -107: the lock file is this user's, and cannot be opened
  int mark = 1;
  int clearMarks = 1;
  int setTime = 1;
  int erase = 1;
  int checkFirmware = 1;
  int loaderConnect = 3;
  bool firmwareKept = false;  // a failed loader connect knows the firmware still runs
  int eraseInfo = 1;
  int eraseFlash = 1;
  int sendFirmware = 1;
  int sendVectors = 1;
  int imageUploadable = 1;
  app::ImageFit imageFit;  // fits
  int8_t imageType = 7;
  std::string adc = "12.00";
  std::deque<bool> answers;  // empty: OK
  int eraseReports = 12;     // 'X' steps the flash erase reports (and one end report)
  int uploadReports = 229;   // 'W' steps of the upload (and one end report)
  uint32_t uploadMs = 0;     // virtual time the upload takes
};

class Fake : public UpdateUi, public UpdateServices {
 public:
  Script script;
  std::vector<std::string> events;
  std::vector<Dialog> dialogs;
  std::vector<std::string> statuses;
  std::vector<int> bars;
  std::vector<std::string> deleted;
  std::vector<std::string> restoreSerials;  // "-" for none
  std::vector<std::string> markExpected;    // what each mark was to find in the file, "-" for anything
  std::string newSerial;
  bool statusVisible = false;
  std::optional<bool> markedOnDisk;  // marked or cleared by the run; unset: as script.left says
  // The model's settings file, which script.left describes; other models' files are in
  // otherFiles (what each says, and the hold a look at it meets), and every other path holds
  // none. Only those two kinds of file show among the events.
  std::string modelFile = "/data/" + kName + ".settings.txt";
  struct OtherFile {
    UnfinishedUpdate found;
    int hold = 1;
  };
  std::map<std::string, OtherFile> otherFiles;
  std::string instruction;
  uint32_t now = 1000000;
  int bar = 0;
  int repaints = 0;
  int beeps = 0;
  // The instruments the image was held against, in order (not among the events).
  mutable std::vector<InstrumentInfo> heldAgainst;
  // Called at each upload report (the nth), to act in the middle of the upload.
  std::function<void(int)> onUpload;

  // ---- UpdateUi ----
  void ShowStatus(const std::string& text) override {
    statuses.push_back(text);
    events.push_back("status " + text);
    statusVisible = true;
  }
  void HideStatus() override {
    statusVisible = false;
    events.push_back("hide status");
  }
  void SetProgress(int position) override {
    EXPECT_GE(position, 0);
    EXPECT_LE(position, 100);
    if (position != bar || bars.empty()) bars.push_back(position);
    bar = position;
  }
  int Progress() const override { return bar; }
  void Repaint() override { ++repaints; }
  void SetInstruction(const std::string& text) override { instruction = text; }
  void ShowMessageAndLog(const std::string& text, const std::string& caption,
                         MessageKind kind) override {
    dialogs.push_back({'M', caption, text, kind});
    events.push_back("message " + caption);
  }
  bool AskOkCancel(const std::string& text, const std::string& caption) override {
    dialogs.push_back({'Q', caption, text});
    events.push_back("ask " + caption);
    if (script.answers.empty()) return true;
    bool a = script.answers.front();
    script.answers.pop_front();
    return a;
  }
  void Beep(MessageKind) override { ++beeps; }
  std::string NewSerialText() const override { return newSerial; }
  std::string Caption() const override { return kCaption; }
  std::string PortText() const override { return kPortText; }

  // ---- UpdateServices ----
  int Connect(const std::string& port, InstrumentInfo* info) override {
    events.push_back("connect " + port);
    ConnectStep step = script.connects.front();
    if (script.connects.size() > 1) script.connects.erase(script.connects.begin());
    if (step.rc >= 0 || step.rc == -120 || step.rc == -30) FillInstrumentInfo(step.type, step.version, info);
    now += 150;
    return step.rc;
  }
  int Login() override {
    events.push_back("login");
    if (script.logins.empty()) return 1;
    int r = script.logins.front();
    script.logins.pop_front();
    return r;
  }
  int Disconnect(bool logout) override {
    events.push_back(logout ? "disconnect logout" : "disconnect");
    return 1;
  }
  int CheckBattery(int* percent) override {
    events.push_back("battery");
    *percent = script.battery > 0 ? script.percent : -1;
    return script.battery;
  }
  int CheckFirmware(uint8_t postInit) override {
    events.push_back("post " + std::to_string(postInit));
    return script.checkFirmware;
  }
  int SaveInfo(const std::string& path) override {
    events.push_back("save " + path);
    return script.save;
  }
  int RestoreInfo(const std::string& path, const char* serial) override {
    events.push_back("restore " + path);
    restoreSerials.push_back(serial ? serial : "-");
    return script.restore;
  }
  // The file alone says only whether it is readable and marked, and a mark or a clear of this
  // run's shows in it.
  int CheckSettingsFile(const std::string& path, UnfinishedUpdate* found) override {
    if (path != modelFile) {
      const auto other = otherFiles.find(path);
      *found = other != otherFiles.end() ? other->second.found : UnfinishedUpdate{};
      if (other != otherFiles.end()) events.push_back("check file " + path);
      return 1;
    }
    events.push_back("check file " + path);
    *found = script.left;
    if (found->verdict == FileVerdict::kAsk || found->verdict == FileVerdict::kAnother)
      found->verdict = FileVerdict::kRestore;
    if (markedOnDisk && found->verdict != FileVerdict::kUnreadable) {
      found->exists = true;
      found->verdict = *markedOnDisk ? FileVerdict::kRestore : FileVerdict::kSave;
    }
    return 1;
  }
  int FindUnfinishedUpdate(const std::string& path, UnfinishedUpdate* found) override {
    events.push_back("find unfinished " + path);
    *found = script.left;
    return 1;
  }
  int ClearSettingsMarks(const std::string& path) override {
    events.push_back("clear marks " + path);
    if (script.clearMarks > 0) markedOnDisk = false;
    return script.clearMarks;
  }
  int HoldSettingsFile(const std::string& path, platform::FileLock*, std::string* why) override {
    events.push_back("hold file " + path);
    if (const auto other = otherFiles.find(path); other != otherFiles.end()) {
      if (why) why->clear();
      return other->second.hold;
    }
    if (why) *why = script.hold == -107 ? script.holdOwner : script.hold < 0 ? "Read-only file system" : "";
    return script.hold;
  }
  // The file the save wrote, as the mark before the erase is to find it.
  int ReadSettingsFile(const std::string&, std::string* text) override {
    *text = "saved";
    return 1;
  }
  int MarkSettingsErased(const std::string& path, const std::string* expected) override {
    events.push_back("mark erased " + path);
    markExpected.push_back(expected ? *expected : "-");
    if (script.mark > 0) markedOnDisk = true;
    return script.mark;
  }
  int RecordNewSerial(const std::string& path, const std::string& serial) override {
    events.push_back("record new serial " + serial + " " + path);
    return 1;
  }
  int SetTime() override {
    events.push_back("set time");
    return script.setTime;
  }
  int EraseData() override {
    events.push_back("erase data");
    return script.erase;
  }
  void ClearInstrumentData() override { events.push_back("clear"); }
  void MakeSerialOnlySet() override { events.push_back("serial-only set"); }
  std::string AdcSetting() const override { return script.adc; }
  int LoaderConnect(const std::string& port, uint32_t baud) override {
    events.push_back("loader connect " + port + " " + std::to_string(baud));
    return script.loaderConnect;
  }
  bool LoaderLeftFirmwareRunning() const override { return script.firmwareKept; }
  int LoaderEraseInfo(uint32_t start, uint32_t count, uint32_t size, uint8_t a20) override {
    char b[80];
    snprintf(b, sizeof b, "erase info %X %u %u %u", start, count, size, a20);
    events.push_back(b);
    return script.eraseInfo;
  }
  int LoaderEraseFlash(uint32_t start, uint32_t end, uint8_t a20) override {
    char b[80];
    snprintf(b, sizeof b, "erase flash %X %X %u", start, end, a20);
    events.push_back(b);
    if (script.eraseFlash < 0) return script.eraseFlash;
    for (int i = 0; i < script.eraseReports; ++i) app::BSLProgress(117, i * 10, 1, 'X');
    app::BSLProgress(117, 117, 2, 'X');
    return script.eraseFlash;
  }
  int LoaderSendFirmware(uint8_t a20) override {
    events.push_back("upload " + std::to_string(a20));
    if (script.sendFirmware < 0) return script.sendFirmware;
    for (int i = 0; i < script.uploadReports; ++i) {
      if (onUpload) onUpload(i);
      app::BSLProgress(116796, i * 512, 1, 'W');
    }
    app::BSLProgress(116796, 116796, 2, 'W');
    now += script.uploadMs;
    return script.sendFirmware;
  }
  int LoaderSendVectors() override {
    events.push_back("vectors");
    return script.sendVectors;
  }
  int LoaderDisconnect() override {
    events.push_back("loader disconnect");
    return 0;
  }
  int8_t ImageType() const override { return script.imageType; }
  int ImageUploadable() const override { return script.imageUploadable; }
  app::ImageFit ImageFits(const InstrumentInfo& info) const override {
    heldAgainst.push_back(info);
    return script.imageFit;
  }
  void Delay(uint32_t ms) override {
    events.push_back("delay " + std::to_string(ms));
    now += ms;
  }
  uint32_t Milliseconds() override { return now; }
  bool DeleteFile(const std::string& path) override {
    deleted.push_back(path);
    events.push_back("delete " + path);
    return true;
  }

  // Events that begin with prefix, in order.
  std::vector<std::string> Events(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }
  bool Happened(const std::string& event) const {
    for (const auto& e : events)
      if (e == event) return true;
    return false;
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The main form's state for the build's instrument, a log, the fake and the workflow.
class WorkflowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(t->test_suite_name()) + "_" + t->name();
    for (char& c : name)
      if (c == '/') c = '_';
    logPath = ::testing::TempDir() + "workflow_" + name + ".log";
    std::remove(logPath.c_str());
    log = std::make_unique<HalvLog>(logPath.c_str(), kLogProgress, true);
    state.gDisplayName = kName;
    state.gPortName = "/dev/ttyUSB0";
    state.gDataFolder = "/data";
    state.gStepX = 1;
    state.gStepW = 35328.0f / 116796.0f;
    state.gUpdaterVersion = 126;
    workflow = std::make_unique<UpdateWorkflow>(state, fake, fake, log.get());
    app::SetProgressTarget(workflow.get());
  }
  void TearDown() override { app::SetProgressTarget(nullptr); }
  std::string LogText() const { return ReadFile(logPath); }

  app::MainState state;
  Fake fake;
  std::string logPath;
  std::unique_ptr<HalvLog> log;
  std::unique_ptr<UpdateWorkflow> workflow;
};

}  // namespace workflowtest
