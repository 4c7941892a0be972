// "halvsim image type=N" for every type the updatable instrument simulates, as a user takes it:
// the program's output saved under the name it suggests, opened as File > Open Firmware File
// does, held against the type's memory by the updater's own fit check, and run through the
// workflow and the program's core over a pseudo-terminal against "updatable type=N". Judged by
// what the simulated flash holds afterwards and what the new firmware reports.
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/firmware_file_command.h"
#include "base/codes.h"
#include "instrument/catalogue.h"
#include "loader/bsl_host.h"
#include "sim/sim_image.h"
#include "tests/support/halvsim_child.h"
#include "tests/workflow/core_road.h"

namespace {

// The type's instrument as halvsim's updatable personality presents it, its firmware answering
// the boot line with boot.
struct DeviceSetUp {
  int type;
  halvsim::BootAnswer boot = halvsim::BootAnswer::kOK;
};
class TypedDevice : public halvsim::UpdatableInstrument {
 public:
  explicit TypedDevice(DeviceSetUp setUp)
      : UpdatableInstrument(halvsim::DefaultInstrumentProfile(setUp.type), LoaderOf(setUp)) {}

 private:
  static halvsim::LoaderSimConfig LoaderOf(DeviceSetUp setUp) {
    halvsim::LoaderSimConfig c;
    c.type = setUp.type;
    c.versionLine = halvsim::DefaultInstrumentProfile(setUp.type).versionLine;
    c.bootAnswer = setUp.boot;
    return c;
  }
};

// The sections of a TI-Text file, read here on their own: address -> bytes.
std::map<uint32_t, std::vector<uint8_t>> Sections(const std::string& text) {
  std::map<uint32_t, std::vector<uint8_t>> out;
  std::vector<uint8_t>* at = nullptr;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find('\n', i);
    const std::string line = text.substr(i, end == std::string::npos ? end : end - i);
    i = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line == "q") continue;
    if (line[0] == '@') {
      at = &out[static_cast<uint32_t>(std::stoul(line.substr(1), nullptr, 16))];
      continue;
    }
    for (size_t k = 0; at && k + 1 < line.size(); k += 3)
      at->push_back(static_cast<uint8_t>(std::stoul(line.substr(k, 2), nullptr, 16)));
  }
  return out;
}

struct ImageRow {
  int type;
  const char* file;         // the name halvsim suggests: short name, version digits
  const char* versionLine;  // what the new firmware reports
};
std::ostream& operator<<(std::ostream& os, const ImageRow& r) { return os << r.file; }

class SimImage : public coreroad::CoreRoad<TypedDevice>,
                 public ::testing::WithParamInterface<ImageRow> {};

