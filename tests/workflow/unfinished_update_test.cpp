// An update that breaks off after the instrument was erased, followed by the runs a user makes
// next, all sharing one settings folder: the program's own core over a pseudo-terminal against
// the simulated instruments with their loader and flash. A break is real: the program killed in a
// child process at that step, a restart slower than the reconnection tries, a restore refused in
// part. Judged by what the instrument holds after the next run.
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

#include "app/settings_file_texts.h"
#include "base/codes.h"
#include "instrument/settings_file.h"
#include "platform/clock.h"
#include "sim/line_faults.h"
#include "tests/workflow/core_road.h"
#include "tests/workflow/road_devices.h"

// The test program started as one run of the updater: see RunKilledWhen.
extern const char kUpdateChildFlag[] = "--update-child";
int UpdateChildMain(int argc, char** argv);

namespace {

namespace fs = std::filesystem;
using roaddevices::Device;
using roaddevices::Holdings;
using roaddevices::Kind;

// The rows of the tables below are named; gtest shows and names each case by it.
template <class How>
struct NamedCase {
  const char* name;
  How how;
};
template <class How>
std::ostream& operator<<(std::ostream& os, const NamedCase<How>& row) {
  return os << row.name;
}
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

using coreroad::Program;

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
    auto p = std::make_unique<Program>(device.type, device.name, device.version, device.imagePath,
                                       peer.SlavePath(), folder.Dir(), logPath);
    EXPECT_EQ(p->loaded, 1);
    return p;
  }
  std::string SettingsPath(const Device& device) const {
    return folder.Path(device.name + ".settings.txt");
  }
  std::string LogText() const { return testsupport::ReadFile(logPath); }

  // The run asked the one question about the file, or nothing at all.
  static void ExpectAskedAtMostAboutTheFile(const Program& program, bool asked,
                                            const std::string& path) {
    if (!asked) {
      EXPECT_TRUE(program.ui.dialogs.empty()) << program.Dialogs();
      return;
    }
    ASSERT_EQ(program.ui.dialogs.size(), 1u) << program.Dialogs();
    const workflowtest::Dialog& q = program.ui.dialogs[0];
    EXPECT_EQ(q.form, 'Q');
    EXPECT_EQ(q.caption, "Unfinished Update");
    EXPECT_NE(q.text.find(path), std::string::npos) << q.text;
  }
  static size_t Writes(Device& device) { return roaddevices::Writes(device); }
  // The first run erases the instrument and is killed in the restart wait: a marked file.
  void KillAfterTheErase(Device& device) {
    ASSERT_TRUE(RunKilledWhen(device, [&] { return device.Loader().Restarts() >= 1; }, 10000));
    platform::SleepMs(200);  // the restart itself
    ASSERT_TRUE(fs::exists(SettingsPath(device)));
  }

  // The program runs in a process of its own and is killed (SIGKILL) once `when` holds: it ends
  // there as it would when killed or when the computer loses power. True when it was killed
  // there. factory: factory mode with Replace Serial Number and this new serial number.
  bool RunKilledWhen(const Device& device, const std::function<bool()>& when, uint32_t delayCapMs,
                     const std::string& factorySerial = {}) {
    const pid_t child = coreroad::StartUpdateChild(
        {kUpdateChildFlag, peer.SlavePath(), folder.Dir(), logPath, std::to_string(device.type),
         device.name, std::to_string(device.version),
         device.imagePath.empty() ? "-" : device.imagePath, std::to_string(delayCapMs),
         factorySerial.empty() ? "-" : factorySerial});
    if (child < 0) return false;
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
  // after it was killed. An instrument whose serial number went with the erase cannot be told
  // from another: the user is asked, and says it is the same.
  const bool asked = device.Holds()["sn"].empty();
  std::unique_ptr<Program> again = first ? std::move(first) : Start(device);
  again->ui.dialogs.clear();
  const size_t logBefore = LogText().size();
  EXPECT_EQ(again->workflow->Run(), 1) << again->Dialogs();
  ExpectAskedAtMostAboutTheFile(*again, asked, path);
  EXPECT_EQ(device.Loader().Restarts(), 2);
  EXPECT_EQ(device.Holds(), before);
  EXPECT_FALSE(fs::exists(path));
  const std::string log = LogText().substr(logBefore);
  EXPECT_NE(log.find(asked ? "HPFindUnfinishedUpdate asks whether to restore the settings of"
                           : "HPFindUnfinishedUpdate restores the settings of"),
            std::string::npos)
      << log;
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
    CaseName{});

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
                         CaseName{});

