// Two windows of the updater at once, one user account: two runs in two processes, each against
// its own simulated instrument of the same model, sharing the one settings file of that model.
// A run is held at a step (the save, the mark, the erase) while the other window's run goes, and
// the first one breaks off after its erase. Judged by what each instrument holds in the end, and
// by what reached the instrument of the run that had to wait.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings_file_texts.h"
#include "base/codes.h"
#include "instrument/settings_file.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "tests/workflow/core_road.h"
#include "tests/workflow/road_devices.h"

extern const char kUpdateChildFlag[];

namespace {

namespace fs = std::filesystem;
using roaddevices::Device;
using roaddevices::Holdings;
using roaddevices::Kind;

// One window's run in a process of its own.
struct ChildRun {
  pid_t pid = -1;
  std::string dialogsPath;
  int result = 0;  // once it has ended: RunUpdate's result
  bool ended = false;
};

class TwoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath = folder.Path("HalvBSL.log");
    for (int i = 0; i < 2; ++i) {
      devices.push_back(std::make_unique<Device>(Kind::kQt7, halvsim::LoaderSimConfig{},
                                                 images.Dir()));
      peers.push_back(std::make_unique<halvsim::PtyPeer>());
      ASSERT_TRUE(peers.back()->ok());
    }
    // Two instruments of one model, told apart by their serial numbers and calibration.
    devices[1]->Instrument().SetSetting("sn", "QP-05555");
    devices[1]->Instrument().SetSetting("contr", "11");
    for (int i = 0; i < 2; ++i) {
      peers[i]->Start(devices[i]->Behaviour());
      before.push_back(devices[i]->Holds());
    }
    ASSERT_NE(before[0], before[1]);
    path = folder.Path(devices[0]->name + ".settings.txt");
  }
  void TearDown() override {
    for (ChildRun* run : {&first, &second})
      if (run->pid > 0 && !run->ended) {
        kill(run->pid, SIGKILL);
        waitpid(run->pid, nullptr, 0);
      }
    for (auto& peer : peers) peer->Stop();
  }

  // Instrument i's window starts a run, held just before step ("" runs it whole).
  ChildRun Start(int i, const std::string& step) {
    ChildRun run;
    run.dialogsPath = control.Path("dialogs-" + std::to_string(i));
    std::vector<std::string> args = {kUpdateChildFlag, peers[i]->SlavePath(), folder.Dir(),
                                     logPath, "7", devices[i]->name, "126", "-", "200", "-",
                                     "dialogs=" + run.dialogsPath};
    if (!step.empty()) args.push_back("hold=" + step + ":" + control.Path("run" + std::to_string(i)));
    fs::create_directories(control.Path("run" + std::to_string(i)));
    run.pid = coreroad::StartUpdateChild(args);
    return run;
  }
  std::string Control(int i, const std::string& name) const {
    return control.Path("run" + std::to_string(i)) + "/" + name;
  }
  // Waits until the run is held at its step (true) or has ended (false).
  bool WaitHeld(int i, ChildRun& run, const std::string& step) {
    for (uint64_t end = platform::MonotonicMs() + 30000; platform::MonotonicMs() < end;) {
      if (fs::exists(Control(i, "at-" + step))) return true;
      if (Ended(run)) return false;
      platform::SleepMs(2);
    }
    ADD_FAILURE() << "run " << i << " neither held at " << step << " nor ended";
    return false;
  }
  void Release(int i, const std::string& step) {
    testsupport::WriteFile(Control(i, "go-" + step), "");
  }
  static bool Ended(ChildRun& run) {
    if (run.ended) return true;
    int status = 0;
    if (waitpid(run.pid, &status, WNOHANG) != run.pid) return false;
    run.ended = true;
    run.result = WIFEXITED(status) ? static_cast<int8_t>(WEXITSTATUS(status)) : 0;
    return true;
  }
  void WaitEnded(ChildRun& run) {
    for (uint64_t end = platform::MonotonicMs() + 60000; !Ended(run) && platform::MonotonicMs() < end;)
      platform::SleepMs(5);
    ASSERT_TRUE(run.ended) << "the run did not end";
  }
  // The run breaks off after the erase: killed in the wait for the restart. False when it ended
  // before it got there.
  bool KillAfterTheErase(int i, ChildRun& run) {
    for (uint64_t end = platform::MonotonicMs() + 60000; platform::MonotonicMs() < end;) {
      if (devices[i]->Loader().Restarts() >= 1) {
        kill(run.pid, SIGKILL);
        waitpid(run.pid, nullptr, 0);
        run.ended = true;
        run.result = 0;
        platform::SleepMs(200);  // the restart itself
        return true;
      }
      if (Ended(run)) return false;
      platform::SleepMs(1);
    }
    return false;
  }
  // Instrument i's window runs again, the user answering OK to whatever it asks.
  int RunAgain(int i) {
    coreroad::Program program(7, devices[i]->name, 126, "", peers[i]->SlavePath(), folder.Dir(),
                              logPath);
    const int rc = program.workflow->Run();
    again = program.Dialogs();
    return rc;
  }
  // Nothing at all reached the instrument: not a line, not a boot line.
  size_t LinesTo(int i) const { return devices[i]->Line().Lines().size() +
                                       static_cast<size_t>(devices[i]->Loader().BootLines()); }

  testsupport::TempFolder folder;   // the user's data folder: settings file and log
  testsupport::TempFolder images;
  testsupport::TempFolder control;  // where the held runs wait
  std::string logPath, path, again;
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<halvsim::PtyPeer>> peers;
  std::vector<Holdings> before;
  ChildRun first, second;
};

