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
