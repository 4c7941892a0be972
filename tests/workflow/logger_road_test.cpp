// The type-3 data logger's whole update through the workflow and the program's own core, over a
// pseudo-terminal against the simulated logger with its loader and flash: settings saved to the
// file, firmware flashed, settings back in the logger, file deleted. Judged by what the logger
// holds and what crossed the wire.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "instrument/halv_protocol.h"
#include "sim/line_faults.h"
#include "tests/workflow/core_road.h"

namespace {

namespace fs = std::filesystem;

class LoggerUpdate : public coreroad::CoreRoad<halvsim::UpdatableLogger> {
 protected:
  // An image for the logger.
  void StartRun(halvsim::LoggerProfile profile) { CoreRoad::StartRun(profile, 3, "Rk70", 205); }
};

struct LineEnd {
  const char* name;
  bool crlf;
};

class LoggerUpdateRoad : public LoggerUpdate, public ::testing::WithParamInterface<LineEnd> {};

TEST_P(LoggerUpdateRoad, SettingsCarriedAcrossTheFlash) {
  halvsim::LoggerProfile profile = halvsim::FullLoggerProfile();
  profile.crlf = GetParam().crlf;
  StartRun(profile);
  halvsim::TypedLoggerSim& logger = sim->Logger();
  ASSERT_EQ(workflow->Run(), 1) << Dialogs();
  EXPECT_TRUE(ui.dialogs.empty()) << Dialogs();

  // Saved: the file held the logger's own values while the flash was written.
  EXPECT_EQ(services->saveResult, 1);
  const std::string& file = services->fileAfterSave;
  EXPECT_NE(file.find("type=\"Rk70\"\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("sn=\"SN0012345\"\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("site=\"Upper Meadow\"\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("name=\"LOGGER1\"\r\n"), std::string::npos) << file;

  // Flashed: the logger restarted once into new firmware, which came up with factory settings.
  EXPECT_EQ(sim->Loader().Restarts(), 1);
  EXPECT_GT(FlashErased(), 0u);
  EXPECT_TRUE(sim->Loader().Violations().empty()) << sim->Loader().Violations().front();

  // Restored: every setting is back, clock set, data erased; the file is gone.
  for (const auto& [key, value] : halvsim::FullLoggerSettings())
    EXPECT_EQ(logger.Setting(key), value) << key;
  EXPECT_EQ(logger.Name(), "LOGGER1");
  EXPECT_TRUE(logger.ClockWasSet());
  EXPECT_EQ(logger.EraseCount(), 1);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, LoggerUpdateRoad,
                         ::testing::Values(LineEnd{"Cr", false}, LineEnd{"CrLf", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The logger's set commands carry a TAB: a site holding one is saved, flashed across and back in
// the logger as it was.
TEST_F(LoggerUpdate, SiteWithATabIsCarriedAcrossTheFlash) {
  StartRun(halvsim::FullLoggerProfile());
  const std::string site = "Upper\tMeadow";
  sim->Logger().SetSetting("site", site);
  ASSERT_EQ(workflow->Run(), 1) << Dialogs();
  EXPECT_TRUE(ui.dialogs.empty()) << Dialogs();
  EXPECT_EQ(services->saveResult, 1);
  EXPECT_NE(services->fileAfterSave.find("site=\"" + site + "\"\r\n"), std::string::npos);
  EXPECT_EQ(sim->Loader().Restarts(), 1);
  EXPECT_EQ(sim->Logger().Setting("site"), site);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// Any other control character would be refused on the way back: the save refuses it, and the run
// ends before the loader is asked for, the logger as it was.
TEST_F(LoggerUpdate, SiteTheLoggerCannotTakeBackStopsBeforeTheErase) {
  StartRun(halvsim::FullLoggerProfile());
  const std::string site = "Upper\x1bMeadow";
  sim->Logger().SetSetting("site", site);
  EXPECT_EQ(workflow->Run(), halv::kOutOfRange);
  ASSERT_EQ(ui.dialogs.size(), 1u) << Dialogs();
  EXPECT_EQ(ui.dialogs[0].caption, "Settings Error");
  EXPECT_EQ(services->saveResult, halv::kOutOfRange);
  ExpectLoaderUntouched();
  EXPECT_EQ(sim->Logger().EraseCount(), 0);
  EXPECT_EQ(sim->Logger().CountLines("set -"), 0u);
  EXPECT_EQ(sim->Logger().Setting("site"), site);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

// The logger stops answering mid-save and, logged in again, names another class: the save
// fails and the run ends before the loader is asked for, with nothing erased anywhere.
TEST_F(LoggerUpdate, ReidentifiedAsAnotherClassStopsBeforeTheErase) {
  halvsim::LoggerProfile profile = halvsim::FullLoggerProfile();
  profile.reidentifyAs = "RX70 2.05";
  StartRun(profile);
  halvsim::LineFault silent;
  silent.kind = halvsim::LineFault::kSilent;
  silent.command = "get -site";
  silent.times = static_cast<int>(kHPCableTries);  // every try of the command
  sim->Logger().AddFault(silent);

  EXPECT_EQ(workflow->Run(), halv::kIdentityMismatch);
  ASSERT_EQ(ui.dialogs.size(), 1u) << Dialogs();
  EXPECT_EQ(ui.dialogs[0].caption, "Settings Error");
  EXPECT_EQ(services->saveResult, halv::kIdentityMismatch);
  EXPECT_EQ(sim->Logger().CountLines("get -ver"), 2u);
  EXPECT_EQ(sim->Loader().BootLines(), 0);
  EXPECT_EQ(FlashErased(), 0u);
  EXPECT_EQ(sim->Logger().EraseCount(), 0);
  EXPECT_EQ(sim->Logger().Setting("site"), "Upper Meadow");
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

}  // namespace