struct Interleaving {
  const char* name;
  const char* firstHeldAt;   // the first window's run waits just before this step
  const char* secondHeldAt;  // the second window's run waits there too ("" runs it whole)
};

std::ostream& operator<<(std::ostream& os, const Interleaving& row) { return os << row.name; }

class Interleaved : public TwoWindows, public ::testing::WithParamInterface<Interleaving> {};

// Instrument 0's run (the first window) is held; instrument 1's run (the second window) starts
// meanwhile. Then the first run goes on and breaks off after its erase, the second one (if held)
// goes on, and the first window runs again. Each instrument ends holding its own settings, and
// no run reports success while its instrument lacks them. The second run, started while the
// first held the file, is refused with nothing sent to its instrument.
TEST_P(Interleaved, EachInstrumentKeepsItsSettings) {
  const Interleaving& row = GetParam();
  first = Start(0, row.firstHeldAt);
  ASSERT_TRUE(WaitHeld(0, first, row.firstHeldAt));

  second = Start(1, row.secondHeldAt);
  const bool secondHeld = *row.secondHeldAt && WaitHeld(1, second, row.secondHeldAt);
  if (!secondHeld) WaitEnded(second);

  Release(0, row.firstHeldAt);
  const bool broken = KillAfterTheErase(0, first);
  if (secondHeld) {
    Release(1, row.secondHeldAt);
    WaitEnded(second);
  }
  EXPECT_EQ(second.result, halv::kSettingsFileHeld);
  if (second.result == 1) {
    EXPECT_EQ(devices[1]->Holds(), before[1]) << "the second run reported success";
  }
  const std::string told = testsupport::ReadFile(second.dialogsPath);
  EXPECT_EQ(told, "M Update Running: " +
                      app::UpdateRunningText(workflowtest::kCaption, devices[1]->name, path) +
                      "\n");
  EXPECT_EQ(LinesTo(1), 0u) << "the waiting run reached its instrument";
  EXPECT_EQ(devices[1]->Holds(), before[1]);

  ASSERT_TRUE(broken) << "the first run ended (" << first.result << ") before its erase";
  ASSERT_TRUE(fs::exists(path)) << "the broken-off run left no settings";
  const int rc = RunAgain(0);
  EXPECT_EQ(rc, 1) << again;
  EXPECT_EQ(devices[0]->Holds(), before[0]) << again;
  EXPECT_EQ(devices[1]->Holds(), before[1]);
  EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Interleaved,
    ::testing::Values(Interleaving{"SecondRunsWholeBeforeTheFirstSaves", "save", ""},
                      Interleaving{"SecondRunsWholeBetweenSaveAndMark", "mark", ""},
                      Interleaving{"SecondRunsWholeBetweenMarkAndErase", "erase", ""},
                      Interleaving{"SecondSavesBeforeTheFirstMarks", "mark", "mark"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where instrument 0's run is cut off once its boot line has gone out: at once, or once its
// loader is connected, before anything is erased.
enum class Cut { kAfterTheBootLine, kAfterTheLoaderConnect };

struct CutOffRow {
  const char* name;
  Cut cut;
  bool secondBreaksOffAfterItsErase;  // instrument 1's run would be killed after its erase
  bool switchedOffAndOn;              // instrument 0 is switched off and on before its next run
};

std::ostream& operator<<(std::ostream& os, const CutOffRow& row) { return os << row.name; }

class CutOff : public TwoWindows, public ::testing::WithParamInterface<CutOffRow> {
 protected:
  // Instrument 0's run, killed at the row's point. False when it ended before.
  bool RunCutOff(Cut cut) {
    first = Start(0, cut == Cut::kAfterTheLoaderConnect ? "connected" : "");
    if (cut == Cut::kAfterTheLoaderConnect) {
      if (!WaitHeld(0, first, "connected")) return false;
    } else {
      // The firmware's answer is read some 750 ms after the boot line: the run is still waiting.
      for (uint64_t end = platform::MonotonicMs() + 30000;
           devices[0]->Loader().BootLines() == 0 && platform::MonotonicMs() < end;) {
        if (Ended(first)) return false;
        platform::SleepMs(1);
      }
    }
    kill(first.pid, SIGKILL);
    waitpid(first.pid, nullptr, 0);
    first.ended = true;
    return devices[0]->Loader().BootLines() > 0;
  }
  // Nothing reached instrument 1's loader, and it holds what it held.
  void ExpectSecondUntouched(const std::string& dialogs) {
    EXPECT_EQ(devices[1]->Loader().BootLines(), 0) << dialogs;
    EXPECT_TRUE(devices[1]->Loader().Frames().empty());
    EXPECT_EQ(devices[1]->Loader().Restarts(), 0);
    EXPECT_EQ(devices[1]->Holds(), before[1]);
  }
};

// Instrument 0's run saves its settings, sends the boot line and is cut off before the erase;
// instrument 0 now answers only in its loader (or, switched off and on, in its firmware again).
// Instrument 1's run comes next: it finds the file marked as instrument 0's and is refused with
// nothing sent to its loader, however often it is tried. Instrument 0's next run restores every
// setting from the file; then instrument 1 updates as ever.
TEST_P(CutOff, TheFileKeepsTheFirstInstrumentsSettings) {
  const CutOffRow& row = GetParam();
  ASSERT_TRUE(RunCutOff(row.cut)) << "the first run ended (" << first.result << ") before";
  const auto erased = devices[0]->Loader().ErasedMask(0, devices[0]->Loader().MemorySize());
  EXPECT_EQ(std::count(erased.begin(), erased.end(), 1), 0) << "cut off after the erase";
  ASSERT_TRUE(fs::exists(path));
  settingsfile::Record left;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &left), 1);
  EXPECT_TRUE(left.erased) << "the file does not say it may be the only copy";
  EXPECT_EQ(left.sn, before[0].at("sn"));

  const std::string refused =
      "M Unfinished Update: " +
      app::UnfinishedUpdateRefusal(workflowtest::kCaption, devices[1]->name, devices[1]->name,
                                   app::LeftFile{before[0].at("sn"), path}, before[1].at("sn"),
                                   false) +
      "\n";
  if (row.secondBreaksOffAfterItsErase) {
    second = Start(1, "");
    EXPECT_FALSE(KillAfterTheErase(1, second)) << "the second run got to its erase";
    EXPECT_EQ(second.result, halv::kIdentityMismatch);
    EXPECT_EQ(testsupport::ReadFile(second.dialogsPath), refused);
    ExpectSecondUntouched(testsupport::ReadFile(second.dialogsPath));
  }
  // The second instrument is to be finished first: it is refused as long as the file is the
  // first one's.
  EXPECT_EQ(RunAgain(1), halv::kIdentityMismatch) << again;
  EXPECT_EQ(again, refused);
  ExpectSecondUntouched(again);

  if (row.switchedOffAndOn) {
    peers[0]->SetPowerOnHook([this] { devices[0]->Loader().PowerOn(); });
    ASSERT_TRUE(peers[0]->PowerCycle());
    EXPECT_EQ(devices[0]->Loader().State(), halvsim::LoaderState::kFirmware);
  } else {
    EXPECT_NE(devices[0]->Loader().State(), halvsim::LoaderState::kFirmware);
  }
  EXPECT_EQ(RunAgain(0), 1) << again;
  EXPECT_EQ(devices[0]->Holds(), before[0]) << again;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(RunAgain(1), 1) << again;
  EXPECT_EQ(devices[1]->Holds(), before[1]) << again;
  EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CutOff,
    ::testing::Values(CutOffRow{"AfterTheBootLine", Cut::kAfterTheBootLine, false, false},
                      CutOffRow{"AfterTheLoaderConnect", Cut::kAfterTheLoaderConnect, false, false},
                      CutOffRow{"SecondBreaksOffAfterItsErase", Cut::kAfterTheBootLine, true,
                                false},
                      CutOffRow{"SwitchedOffAndOn", Cut::kAfterTheBootLine, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The firmware refuses the boot line: the instrument never left it and holds its settings, so
// the mark comes off again and another instrument's run may save over the file, as before the
// boot line.
TEST_F(TwoWindows, ARefusedBootLineTakesTheMarkOff) {
  peers[0]->Stop();
  halvsim::LoaderSimConfig refusing;
  refusing.bootAnswer = halvsim::BootAnswer::kError;
  devices[0] = std::make_unique<Device>(Kind::kQt7, refusing, images.Dir());
  peers[0]->Start(devices[0]->Behaviour());
  EXPECT_EQ(RunAgain(0), halv::kLoaderUnreachable) << again;
  EXPECT_NE(again.find("M Firmware Loader Error: "), std::string::npos) << again;
  EXPECT_EQ(devices[0]->Loader().BootLines(), 3);
  settingsfile::Record left;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &left), 1);
  EXPECT_FALSE(left.erased);
  EXPECT_EQ(left.sn, before[0].at("sn"));
  EXPECT_NE(testsupport::ReadFile(logPath).find(
                "The firmware did not start its loader: the mark is taken off the settings file " +
                path),
            std::string::npos);
  EXPECT_EQ(devices[0]->Holds(), before[0]);

  EXPECT_EQ(RunAgain(1), 1) << again;
  EXPECT_EQ(devices[1]->Holds(), before[1]);
}

// Instrument 0's update breaks off after its vectors, and its new firmware refuses the boot line
// for a while. The file, marked, is the only copy of instrument 0's settings: the runs that meet
// the refusal leave it as it is, instrument 1 is refused, and once the loader starts, instrument
// 0's run restores every setting.
TEST_F(TwoWindows, AnEarlierRunsMarkStaysWhileTheNewFirmwareRefusesTheBootLine) {
  peers[0]->Stop();
  halvsim::LoaderSimConfig loader;
  loader.newBootAnswer = halvsim::BootLineAnswer{halvsim::BootAnswer::kError, 6};
  devices[0] = std::make_unique<Device>(Kind::kQt7, loader, images.Dir());
  peers[0]->Start(devices[0]->Behaviour());
  first = Start(0, "");
  ASSERT_TRUE(KillAfterTheErase(0, first)) << "the first run ended (" << first.result << ")";
  const std::string left = testsupport::ReadFile(path);
  settingsfile::Record record;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1);
  EXPECT_TRUE(record.erased);
  EXPECT_EQ(record.sn, before[0].at("sn"));
  EXPECT_NE(devices[0]->Holds(), before[0]) << "the new firmware came up with the old settings";

  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunAgain(0), halv::kLoaderUnreachable) << again;
    EXPECT_EQ(again.rfind("Q Unfinished Update: ", 0), 0u) << again;
    EXPECT_NE(again.find("\nM Firmware Loader Error: "), std::string::npos) << again;
    EXPECT_EQ(testsupport::ReadFile(path), left) << "run " << run;
  }
  EXPECT_EQ(devices[0]->Loader().BootLines(), 1 + 6);
  const std::string log = testsupport::ReadFile(logPath);
  EXPECT_NE(log.find("The loader did not start (-110): the mark that an earlier run put on the "
                     "settings file " + path + " stays"),
            std::string::npos);
  EXPECT_EQ(log.find("the mark is taken off the settings file"), std::string::npos);

  EXPECT_EQ(RunAgain(1), halv::kIdentityMismatch) << again;
  EXPECT_EQ(devices[1]->Loader().BootLines(), 0) << "a boot line reached it";
  EXPECT_EQ(devices[1]->Holds(), before[1]);
  EXPECT_EQ(testsupport::ReadFile(path), left);

  EXPECT_EQ(RunAgain(0), 1) << again;
  EXPECT_EQ(devices[0]->Holds(), before[0]) << again;
  EXPECT_FALSE(fs::exists(path));
}

