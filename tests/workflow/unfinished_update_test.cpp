// An update that breaks off after the instrument was erased, followed by the runs a user makes
// next, all sharing one settings folder: the program's own core over a pseudo-terminal against
// the simulated instruments with their loader and flash. A break is real: the program killed in a
// child process at that step, a restart slower than the reconnection tries, a restore refused in
// part. Judged by what the instrument holds after the next run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "platform/clock.h"
#include "sim/line_faults.h"
#include "tests/workflow/core_road.h"

// The test program started as one run of the updater: see RunKilledWhen.
extern const char kUpdateChildFlag[] = "--update-child";
int UpdateChildMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using Holdings = std::map<std::string, std::string>;

enum class Kind { kQt7, kLogin, kLogger, kLoggerNoRadio };

// The instrument on the line, and the program's image for it.
class Device {
 public:
  Device(Kind kind, halvsim::LoaderSimConfig loader, const std::string& imageFolder) {
    if (kind == Kind::kLogger || kind == Kind::kLoggerNoRadio) {
      halvsim::LoggerProfile profile = halvsim::FullLoggerProfile();
      profile.radioModule = kind == Kind::kLogger;
      logger_ = std::make_unique<halvsim::UpdatableLogger>(profile, loader);
      type = 3;
      name = "Rk70";
      version = 205;
      laterSet = "set -site";
      return;
    }
    const int t = kind == Kind::kQt7 ? 7 : 15;
    loader.type = t;
    instrument_ = std::make_unique<halvsim::UpdatableInstrument>(
        halvsim::DefaultInstrumentProfile(t), loader);
    type = static_cast<int8_t>(t);
    if (kind == Kind::kQt7) {
      name = workflowtest::kName;
      version = 126;
      laterSet = "set -units";
    } else {
      // A small image of this type: its flash layout, and a reset vector into it.
      name = "Vesmira 4";
      version = 205;
      laterSet = "set -config";
      imagePath = imageFolder + "/VS4-2-05.txt";
      std::string text = "@2100\r\n";
      for (int i = 0; i < 256; ++i) {
        char byte[8];
        snprintf(byte, sizeof byte, "%02X%s", (i * 7 + 0x31) & 0xFF, i % 16 == 15 ? "\r\n" : " ");
        text += byte;
      }
      text += "@FFFE\r\n00 21\r\nq\r\n";
      testsupport::WriteFile(imagePath, text);
    }
  }

  halvsim::SimCommandLine& Line() {
    if (logger_) return logger_->Logger();
    return instrument_->Instrument();
  }
  halvsim::LoaderSim& Loader() { return logger_ ? logger_->Loader() : instrument_->Loader(); }
  halvsim::Behaviour Behaviour() {
    return logger_ ? logger_->MakeBehaviour() : instrument_->MakeBehaviour();
  }
  halvsim::TypedInstrumentSim& Instrument() { return instrument_->Instrument(); }

  // Every setting it keeps, its records and calibration, or the logger's name.
  Holdings Holds() {
    Holdings h;
    if (logger_) {
      for (const auto& kv : halvsim::FullLoggerSettings())
        h[kv.first] = logger_->Logger().Setting(kv.first);
      h["name"] = logger_->Logger().Name();
      return h;
    }
    halvsim::TypedInstrumentSim& i = instrument_->Instrument();
    h = i.Settings();
    // The restore writes the records in alphabetical order, as every update does.
    auto join = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      std::string out;
      for (const auto& e : v) out += e + "|";
      return out;
    };
    h["(cal)"] = join(i.Cal());
    h["(eqn)"] = join(i.Eqn());
    h["(user)"] = join(i.User());
    return h;
  }

  int8_t type = 7;
  std::string name;
  uint32_t version = 126;
  std::string imagePath;  // empty: the built-in image
  std::string laterSet;   // a set command the restore sends after the serial number

 private:
  std::unique_ptr<halvsim::UpdatableInstrument> instrument_;
  std::unique_ptr<halvsim::UpdatableLogger> logger_;
};

