// The type-3 data logger's whole update through the workflow and the program's own core, over a
// pseudo-terminal against the simulated logger with its loader and flash: settings saved to the
// file, firmware flashed, settings back in the logger, file deleted. Judged by what the logger
// holds and what crossed the wire.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/core_services.h"
#include "app/update_workflow.h"
#include "base/codes.h"
#include "comm/halvlog.h"
#include "instrument/halv_protocol.h"
#include "loader/bsl_host.h"
#include "sim/line_faults.h"
#include "sim/pty_peer.h"
#include "sim/updatable_instrument.h"
#include "tests/support/test_files.h"
#include "tests/workflow/workflow_fake.h"

namespace {

namespace fs = std::filesystem;

// The program's services, with the settings file read back right after the save, and the
// workflow's pauses cut short: the simulated logger is back from its restart long before the
// type's restart wait would be over.
class LoggerServices : public app::CoreUpdateServices {
 public:
  using app::CoreUpdateServices::CoreUpdateServices;
  int SaveInfo(const std::string& path) override {
    saveResult = app::CoreUpdateServices::SaveInfo(path);
    fileAfterSave = fs::exists(path) ? testsupport::ReadFile(path) : std::string();
    return saveResult;
  }
  void Delay(uint32_t ms) override { app::CoreUpdateServices::Delay(std::min<uint32_t>(ms, 200)); }

  int saveResult = 0;
  std::string fileAfterSave;
};

class LoggerUpdate : public ::testing::Test {
 protected:
  void StartRun(halvsim::LoggerProfile profile) {
    logPath = testsupport::TempPath("workflow", ".log");
    std::remove(logPath.c_str());
    log = std::make_unique<HalvLog>(logPath.c_str(), kLogProgress, true);
    sim = std::make_unique<halvsim::UpdatableLogger>(profile);
    ASSERT_TRUE(peer.ok());
    peer.Start(sim->MakeBehaviour());
    proto = std::make_unique<Halv_protocol>(log.get());
    bsl = std::make_unique<HalvBSLHost>(log.get());
    ASSERT_EQ(bsl->constructionStatus, 0);
    bsl->instrumentType = 3;  // an image for the logger
    bsl->progressHook = &app::BSLProgress;
    services = std::make_unique<LoggerServices>(proto.get(), bsl.get());
    state.gDisplayName = "Rk70";
    state.gPortName = peer.SlavePath();
    state.gDataFolder = folder.Dir();
    state.gStepX = 1;
    state.gStepW = 35328.0f / static_cast<float>(bsl->imageLength);
    state.gUpdaterVersion = 205;
    state.gLog = log.get();
    state.gProto = proto.get();
    state.gBSL = bsl.get();
    workflow = std::make_unique<app::UpdateWorkflow>(state, ui, *services, log.get());
    app::SetProgressTarget(workflow.get());
  }
  void TearDown() override {
    app::SetProgressTarget(nullptr);
    proto.reset();
    bsl.reset();
    peer.Stop();
    sim.reset();
  }
  std::string SettingsPath() const { return folder.Path("Rk70.settings.txt"); }
  std::string Dialogs() const {
    std::string out;
    for (const auto& d : ui.dialogs) out += d.caption + ": " + d.text + "\n";
    return out;
  }
  // Bytes of main flash that an erase reached.
  size_t FlashErased() const {
    const auto mask = sim->Loader().ErasedMask(0, sim->Loader().MemorySize());
    return static_cast<size_t>(std::count(mask.begin(), mask.end(), 1));
  }

  testsupport::TempFolder folder;
  std::string logPath;
  std::unique_ptr<HalvLog> log;
  halvsim::PtyPeer peer;
  std::unique_ptr<halvsim::UpdatableLogger> sim;
  std::unique_ptr<Halv_protocol> proto;
  std::unique_ptr<HalvBSLHost> bsl;
  std::unique_ptr<LoggerServices> services;
  app::MainState state;
  workflowtest::Fake ui;  // only its window half
  std::unique_ptr<app::UpdateWorkflow> workflow;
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