// A run that holds the file keeps every other window's run off it, and a holder that is killed
// leaves it free: the next run updates as if nothing had happened.
TEST_F(TwoWindows, AHeldFileIsRefusedUntilItsHolderEnds) {
  first = Start(0, "save");
  ASSERT_TRUE(WaitHeld(0, first, "save"));
  const std::string earlier = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
                              "type=\"QP\"\r\nsn=\"QP-01234\"\r\n";
  // A file the held run has not come to yet stays byte for byte as it is.
  ASSERT_TRUE(testsupport::WriteFile(path, earlier));
  {
    coreroad::Program program(7, devices[1]->name, 126, "", peers[1]->SlavePath(), folder.Dir(),
                              logPath);
    EXPECT_EQ(program.workflow->Run(), halv::kSettingsFileHeld);
    ASSERT_EQ(program.ui.dialogs.size(), 1u) << program.Dialogs();
    EXPECT_EQ(program.ui.dialogs[0].caption, "Update Running");
    EXPECT_NE(program.ui.dialogs[0].text.find(path), std::string::npos);
    EXPECT_EQ(program.ui.instruction, "Connect QT7 Pro to computer comm port.");
  }
  EXPECT_EQ(LinesTo(1), 0u);
  EXPECT_EQ(testsupport::ReadFile(path), earlier);
  struct stat st {};
  ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(testsupport::ReadFile(logPath).find(
                "Another run holds the settings file " + path +
                ": nothing sent to the instrument (-107)"),
            std::string::npos);

  kill(first.pid, SIGKILL);
  waitpid(first.pid, nullptr, 0);
  first.ended = true;
  std::remove(path.c_str());
  EXPECT_EQ(RunAgain(1), 1) << again;
  EXPECT_EQ(devices[1]->Holds(), before[1]);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(RunAgain(0), 1) << again;  // the killed run had erased nothing
  EXPECT_EQ(devices[0]->Holds(), before[0]);
}