// ---- Another instrument in between ----

// The first instrument's update is killed after the erase; another one of the same type, then
// one of another type, is connected. Neither gets the first one's settings, nothing is sent to
// them beyond the questions that identify them, and the file stays as it was; when the first one
// is connected again, its settings come back. The other type is one whose memory the first one's
// image fits; an instrument it does not fit is refused for that before its file is looked at.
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
    bool fits;  // the first one's image fits its memory
  };
  for (const Other other : {Other{Kind::kQt7, "QP-09999", true},
                            Other{Kind::kLogger, nullptr, true},
                            Other{Kind::kLogin, nullptr, false}}) {
    Device& second = Connect(other.kind);
    if (other.serial) second.Instrument().SetSetting("sn", other.serial);
    const Holdings secondBefore = second.Holds();
    std::unique_ptr<Program> program = Start(first);  // the program for the first one's type
    program->state.gFactoryMode = program->state.gRepMode = true;  // may go past a wrong type
    EXPECT_EQ(program->workflow->Run(),
              other.fits ? halv::kIdentityMismatch : halv::kImageDoesNotFit)
        << program->Dialogs();
    ASSERT_FALSE(program->ui.dialogs.empty());
    const workflowtest::Dialog& told = program->ui.dialogs.back();
    EXPECT_EQ(told.caption, other.fits ? "Unfinished Update" : "Firmware Does Not Fit");
    if (other.fits) {
      EXPECT_NE(told.text.find("with the serial number \"QP-01234\""), std::string::npos)
          << told.text;
      EXPECT_NE(told.text.find(path), std::string::npos) << told.text;
    }
    EXPECT_EQ(second.Loader().BootLines(), 0);
    EXPECT_EQ(second.Line().CountLines("set -"), 0u);
    EXPECT_EQ(second.Holds(), secondBefore);
    EXPECT_EQ(testsupport::ReadFile(path), file);
  }

  peer.Stop();
  peer.Start(first.Behaviour());
  std::unique_ptr<Program> program = Start(first);
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  ExpectAskedAtMostAboutTheFile(*program, true, path);  // its serial number went with the erase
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

// ---- A break after every setting is back ----

enum class LateBreak { kDataEraseFails, kKilledInDataErase };
using LateBreakRow = NamedCase<LateBreak>;

class BrokenOffAfterTheRestore : public UnfinishedUpdateRoad,
                                 public ::testing::WithParamInterface<LateBreakRow> {};