// One start of the program, with the settings folder and the log of the test.
struct Program {
  Program(int8_t type, const std::string& name, uint32_t version, const std::string& imagePath,
          const std::string& port, const std::string& folder, const std::string& logPath) {
    log = std::make_unique<HalvLog>(logPath.c_str(), kLogProgress, true);
    proto = std::make_unique<Halv_protocol>(log.get());
    bsl = std::make_unique<HalvBSLHost>(log.get());
    if (!imagePath.empty())
      loaded = BSLLoadTIFile(bsl.get(), imagePath.c_str());
    else
      bsl->instrumentType = type;
    services = std::make_unique<coreroad::RecordingServices>(proto.get(), bsl.get());
    coreroad::PrepareState(state, log.get(), proto.get(), bsl.get(), port, folder, name, version);
    workflow = std::make_unique<app::UpdateWorkflow>(state, ui, *services, log.get());
    app::SetProgressTarget(workflow.get());
  }
  Program(const Device& d, const std::string& port, const std::string& folder,
          const std::string& logPath)
      : Program(d.type, d.name, d.version, d.imagePath, port, folder, logPath) {}
  ~Program() { app::SetProgressTarget(nullptr); }
  std::string Dialogs() const {
    std::string out;
    for (const auto& d : ui.dialogs) out += d.caption + ": " + d.text + "\n";
    return out;
  }

  int loaded = 1;
  std::unique_ptr<HalvLog> log;
  std::unique_ptr<Halv_protocol> proto;
  std::unique_ptr<HalvBSLHost> bsl;
  std::unique_ptr<coreroad::RecordingServices> services;
  app::MainState state;
  workflowtest::Fake ui;
  std::unique_ptr<app::UpdateWorkflow> workflow;
};

class UnfinishedUpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath = folder.Path("HalvBSL.log");
    ASSERT_TRUE(peer.ok());
  }
  void TearDown() override {
    peer.Stop();
    devices.clear();
  }
  Device& Connect(Kind kind, halvsim::LoaderSimConfig loader = {}) {
    devices.push_back(std::make_unique<Device>(kind, loader, images.Dir()));
    peer.Stop();
    peer.Start(devices.back()->Behaviour());
    return *devices.back();
  }
  std::unique_ptr<Program> Start(Device& device) {
    auto p = std::make_unique<Program>(device, peer.SlavePath(), folder.Dir(), logPath);
    EXPECT_EQ(p->loaded, 1);
    return p;
  }
  std::string SettingsPath(const Device& device) const {
    return folder.Path(device.name + ".settings.txt");
  }
  std::string LogText() const { return testsupport::ReadFile(logPath); }

  // The program runs in a process of its own and is killed (SIGKILL) once `when` holds: it ends
  // there as it would when killed or when the computer loses power. True when it was killed
  // there. factory: factory mode with Replace Serial Number and this new serial number.
  bool RunKilledWhen(const Device& device, const std::function<bool()>& when, uint32_t delayCapMs,
                     const std::string& factorySerial = {}) {
    std::vector<std::string> args = {"halv_workflow_tests", kUpdateChildFlag, peer.SlavePath(),
                                     folder.Dir(), logPath, std::to_string(device.type),
                                     device.name, std::to_string(device.version),
                                     device.imagePath.empty() ? "-" : device.imagePath,
                                     std::to_string(delayCapMs),
                                     factorySerial.empty() ? "-" : factorySerial};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      // A fresh program: nothing of this one's threads and locks comes along.
      execv("/proc/self/exe", argv.data());
      _exit(127);
    }
    const uint64_t end = platform::MonotonicMs() + 60000;
    while (platform::MonotonicMs() < end) {
      if (when()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return true;
      }
      if (waitpid(child, nullptr, WNOHANG) == child) return false;
      platform::SleepMs(1);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return false;
  }

  testsupport::TempFolder folder;  // the user's data folder: settings file and log
  testsupport::TempFolder images;
  std::string logPath;
  halvsim::PtyPeer peer;
  std::vector<std::unique_ptr<Device>> devices;
};

// ---- The breaks after the erase, for each kind of instrument ----

enum class Break { kKilledInRestartWait, kKilledInCheck, kKilledInRestore, kSlowRestart, kPartialRestore };

struct BreakRow {
  const char* name;
  Kind kind;
  Break how;
};