// Between this run's save and its mark the file is removed (by hand, by a cleaner) or replaced:
// the run stops before anything is erased, and a replaced file is left as it was found.
TEST_F(TwoWindows, TheMarkFindsTheSavedFileGoneOrAnother) {
  const std::string other = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
                            "type=\"QP\"\r\nsn=\"QP-07777\"\r\n";
  // An instrument each: a run that stops after the loader started leaves it in its loader.
  for (const int i : {0, 1}) {
    const bool replaced = i == 1;
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    coreroad::Program program(7, devices[i]->name, 126, "", peers[i]->SlavePath(), folder.Dir(),
                              logPath);
    program.services->beforeStep = [&](const std::string& step) {
      if (step != "mark") return;
      std::remove(path.c_str());
      if (replaced) testsupport::WriteFile(path, other);
    };
    EXPECT_EQ(program.workflow->Run(),
              replaced ? halv::kSettingsFileChanged : halv::kSettingsFileMissing);
    ASSERT_EQ(program.ui.dialogs.size(), 1u) << program.Dialogs();
    EXPECT_EQ(program.ui.dialogs[0].caption, "Settings Error");
    const auto erased = devices[i]->Loader().ErasedMask(0, devices[i]->Loader().MemorySize());
    EXPECT_EQ(std::count(erased.begin(), erased.end(), 1), 0) << "the instrument was erased";
    EXPECT_EQ(devices[i]->Loader().Restarts(), 0);
    EXPECT_EQ(devices[i]->Holds(), before[i]);
    if (replaced) {
      EXPECT_EQ(testsupport::ReadFile(path), other);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
    std::remove(path.c_str());
  }
}

}  // namespace
