// What the window's status line costs outside a run, at start-up and after each firmware file:
// the look at the model's own settings file and at every other model's, in a real data folder.
// With no file at all (the common start), with one other model's file marked, and with every
// other model's file marked (each then taken under its lock and read), without and with the
// model's own file marked, whose line then names every other model after it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core_services.h"
#include "app/update_workflow.h"
#include "comm/halvlog.h"
#include "instrument/catalogue.h"
#include "instrument/halv_protocol.h"
#include "loader/bsl_host.h"

namespace {

namespace fs = std::filesystem;

// A window that only says its caption; the look shows nothing itself.
class QuietUi : public app::UpdateUi {
 public:
  void ShowStatus(const std::string&) override {}
  void HideStatus() override {}
  void SetProgress(int) override {}
  int Progress() const override { return 0; }
  void Repaint() override {}
  void SetInstruction(const std::string&) override {}
  void ShowMessageAndLog(const std::string&, const std::string&, app::MessageKind) override {}
  bool AskOkCancel(const std::string&, const std::string&) override { return false; }
  void Beep(app::MessageKind) override {}
  std::string NewSerialText() const override { return ""; }
  std::string Caption() const override { return "QT7 Pro Firmware Updater"; }
  std::string PortText() const override { return ""; }
};

void Look(benchmark::State& state, int marked, bool own = false) {
  char name[] = "/tmp/halv_status_benchXXXXXX";
  if (!mkdtemp(name)) abort();
  const std::string folder = name;
  const std::string head = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";
  for (int t = 1, n = 0; t < kInstrumentTypeCount && n < marked; ++t) {
    const InstrumentTypeRow& row = InstrumentTypeTable[t];
    if ((t == app::BuildInstrumentType && !own) || !row.saveFlag) continue;
    std::ofstream(folder + "/" + row.displayName + ".settings.txt", std::ios::binary)
        << head + "type=\"" + row.shortName + "\"\r\nsn=\"SN-" + std::to_string(t) +
               "\"\r\nerased=\"1\"\r\n";
    ++n;
  }
  HalvLog log((folder + "/log.txt").c_str(), kLogError, false);
  Halv_protocol proto(&log);
  HalvBSLHost bsl(&log);
  app::CoreUpdateServices services(&proto, &bsl);
  QuietUi ui;
  app::MainState s;
  s.gDataFolder = folder;
  s.gDisplayName = InstrumentTypeTable[app::BuildInstrumentType].displayName;
  app::UpdateWorkflow workflow(s, ui, services, &log);
  for (auto _ : state) {
    const app::UpdateWorkflow::ImageStatus status = workflow.StatusForImage();
    if ((status.change == app::UpdateWorkflow::ImageStatus::Change::kShow) != (marked > 0))
      state.SkipWithError("wrong line");
    benchmark::DoNotOptimize(status);
  }
  fs::remove_all(folder);
}

void BM_LookWithNoFile(benchmark::State& state) { Look(state, 0); }
BENCHMARK(BM_LookWithNoFile)->Unit(benchmark::kMicrosecond);

void BM_LookWithOneOtherModelMarked(benchmark::State& state) { Look(state, 1); }
BENCHMARK(BM_LookWithOneOtherModelMarked)->Unit(benchmark::kMicrosecond);

void BM_LookWithEveryOtherModelMarked(benchmark::State& state) { Look(state, kInstrumentTypeCount); }
BENCHMARK(BM_LookWithEveryOtherModelMarked)->Unit(benchmark::kMicrosecond);

void BM_LookWithEveryModelMarked(benchmark::State& state) {
  Look(state, kInstrumentTypeCount, true);
}
BENCHMARK(BM_LookWithEveryModelMarked)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