// The settings are back in the instrument when a later step breaks the run off: the instrument
// holds them again, and a setting changed on it before the next run (by hand, or by weeks of use)
// is what the next run saves and carries across, not the file's old value.
TEST_P(BrokenOffAfterTheRestore, NextRunSavesAfreshAndKeepsAChangedSetting) {
  Device& device = Connect(Kind::kQt7);
  const std::string path = SettingsPath(device);
  if (GetParam().how == LateBreak::kDataEraseFails) {
    device.Line().SetEraseFails(true);
    std::unique_ptr<Program> first = Start(device);
    EXPECT_EQ(first->workflow->Run(), halv::kDataMemoryBroken) << first->Dialogs();
    ASSERT_EQ(first->ui.dialogs.size(), 1u) << first->Dialogs();
    EXPECT_EQ(first->ui.dialogs[0].caption, "Data Erase Error");
    device.Line().SetEraseFails(false);
  } else {
    device.Line().SetEraseDelayMs(1500);
    ASSERT_TRUE(RunKilledWhen(device, [&] { return device.Line().CountLines("yes") >= 1; }, 200));
    platform::SleepMs(1500);
  }
  ASSERT_EQ(device.Loader().Restarts(), 1);
  ASSERT_TRUE(fs::exists(path));
  settingsfile::Record record;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1);
  EXPECT_FALSE(record.erased) << "the mark outlived the restore";

  ASSERT_EQ(device.Instrument().Setting("contr"), "12");
  device.Instrument().SetSetting("contr", "9");
  const Holdings want = device.Holds();
  std::unique_ptr<Program> again = Start(device);
  const size_t logBefore = LogText().size();
  EXPECT_EQ(again->workflow->Run(), 1) << again->Dialogs();
  EXPECT_TRUE(again->ui.dialogs.empty()) << again->Dialogs();
  EXPECT_EQ(device.Instrument().Setting("contr"), "9");
  EXPECT_EQ(device.Holds(), want);
  EXPECT_FALSE(fs::exists(path));
  const std::string log = LogText().substr(logBefore);
  EXPECT_NE(log.find("HPSaveInfo successfully retrieved"), std::string::npos) << log;
  EXPECT_EQ(log.find("HPFindUnfinishedUpdate"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Breaks, BrokenOffAfterTheRestore,
                         ::testing::Values(LateBreakRow{"DataEraseFails", LateBreak::kDataEraseFails},
                                           LateBreakRow{"KilledInDataErase",
                                                        LateBreak::kKilledInDataErase}),
                         CaseName{});

// ---- A file the run cannot read ----

enum class Unreadable { kAnotherUsersFile, kNoLastLineEnd, kMarkTwice };
using UnreadableRow = NamedCase<Unreadable>;

class UnreadableSettingsFile : public UnfinishedUpdateRoad,
                               public ::testing::WithParamInterface<UnreadableRow> {};

// The file an update left after the erase becomes unreadable for the next run: another user's
// file (a run with sudo that kept the user's folder), or one damaged by hand. The run stops before
// anything is written to the instrument, says which file and why, and leaves the file byte for
// byte; once the user has mended it, the next run restores from it.
TEST_P(UnreadableSettingsFile, StopsTheRunAndKeepsTheFileUntilItIsMended) {
  Device& device = Connect(Kind::kQt7);
  const Holdings before = device.Holds();
  const std::string path = SettingsPath(device);
  KillAfterTheErase(device);
  const std::string marked = testsupport::ReadFile(path);
  ASSERT_NE(marked.find("erased=\"1\""), std::string::npos);

  std::string damaged = marked;
  const bool asRoot = geteuid() == 0;
  const uid_t nobody = 65534;
  std::string reason = "the file is damaged: it is not a settings file this updater wrote";
  switch (GetParam().how) {
    case Unreadable::kAnotherUsersFile:
      // The killed run was root's: the file is root's, 0600; the folder and the log the user's.
      reason = "Permission denied";
      if (asRoot) {
        ASSERT_EQ(chown(folder.Dir().c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(logPath.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chmod(peer.SlavePath().c_str(), 0666), 0);
      } else {
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
      }
      break;
    case Unreadable::kNoLastLineEnd:
      damaged.resize(damaged.size() - 2);
      break;
    case Unreadable::kMarkTwice:
      damaged += "erased=\"1\"\r\n";
      break;
  }
  if (damaged != marked) testsupport::WriteFile(path, damaged);

  // The killed run was root's, and so is its lock file, which this user may not open: whether
  // root's update still runs cannot be told, so the run waits for it, nothing written. Root then
  // removes the lock file, as the message says.
  if (GetParam().how == Unreadable::kAnotherUsersFile && asRoot) {
    std::unique_ptr<Program> program = Start(device);
    const size_t writes = Writes(device);
    ASSERT_EQ(seteuid(nobody), 0);
    const int rc = program->workflow->Run();
    ASSERT_EQ(seteuid(0), 0);
    prctl(PR_SET_DUMPABLE, 1);
    EXPECT_EQ(rc, halv::kSettingsFileHeld);
    ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
    EXPECT_EQ(program->ui.dialogs[0].caption, "Update Running");
    EXPECT_EQ(program->ui.dialogs[0].text,
              app::UpdateRunningText(workflowtest::kCaption, device.name, path, "root"));
    EXPECT_EQ(Writes(device), writes);
    ASSERT_EQ(unlink((path + ".lock").c_str()), 0);
  }

  {
    std::unique_ptr<Program> program = Start(device);
    const size_t writes = Writes(device);
    if (GetParam().how == Unreadable::kAnotherUsersFile && asRoot) {
      ASSERT_EQ(seteuid(nobody), 0);
    }
    const int rc = program->workflow->Run();
    if (geteuid() != 0 && asRoot) {
      ASSERT_EQ(seteuid(0), 0);
      prctl(PR_SET_DUMPABLE, 1);
    }
    EXPECT_LT(rc, 0);
    ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
    const workflowtest::Dialog& told = program->ui.dialogs[0];
    EXPECT_EQ(told.caption, "Settings Error");
    // Another user's file names its owner and asks for that user's help; a damaged one says so.
    app::UnreadableFile want{path, reason, app::UnreadableFile::Kind::kDamaged, ""};
    if (GetParam().how == Unreadable::kAnotherUsersFile) {
      want.kind = app::UnreadableFile::Kind::kNoAccess;
      struct stat owned {};
      ASSERT_EQ(stat(path.c_str(), &owned), 0);
      const passwd* owner = getpwuid(owned.st_uid);
      ASSERT_NE(owner, nullptr);
      want.owner = owner->pw_name;
    }
    EXPECT_EQ(told.text, app::UnreadableSettingsFileText(workflowtest::kCaption, device.name,
                                                         want, false));
    EXPECT_NE(told.text.find(GetParam().how == Unreadable::kAnotherUsersFile
                                 ? "Please have that user make it\nreadable for you"
                                 : "The file is damaged and is kept as it is"),
              std::string::npos)
        << told.text;
    EXPECT_EQ(Writes(device), writes);
    EXPECT_EQ(device.Loader().Restarts(), 1);
  }
  EXPECT_EQ(testsupport::ReadFile(path), damaged);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(testsupport::TemporariesBeside(path).empty());

  // The user mends it, as the message says.
  if (GetParam().how == Unreadable::kAnotherUsersFile)
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  else
    testsupport::WriteFile(path, marked);
  std::unique_ptr<Program> program = Start(device);
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  ExpectAskedAtMostAboutTheFile(*program, true, path);
  EXPECT_EQ(device.Holds(), before);
  EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSettingsFile,
    ::testing::Values(UnreadableRow{"AnotherUsersFile", Unreadable::kAnotherUsersFile},
                      UnreadableRow{"NoLastLineEnd", Unreadable::kNoLastLineEnd},
                      UnreadableRow{"MarkTwice", Unreadable::kMarkTwice}),
    CaseName{});

// ---- An instrument that cannot be told apart ----

// A new instrument without a serial number yet, connected after another one's update broke off
// after the erase: the user is asked and says it is another one; nothing is written to it and the
// file stays. The first instrument (whose serial number went with the erase) is asked about too,
// and its settings come back.
TEST_F(UnfinishedUpdateRoad, WithoutASerialNumberTheUserIsAsked) {
  Device& first = Connect(Kind::kQt7);
  const Holdings before = first.Holds();
  const std::string path = SettingsPath(first);
  KillAfterTheErase(first);
  const std::string file = testsupport::ReadFile(path);

  Device& second = Connect(Kind::kQt7);
  second.Instrument().SetSetting("sn", "");
  const Holdings secondBefore = second.Holds();
  {
    std::unique_ptr<Program> program = Start(second);
    program->ui.script.answers = {false};
    EXPECT_EQ(program->workflow->Run(), halv::kCancelled) << program->Dialogs();
    ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
    EXPECT_EQ(program->ui.dialogs[0].text,
              app::UnfinishedUpdateQuestion(workflowtest::kCaption, first.name,
                                            {"QP-01234", path}, false, false));
    EXPECT_EQ(Writes(second), 0u);
    EXPECT_EQ(second.Holds(), secondBefore);
    EXPECT_EQ(testsupport::ReadFile(path), file);
    EXPECT_NE(LogText().find("The user took this instrument for another"), std::string::npos);
  }

  peer.Stop();
  peer.Start(first.Behaviour());
  std::unique_ptr<Program> program = Start(first);
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  ExpectAskedAtMostAboutTheFile(*program, true, path);
  EXPECT_EQ(first.Holds(), before);
  EXPECT_FALSE(fs::exists(path));
}

// ---- Another instrument waiting in its loader ----

struct LoaderRow {
  const char* name;
  Kind kind;
  bool asked;        // its serial number went with the erase: the user is asked (and answers Cancel)
  bool firstErased;  // the first one's update broke off after the erase, else before it
};

std::ostream& operator<<(std::ostream& os, const LoaderRow& row) { return os << row.name; }

class AnotherInLoader : public UnfinishedUpdateRoad,
                        public ::testing::WithParamInterface<LoaderRow> {};

// The first instrument's update breaks off, after the erase or before it; another one of the
// type, found waiting in its loader, is updated by the loader road. Once its new firmware answers
// it is known: with another serial number it is refused, without one the user is asked and
// answers Cancel. Either way it gets none of the first one's settings and the file stays as it
// was. The first one then gets its settings back; one that was never erased keeps a setting
// changed on it since.
TEST_P(AnotherInLoader, GetsNoneOfTheFirstOnesSettings) {
  const LoaderRow& row = GetParam();
  halvsim::LoaderSimConfig refusing;
  if (!row.firstErased) {
    refusing.bootAnswer = halvsim::BootAnswer::kError;
    refusing.errorTimes = 3;  // every boot line of the first run
  }
  Device& first = Connect(row.kind, refusing);
  const Holdings before = first.Holds();
  const std::string path = SettingsPath(first);
  if (row.firstErased) {
    KillAfterTheErase(first);
  } else {
    std::unique_ptr<Program> program = Start(first);
    EXPECT_EQ(program->workflow->Run(), halv::kLoaderUnreachable) << program->Dialogs();
  }
  const std::string file = testsupport::ReadFile(path);
  ASSERT_FALSE(file.empty());

  halvsim::LoaderSimConfig waiting;
  waiting.start = halvsim::LoaderState::kWaiting;
  Device& second = Connect(row.kind, waiting);
  if (row.kind == Kind::kLogger) second.Logger().SetSetting("sn", "SN0099999");
  {
    std::unique_ptr<Program> program = Start(second);
    if (row.asked) program->ui.script.answers = {false};
    EXPECT_EQ(program->workflow->Run(), row.asked ? halv::kCancelled : halv::kIdentityMismatch)
        << program->Dialogs();
    ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
    const workflowtest::Dialog& d = program->ui.dialogs[0];
    EXPECT_EQ(d.caption, "Unfinished Update");
    EXPECT_EQ(d.form, row.asked ? 'Q' : 'M');
    EXPECT_NE(d.text.find(path), std::string::npos) << d.text;
    if (!row.asked) {
      EXPECT_NE(d.text.find("\"SN0012345\""), std::string::npos) << d.text;
      EXPECT_NE(d.text.find("\"SN0099999\""), std::string::npos) << d.text;
    }
    EXPECT_EQ(second.Loader().Restarts(), 1);  // its new firmware is in
    EXPECT_EQ(second.Line().CountLines("set -"), 0u);
    EXPECT_EQ(testsupport::ReadFile(path), file);
  }

  peer.Stop();
  peer.Start(first.Behaviour());
  if (!row.firstErased) {  // its loader starts now: it refused only the first run's boot lines
    if (row.kind == Kind::kLogger)
      first.Logger().SetSetting("site", "Lower Meadow");
    else
      first.Instrument().SetSetting("contr", "9");
  }
  const Holdings want = first.Holds();
  std::unique_ptr<Program> program = Start(first);
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  ExpectAskedAtMostAboutTheFile(*program, row.firstErased && row.kind != Kind::kLogger, path);
  EXPECT_EQ(first.Holds(), row.firstErased ? before : want);
  EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, AnotherInLoader,
    ::testing::Values(LoaderRow{"Qt7WithoutSerialNumber", Kind::kQt7, true, true},
                      LoaderRow{"LoggerWithAnotherSerialNumber", Kind::kLogger, false, true},
                      LoaderRow{"Qt7WithoutSerialNumberFirstNotErased", Kind::kQt7, true, false},
                      LoaderRow{"LoggerWithAnotherSerialNumberFirstNotErased", Kind::kLogger,
                                false, false}),
    CaseName{});

// ---- A file this run did not use ----

// A run that broke off before the erase left its file; the next run, in representative mode, cannot
// read the settings and the user goes on without them. That run succeeds, but it neither saved the
// file nor restored from it: the file stays as it was.
TEST_F(UnfinishedUpdateRoad, ARunWithoutSettingsKeepsAnEarlierFile) {
  halvsim::LoaderSimConfig loader;
  loader.bootAnswer = halvsim::BootAnswer::kError;
  loader.errorTimes = 3;  // every boot line of the first run
  Device& device = Connect(Kind::kQt7, loader);
  const std::string path = SettingsPath(device);
  {
    std::unique_ptr<Program> first = Start(device);
    EXPECT_EQ(first->workflow->Run(), halv::kLoaderUnreachable) << first->Dialogs();
  }
  const std::string file = testsupport::ReadFile(path);
  ASSERT_FALSE(file.empty());

  // A value the restore could not send back: the save refuses it.
  device.Instrument().SetSetting("sn", "QP\t01234");
  std::unique_ptr<Program> program = Start(device);
  program->state.gRepMode = true;
  EXPECT_EQ(program->workflow->Run(), 1) << program->Dialogs();
  ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
  EXPECT_EQ(program->ui.dialogs[0].caption, "Settings Retrieve Error");
  EXPECT_EQ(device.Loader().Restarts(), 1);
  EXPECT_EQ(testsupport::ReadFile(path), file);
  EXPECT_NE(LogText().find("Settings file kept, this run neither saved it nor restored from it"),
            std::string::npos);
}

// ---- The size the reader takes ----

// The loader road marks the file it finds; a file the mark would take past the size the reader
// takes is not marked, and the run stops before the erase with the file as it was.
TEST_F(UnfinishedUpdateRoad, AMarkNeverTakesTheFileBeyondTheReader) {
  halvsim::LoaderSimConfig loader;
  loader.bootAnswer = halvsim::BootAnswer::kError;
  loader.errorTimes = 3;
  Device& device = Connect(Kind::kQt7, loader);
  const std::string path = SettingsPath(device);
  {
    std::unique_ptr<Program> first = Start(device);
    EXPECT_EQ(first->workflow->Run(), halv::kLoaderUnreachable) << first->Dialogs();
  }
  std::string file = testsupport::ReadFile(path);
  ASSERT_FALSE(file.empty());
  // Padded by hand to a few bytes below the limit: still a file the reader takes.
  const std::string open = "pad=\"", close = "\"\r\n";
  file += open + std::string(settingsfile::kMaxFileSize - 4 - file.size() - open.size() -
                                 close.size(),
                             'x') +
          close;
  testsupport::WriteFile(path, file);
  settingsfile::Record record;
  ASSERT_EQ(settingsfile::ReadRecord(path.c_str(), &record), 1);

  halvsim::LoaderSimConfig waiting;
  waiting.start = halvsim::LoaderState::kWaiting;
  Device& inLoader = Connect(Kind::kQt7, waiting);
  std::unique_ptr<Program> program = Start(inLoader);
  EXPECT_EQ(program->workflow->Run(), halv::kOutOfRange) << program->Dialogs();
  ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
  EXPECT_EQ(program->ui.dialogs[0].caption, "Settings Error");
  EXPECT_NE(program->ui.dialogs[0].text.find("could not write the settings file"),
            std::string::npos);
  EXPECT_EQ(inLoader.Loader().Restarts(), 0);
  const auto erased = inLoader.Loader().ErasedMask(0, inLoader.Loader().MemorySize());
  EXPECT_EQ(std::count(erased.begin(), erased.end(), 1), 0);
  EXPECT_EQ(testsupport::ReadFile(path), file);
}

}  // namespace

// argv: the flag, port, data folder, log, image type, name, version, image file ("-": the
// built-in one), the longest pause in ms, the factory mode's new serial number ("-": normal mode).
// argv: the flag, port, data folder, log, type, name, version, image ("-" built-in), the cap on
// pauses, the factory serial number ("-" none); then options: "hold=STEP:DIR" holds the run just
// before that step (see RecordingServices::beforeStep) until DIR/go-STEP exists, after making
// DIR/at-STEP; "dialogs=PATH" writes the run's dialogs there at its end.
int UpdateChildMain(int argc, char** argv) {
  if (argc < 11) return 2;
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
  std::string dialogsPath;
  for (int i = 11; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("dialogs=", 0) == 0) dialogsPath = option.substr(8);
    if (option.rfind("hold=", 0) != 0) continue;
    const size_t colon = option.find(':');
    if (colon == std::string::npos) return 2;
    const std::string step = option.substr(5, colon - 5), dir = option.substr(colon + 1);
    program.services->beforeStep = [step, dir](const std::string& now) {
      if (now != step) return;
      testsupport::WriteFile(dir + "/at-" + step, "");
      for (int i = 0; i < 60000 && !fs::exists(dir + "/go-" + step); ++i) platform::SleepMs(1);
    };
  }
  const int rc = program.workflow->Run();
  if (!dialogsPath.empty()) testsupport::WriteFile(dialogsPath, program.Dialogs());
  _exit(rc & 0xFF);
}