TEST_P(SimImage, LoadsFitsAndUpdatesItsType) {
  const ImageRow& row = GetParam();
  testsupport::HalvsimChild image =
      testsupport::SpawnHalvsimWith({"image", "type=" + std::to_string(row.type)}, true);
  ASSERT_GT(image.pid, 0);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, image.out)) > 0;) text.append(buffer, n);
  ASSERT_EQ(testsupport::FinishHalvsim(image), 0) << image.errText;
  EXPECT_NE(image.errText.find(std::string("save it as ") + row.file), std::string::npos)
      << image.errText;

  StartRun(DeviceSetUp{row.type}, 7, "QT7 Pro", 126);
  const std::string path = folder.Path(row.file);
  ASSERT_TRUE(testsupport::WriteFile(path, text));
  ASSERT_TRUE(app::LoadFirmwareFile(state, bsl.get(), path, ui, nullptr)) << Dialogs();
  EXPECT_EQ(bsl->instrumentType, row.type);
  EXPECT_EQ(state.gDisplayName, InstrumentTypeTable[row.type].displayName);
  InstrumentInfo info;
  FillInstrumentInfo(static_cast<int8_t>(row.type), 100, &info);
  uint32_t outside = 0;
  EXPECT_EQ(BSLImageFits(bsl.get(), &info, &outside), 1) << std::hex << outside;

  halvsim::TypedInstrumentSim& instrument = sim->Instrument();
  const auto settings = instrument.Settings();
  state.gRepMode = true;
  ASSERT_EQ(workflow->Run(), 1) << Dialogs();

  const halvsim::LoaderSim& loader = sim->Loader();
  EXPECT_TRUE(loader.Violations().empty()) << loader.Violations().front();
  EXPECT_EQ(loader.Restarts(), 1);
  EXPECT_EQ(loader.VersionLine(), row.versionLine);
  EXPECT_EQ(instrument.Settings(), settings);
  const auto sections = Sections(text);
  ASSERT_EQ(sections.size(), 3u);
  for (const auto& [address, bytes] : sections) {
    if (address == 0xFFE0) continue;
    EXPECT_TRUE(loader.Memory(address, address + static_cast<uint32_t>(bytes.size())) == bytes)
        << std::hex << address;
  }
  // The reset vector points at the first section's first word: the code the image wrote.
  const std::vector<uint8_t>& page = sections.at(0xFFE0);
  ASSERT_EQ(page.size(), 32u);
  EXPECT_EQ(loader.Vectors()[15], page[30] | page[31] << 8);
  EXPECT_EQ(loader.Vectors()[15], sections.begin()->first);
}

INSTANTIATE_TEST_SUITE_P(EveryUpdatableType, SimImage,
                         ::testing::Values(ImageRow{7, "QP-1-27.txt", "QP 1.27"},
                                           ImageRow{14, "ZR-1-06.txt", "ZR 1.06"},
                                           ImageRow{15, "VS4-2-06.txt", "VS4 2.06"},
                                           ImageRow{16, "MSX-1-11.txt", "MSX 1.11"},
                                           ImageRow{21, "PLINVET-1-03.txt", "PLINVET 1.03"},
                                           ImageRow{22, "VS4QLS-1-01.txt", "VS4QLS 1.01"}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

// A Vesmira 4 whose firmware refuses the boot line still runs its firmware with its settings,
// all but the sensor type: the save of type 15 set it to 0 first, that of type 22 left it.
struct SensorRow {
  int type;
  const char* sensorAfter;
};
std::ostream& operator<<(std::ostream& os, const SensorRow& r) { return os << r.type; }

class RefusedBootLine : public coreroad::CoreRoad<TypedDevice>,
                        public ::testing::WithParamInterface<SensorRow> {};

TEST_P(RefusedBootLine, LeavesEverySettingButTheSensorType) {
  const SensorRow& row = GetParam();
  StartRun(DeviceSetUp{row.type, halvsim::BootAnswer::kError}, 7, "QT7 Pro", 126);
  const int version = halvsim::SimImageDefaultVersion(row.type);
  const std::string path = folder.Path(halvsim::SimImageFileName(row.type, version));
  ASSERT_TRUE(testsupport::WriteFile(path, halvsim::SimImageText(row.type, version)));
  ASSERT_TRUE(app::LoadFirmwareFile(state, bsl.get(), path, ui, nullptr)) << Dialogs();
  halvsim::TypedInstrumentSim& instrument = sim->Instrument();
  instrument.SetSetting("sensor", "3");
  auto settings = instrument.Settings();

  EXPECT_EQ(workflow->Run(), halv::kLoaderUnreachable) << Dialogs();
  EXPECT_EQ(sim->Loader().BootLines(), 3);
  EXPECT_EQ(FlashErased(), 0u);
  EXPECT_EQ(instrument.Setting("sensor"), row.sensorAfter);
  settings["sensor"] = row.sensorAfter;
  EXPECT_EQ(instrument.Settings(), settings);
}

INSTANTIATE_TEST_SUITE_P(Vesmira4, RefusedBootLine,
                         ::testing::Values(SensorRow{15, "0"}, SensorRow{22, "3"}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

}  // namespace