std::ostream& operator<<(std::ostream& os, const BreakRow& row) { return os << row.name; }

class BrokenOff : public UnfinishedUpdateRoad, public ::testing::WithParamInterface<BreakRow> {};

// The first run erases the instrument and breaks off; the user runs again. The second run takes
// the settings from the file the first one left, not from the erased instrument, and puts them
// back; the file goes once they are in.
TEST_P(BrokenOff, NextRunRestoresTheSavedSettings) {
  const BreakRow& row = GetParam();
  halvsim::LoaderSimConfig loader;
  if (row.how == Break::kSlowRestart) loader.restartMs = 12000;  // the tries take about 7 s
  Device& device = Connect(row.kind, loader);
  const Holdings before = device.Holds();
  const std::string path = SettingsPath(device);
  // A reply held back this long keeps the program in that step until it is killed; the
  // instrument answers again once it has sent it.
  const int lateMs = 600;

  std::unique_ptr<Program> first;
  switch (row.how) {
    case Break::kKilledInRestartWait:
      ASSERT_TRUE(RunKilledWhen(device, [&] { return device.Loader().Restarts() >= 1; }, 10000));
      break;
    case Break::kKilledInCheck: {
      halvsim::LineFault late = halvsim::AnyLineFault(halvsim::LineFault::kLate, 1, {}, lateMs);
      late.command = "post";
      device.Line().AddFault(late);
      ASSERT_TRUE(RunKilledWhen(device, [&] { return device.Line().CountLines("post") >= 1; }, 200));
      break;
    }
    case Break::kKilledInRestore: {
      halvsim::LineFault late = halvsim::AnyLineFault(halvsim::LineFault::kLate, 1, {}, lateMs);
      late.command = device.laterSet;
      device.Line().AddFault(late);
      ASSERT_TRUE(RunKilledWhen(
          device, [&] { return device.Line().CountLines(device.laterSet) >= 1; }, 200));
      break;
    }
    case Break::kSlowRestart: {
      first = Start(device);
      EXPECT_LT(first->workflow->Run(), 0);
      ASSERT_EQ(first->ui.dialogs.size(), 1u) << first->Dialogs();
      EXPECT_EQ(first->ui.dialogs[0].caption, "Connection Error");
      EXPECT_EQ(device.Loader().Restarts(), 0);
      for (uint64_t end = platform::MonotonicMs() + 20000;
           device.Loader().Restarts() == 0 && platform::MonotonicMs() < end;)
        platform::SleepMs(20);
      device.Loader().SetRestartMs(100);
      break;
    }
    case Break::kPartialRestore:
      device.Line().AddFault(halvsim::RejectFault(device.laterSet, "ERROR"));
      first = Start(device);
      EXPECT_EQ(first->workflow->Run(), 1) << first->Dialogs();
      ASSERT_EQ(first->ui.dialogs.size(), 1u) << first->Dialogs();
      EXPECT_EQ(first->ui.dialogs[0].caption, "Settings Error");
      device.Line().ClearFaults();  // the instrument takes it now
      break;
  }
  platform::SleepMs(lateMs);
  ASSERT_EQ(device.Loader().Restarts(), 1);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_NE(device.Holds(), before) << "the break left the instrument without its settings";

  // The user runs again: in the same window after a failure the program reported, in a new one
  // after it was killed.
  std::unique_ptr<Program> again = first ? std::move(first) : Start(device);
  again->ui.dialogs.clear();
  const size_t logBefore = LogText().size();
  EXPECT_EQ(again->workflow->Run(), 1) << again->Dialogs();
  EXPECT_TRUE(again->ui.dialogs.empty()) << again->Dialogs();
  EXPECT_EQ(device.Loader().Restarts(), 2);
  EXPECT_EQ(device.Holds(), before);
  EXPECT_FALSE(fs::exists(path));
  const std::string log = LogText().substr(logBefore);
  EXPECT_NE(log.find("HPFindUnfinishedUpdate restores the settings of"), std::string::npos) << log;
  EXPECT_NE(log.find(path), std::string::npos);
  EXPECT_EQ(log.find("HPSaveInfo successfully retrieved"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BrokenOff,
    ::testing::Values(
        BreakRow{"Qt7KilledInRestartWait", Kind::kQt7, Break::kKilledInRestartWait},
        BreakRow{"Qt7KilledInCheck", Kind::kQt7, Break::kKilledInCheck},
        BreakRow{"Qt7KilledInRestore", Kind::kQt7, Break::kKilledInRestore},
        BreakRow{"Qt7SlowRestart", Kind::kQt7, Break::kSlowRestart},
        BreakRow{"Qt7PartialRestore", Kind::kQt7, Break::kPartialRestore},
        BreakRow{"LoginKilledInRestartWait", Kind::kLogin, Break::kKilledInRestartWait},
        BreakRow{"LoginKilledInCheck", Kind::kLogin, Break::kKilledInCheck},
        BreakRow{"LoginKilledInRestore", Kind::kLogin, Break::kKilledInRestore},
        BreakRow{"LoginSlowRestart", Kind::kLogin, Break::kSlowRestart},
        BreakRow{"LoginPartialRestore", Kind::kLogin, Break::kPartialRestore},
        BreakRow{"LoggerKilledInRestartWait", Kind::kLogger, Break::kKilledInRestartWait},
        BreakRow{"LoggerKilledInCheck", Kind::kLogger, Break::kKilledInCheck},
        BreakRow{"LoggerKilledInRestore", Kind::kLogger, Break::kKilledInRestore},
        BreakRow{"LoggerSlowRestart", Kind::kLogger, Break::kSlowRestart},
        BreakRow{"LoggerPartialRestore", Kind::kLogger, Break::kPartialRestore},
        BreakRow{"LoggerWithoutRadioKilledInRestore", Kind::kLoggerNoRadio,
                 Break::kKilledInRestore}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- A break before the erase ----

struct EarlyBreak {
  const char* name;
  bool cancelQuestion;  // the "Newer Firmware" question answered Cancel; else the loader refuses
};

std::ostream& operator<<(std::ostream& os, const EarlyBreak& row) { return os << row.name; }

class BrokenOffBeforeTheErase : public UnfinishedUpdateRoad,
                                public ::testing::WithParamInterface<EarlyBreak> {};

// Nothing was erased: the instrument still holds its settings, and they may change before the
// next run, which saves them afresh and carries the changed value across.
TEST_P(BrokenOffBeforeTheErase, NextRunSavesAfresh) {
  halvsim::LoaderSimConfig loader;
  if (!GetParam().cancelQuestion) {
    loader.bootAnswer = halvsim::BootAnswer::kError;
    loader.errorTimes = 3;  // every boot line of the first run
  }
  Device& device = Connect(Kind::kQt7, loader);
  std::unique_ptr<Program> program = Start(device);
  if (GetParam().cancelQuestion) {
    program->state.gUpdaterVersion = 125;  // the instrument's 1.26 is newer
    program->ui.script.answers = {false};
  }
  const int first = program->workflow->Run();
  EXPECT_EQ(first, GetParam().cancelQuestion ? halv::kCancelled : halv::kLoaderUnreachable);
  ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
  EXPECT_EQ(device.Loader().Restarts(), 0);
  EXPECT_TRUE(device.Loader().Frames().empty());

  device.Instrument().SetSetting("contr", "15");
  Holdings want = device.Holds();
  program->ui.dialogs.clear();
  program->state.gUpdaterVersion = 126;
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  EXPECT_TRUE(program->ui.dialogs.empty()) << program->Dialogs();
  EXPECT_EQ(device.Loader().Restarts(), 1);
  EXPECT_EQ(device.Holds(), want);
  EXPECT_EQ(device.Instrument().Setting("contr"), "15");
  EXPECT_FALSE(fs::exists(SettingsPath(device)));
}

INSTANTIATE_TEST_SUITE_P(Breaks, BrokenOffBeforeTheErase,
                         ::testing::Values(EarlyBreak{"QuestionCancelled", true},
                                           EarlyBreak{"LoaderDoesNotStart", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Another instrument in between ----

// The first instrument's update is killed after the erase; another one of the same type, then
// one of another type, is connected. Neither gets the first one's settings, nothing is sent to
// them beyond the questions that identify them, and the file stays as it was; when the first one
// is connected again, its settings come back.
TEST_F(UnfinishedUpdateRoad, AnotherInstrumentNeverGetsTheSettings) {
  Device& first = Connect(Kind::kQt7);
  const Holdings before = first.Holds();
  const std::string path = SettingsPath(first);
  ASSERT_TRUE(RunKilledWhen(first, [&] { return first.Loader().Restarts() >= 1; }, 10000));
  const std::string file = testsupport::ReadFile(path);
  ASSERT_FALSE(file.empty());

  struct Other {
    Kind kind;
    const char* serial;
  };
  for (const Other other : {Other{Kind::kQt7, "QP-09999"}, Other{Kind::kLogin, nullptr}}) {
    Device& second = Connect(other.kind);
    if (other.serial) second.Instrument().SetSetting("sn", other.serial);
    const Holdings secondBefore = second.Holds();
    std::unique_ptr<Program> program = Start(first);  // the program for the first one's type
    program->state.gFactoryMode = program->state.gRepMode = true;  // may go past a wrong type
    EXPECT_EQ(program->workflow->Run(), halv::kIdentityMismatch) << program->Dialogs();
    ASSERT_FALSE(program->ui.dialogs.empty());
    const workflowtest::Dialog& told = program->ui.dialogs.back();
    EXPECT_EQ(told.caption, "Unfinished Update");
    EXPECT_NE(told.text.find("with the serial number \"QP-01234\""), std::string::npos) << told.text;
    EXPECT_NE(told.text.find(path), std::string::npos) << told.text;
    EXPECT_EQ(second.Loader().BootLines(), 0);
    EXPECT_EQ(second.Line().CountLines("set -"), 0u);
    EXPECT_EQ(second.Holds(), secondBefore);
    EXPECT_EQ(testsupport::ReadFile(path), file);
  }

  peer.Stop();
  peer.Start(first.Behaviour());
  std::unique_ptr<Program> program = Start(first);
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  EXPECT_TRUE(program->ui.dialogs.empty()) << program->Dialogs();
  EXPECT_EQ(first.Holds(), before);
  EXPECT_FALSE(fs::exists(path));
}

// ---- A new serial number ----

// Factory mode gives the instrument a new serial number; the run is killed in the restore after
// the number went in. The next run, with nothing typed, knows the instrument by that number,
// restores the other settings and keeps the new number.
TEST_F(UnfinishedUpdateRoad, NewSerialNumberOfTheUnfinishedRunIsKept) {
  Device& device = Connect(Kind::kQt7);
  Holdings want = device.Holds();
  want["sn"] = "NEW999";
  halvsim::LineFault late = halvsim::AnyLineFault(halvsim::LineFault::kLate, 1, {}, 600);
  late.command = device.laterSet;
  device.Line().AddFault(late);
  ASSERT_TRUE(RunKilledWhen(
      device, [&] { return device.Line().CountLines(device.laterSet) >= 1; }, 200, "NEW999"));
  ASSERT_EQ(device.Instrument().Setting("sn"), "NEW999");
  platform::SleepMs(600);

  std::unique_ptr<Program> program = Start(device);
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  EXPECT_TRUE(program->ui.dialogs.empty()) << program->Dialogs();
  EXPECT_EQ(device.Holds(), want);
  EXPECT_FALSE(fs::exists(SettingsPath(device)));
}

}  // namespace

// argv: the flag, port, data folder, log, image type, name, version, image file ("-": the
// built-in one), the longest pause in ms, the factory mode's new serial number ("-": normal mode).
int UpdateChildMain(int argc, char** argv) {
  if (argc != 11) return 2;
  Program program(static_cast<int8_t>(std::stoi(argv[5])), argv[6],
                  static_cast<uint32_t>(std::stoul(argv[7])),
                  std::string(argv[8]) == "-" ? std::string() : argv[8], argv[2], argv[3],
                  argv[4]);
  program.services->delayCapMs = static_cast<uint32_t>(std::stoul(argv[9]));
  if (std::string(argv[10]) != "-") {
    program.state.gFactoryMode = program.state.gRepMode = true;
    program.state.gReplaceSerial = true;
    program.ui.newSerial = argv[10];
  }
  _exit(program.workflow->Run() & 0xFF);
}
