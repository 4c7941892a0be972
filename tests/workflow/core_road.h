// The whole update through the workflow and the program's own core, over a pseudo-terminal
// against a simulated instrument with its loader and flash (sim/updatable_instrument.h); the
// window is the recording fake's window half. Judged by what the simulated instrument holds.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core_services.h"
#include "app/update_workflow.h"
#include "comm/halvlog.h"
#include "instrument/halv_protocol.h"
#include "loader/bsl_host.h"
#include "sim/pty_peer.h"
#include "sim/updatable_instrument.h"
#include "tests/support/test_files.h"
#include "tests/workflow/workflow_fake.h"

namespace coreroad {

// The program's services, with the settings file read back right after the save, and the
// workflow's pauses cut short: the simulated instrument is back from its restart long before the
// type's restart wait would be over.
class RecordingServices : public app::CoreUpdateServices {
 public:
  using app::CoreUpdateServices::CoreUpdateServices;
  int SaveInfo(const std::string& path) override {
    Step("save");
    saveResult = app::CoreUpdateServices::SaveInfo(path);
    fileAfterSave = std::filesystem::exists(path) ? testsupport::ReadFile(path) : std::string();
    return saveResult;
  }
  int MarkSettingsErased(const std::string& path, const std::string* expected) override {
    Step("mark");
    return app::CoreUpdateServices::MarkSettingsErased(path, expected);
  }
  int LoaderConnect(const std::string& port, uint32_t loaderBaud) override {
    const int rc = app::CoreUpdateServices::LoaderConnect(port, loaderBaud);
    Step("connected");
    return rc;
  }
  int LoaderEraseInfo(uint32_t start, uint32_t count, uint32_t segmentSize,
                      uint8_t address20) override {
    Step("erase");
    return app::CoreUpdateServices::LoaderEraseInfo(start, count, segmentSize, address20);
  }
  void Delay(uint32_t ms) override {
    app::CoreUpdateServices::Delay(std::min<uint32_t>(ms, delayCapMs));
  }

  // Called just before the save, the mark and the erase ("save", "mark", "erase"), and just
  // after the loader connect ("connected"): a test holds the run there, or changes the disk
  // under it.
  std::function<void(const std::string&)> beforeStep;
  uint32_t delayCapMs = 200;
  int saveResult = 0;
  std::string fileAfterSave;

 private:
  void Step(const std::string& step) {
    if (beforeStep) beforeStep(step);
  }
};

// The main form's state of one start of the program: the build's settings for an image of
// updaterVersion, the port and the data folder, and the objects it is built with.
inline void PrepareState(app::MainState& state, HalvLog* log, Halv_protocol* proto,
                         HalvBSLHost* bsl, const std::string& port, const std::string& folder,
                         const std::string& name, uint32_t updaterVersion) {
  bsl->progressHook = &app::BSLProgress;
  state.gDisplayName = name;
  state.gPortName = port;
  state.gDataFolder = folder;
  state.gStepX = 1;
  state.gStepW = 35328.0f / static_cast<float>(bsl->imageLength);
  state.gUpdaterVersion = updaterVersion;
  state.gLog = log;
  state.gProto = proto;
  state.gBSL = bsl;
}

// One start of the program with its own log, protocol object, loader host and window state:
// the built-in image for the type, or the image file imagePath.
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
    services = std::make_unique<RecordingServices>(proto.get(), bsl.get());
    PrepareState(state, log.get(), proto.get(), bsl.get(), port, folder, name, version);
    workflow = std::make_unique<app::UpdateWorkflow>(state, ui, *services, log.get());
    app::SetProgressTarget(workflow.get());
  }
  ~Program() { app::SetProgressTarget(nullptr); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  std::string Dialogs() const {
    std::string out;
    for (const auto& d : ui.dialogs)
      out += std::string(1, d.form) + " " + d.caption + ": " + d.text + "\n";
    return out;
  }

  int loaded = 1;
  std::unique_ptr<HalvLog> log;
  std::unique_ptr<Halv_protocol> proto;
  std::unique_ptr<HalvBSLHost> bsl;
  std::unique_ptr<RecordingServices> services;
  app::MainState state;
  workflowtest::Fake ui;
  std::unique_ptr<app::UpdateWorkflow> workflow;
};

// Starts this test program again as one run of the updater (its arguments after the program's
// name, see UpdateChildMain), a fresh process: nothing of this one's threads and locks comes along.
// The child's process id, or -1.
inline pid_t StartUpdateChild(std::vector<std::string> args) {
  args.insert(args.begin(), "halv_workflow_tests");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  return child;
}

// Sim is one of the updatable peers; StartRun builds it from its profile.
template <class Sim>
class CoreRoad : public ::testing::Test {
 protected:
  template <class Profile>
  void StartRun(Profile profile, int8_t imageType, const std::string& name,
                uint32_t updaterVersion) {
    logPath = testsupport::TempPath("workflow", ".log");
    std::remove(logPath.c_str());
    log = std::make_unique<HalvLog>(logPath.c_str(), kLogProgress, true);
    sim = std::make_unique<Sim>(profile);
    memoryAtStart = sim->Loader().Memory(0, sim->Loader().MemorySize());
    ASSERT_TRUE(peer.ok());
    peer.Start(sim->MakeBehaviour());
    proto = std::make_unique<Halv_protocol>(log.get());
    bsl = std::make_unique<HalvBSLHost>(log.get());
    ASSERT_EQ(bsl->constructionStatus, 0);
    bsl->instrumentType = imageType;
    services = std::make_unique<RecordingServices>(proto.get(), bsl.get());
    PrepareState(state, log.get(), proto.get(), bsl.get(), peer.SlavePath(), folder.Dir(), name,
                 updaterVersion);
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
  std::string SettingsPath() const {
    return state.gDataFolder + "/" + state.gDisplayName + ".settings.txt";
  }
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
  // The loader was never asked for: no boot line, no frame, no erase, every byte as it was.
  void ExpectLoaderUntouched() const {
    const halvsim::LoaderSim& loader = sim->Loader();
    EXPECT_EQ(loader.BootLines(), 0);
    EXPECT_TRUE(loader.Frames().empty());
    EXPECT_EQ(FlashErased(), 0u);
    EXPECT_EQ(loader.Restarts(), 0);
    EXPECT_TRUE(loader.Memory(0, loader.MemorySize()) == memoryAtStart);
  }
  std::string LogText() const { return testsupport::ReadFile(logPath); }

  testsupport::TempFolder folder;
  std::string logPath;
  std::unique_ptr<HalvLog> log;
  halvsim::PtyPeer peer;
  std::unique_ptr<Sim> sim;
  std::vector<uint8_t> memoryAtStart;
  std::unique_ptr<Halv_protocol> proto;
  std::unique_ptr<HalvBSLHost> bsl;
  std::unique_ptr<RecordingServices> services;
  app::MainState state;
  workflowtest::Fake ui;  // only its window half
  std::unique_ptr<app::UpdateWorkflow> workflow;
};

}  // namespace coreroad
