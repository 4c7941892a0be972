// An image held against an instrument's memory before the erase: what the upload and the vectors
// would write, against the catalogue's layout, and against the simulated instrument's own table.
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "instrument/catalogue.h"
#include "loader/bsl_host.h"
#include "sim/loader_sim.h"
#include "tests/support/test_files.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

InstrumentInfo Info(int8_t type) {
  InstrumentInfo info;
  FillInstrumentInfo(type, 300, &info);
  return info;
}

struct FitCase {
  const char* name;
  int8_t type;
  std::string file;  // TI-Text
  int result;
  uint32_t outside;  // kUntouched when it fits
  std::function<void(InstrumentInfo&)> change = nullptr;
};
std::ostream& operator<<(std::ostream& os, const FitCase& c) { return os << c.name; }

class ImageFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ImageFit, HoldsEveryWriteAgainstTheMemory) {
  const FitCase& c = GetParam();
  FirmwareImage image;
  ASSERT_EQ(TITextToImage(c.file.data(), c.file.size(), &image), 1) << c.file;
  InstrumentInfo info = Info(c.type);
  if (c.change) c.change(info);
  uint32_t outside = kUntouched;
  EXPECT_EQ(BSLImageFits(&image, &info, &outside), c.result);
  EXPECT_EQ(outside, c.outside) << std::hex << outside;
}

const char kReset7[] = "@FFFE\n00 11\nq\n";   // into type 7's flash at 0x1100
const char kReset15[] = "@FFFE\n00 21\nq\n";  // into type 15's at 0x2100
constexpr int kNoFit = halv::kImageDoesNotFit;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ImageFit,
    ::testing::Values(
        FitCase{"Fits7", 7, std::string("@1100\n01 02\n@F9FE\n03 04\n") + kReset7, 1, kUntouched},
        FitCase{"Fits15Low", 15, std::string("@2100\n01 02\n@F9FE\n03 04\n") + kReset15, 1,
                kUntouched},
        // Type 7's image on type 15: the erase would run, the upload would fail.
        FitCase{"StartsBelowFlash", 15, std::string("@1100\n01 02\n") + kReset7, kNoFit, 0x1100},
        FitCase{"OneWordBelowFlash", 15, std::string("@20FE\n01 02 03 04\n") + kReset15, kNoFit,
                0x20FE},
        FitCase{"RunsIntoTheLoaderArea", 7, std::string("@F9FE\n01 02 03 04\n") + kReset7, kNoFit,
                0xFA00},
        FitCase{"InTheLoaderAreaTail", 15, std::string("@2100\n01 02\n@FE00\n01 02\n") + kReset15,
                kNoFit, 0xFE00},
        // The flash erase clears the whole segment that holds flashEnd.
        FitCase{"LastSegment15", 15, std::string("@1FFFE\n01 02\n") + kReset15, 1, kUntouched},
        FitCase{"RunsPastFlashEnd15", 15, std::string("@1FFFE\n01 02 03 04\n") + kReset15, kNoFit,
                0x20000},
        FitCase{"LaterSectionOutside", 15,
                std::string("@2100\n01 02\n@20100\n01 02\n@1100\n01 02\n") + kReset15, kNoFit,
                0x20100},
        FitCase{"FlashEndLowered", 15, std::string("@2100\n01 02\n@2300\n01 02\n") + kReset15,
                kNoFit, 0x2300, [](InstrumentInfo& i) { i.flashEnd = 0x2200; }},
        // Information memory is erased before the flash, so an image may write it, but only
        // within its segments.
        FitCase{"InfoMemory7", 7, std::string("@1000\n01 02\n@10FE\n01 02\n") + kReset7, 1,
                kUntouched},
        FitCase{"InfoMemory15", 15, std::string("@1000\n01 02\n@10BE\n01 02\n") + kReset15, 1,
                kUntouched},
        FitCase{"PastTheInfoSegments15", 15, std::string("@10BE\n01 02 03 04\n") + kReset15, kNoFit,
                0x10C0},
        FitCase{"NoInfoSegments", 7, std::string("@1000\n01 02\n") + kReset7, kNoFit, 0x1000,
                [](InstrumentInfo& i) { i.infoCount = 0; }},
        // The loader's address width: 16 bits cannot reach 0x10000, whatever the flash says.
        FitCase{"Above16Bits", 7, std::string("@10000\n01 02\n") + kReset7, kNoFit, 0x10000},
        FitCase{"Above16BitsWideFlash", 7, std::string("@10000\n01 02\n") + kReset7, kNoFit,
                0x10000, [](InstrumentInfo& i) { i.flashEnd = 0x1FFFF; }},
        FitCase{"Above16BitsWith20", 15, std::string("@10000\n01 02\n") + kReset15, 1, kUntouched},
        FitCase{"Top20Bits", 16, std::string("@3BFFE\n01 02\n@FFFE\n00 5C\nq\n"), 1, kUntouched},
        // The vectors: their table, and where they point.
        FitCase{"VectorTable22", 22, std::string("@8000\n01 02\n@FFE0\n00 80\n@FFFE\n00 80\nq\n"),
                1, kUntouched},
        FitCase{"VectorTableTooSmall", 7, std::string("@1100\n01 02\n") + kReset7, kNoFit, 0xFFE0,
                [](InstrumentInfo& i) { i.vectorAddress = 0xFFF0; }},
        FitCase{"ResetVectorOutside", 15, std::string("@2100\n01 02\n") + kReset7, kNoFit, 0x1100},
        FitCase{"OtherVectorOutside", 15, "@2100\n01 02\n@FFE8\n00 01\n@FFFE\n00 21\nq\n", kNoFit,
                0x0100},
        FitCase{"VectorIntoTheLoader", 7, "@1100\n01 02\n@FFFE\n00 FC\nq\n", kNoFit, 0xFC00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BSLImageFits, MissingOrDamagedImage) {
  InstrumentInfo info = Info(7);
  FirmwareImage image;
  uint32_t outside = kUntouched;
  EXPECT_EQ(BSLImageFits(&image, &info, &outside), halv::kMissingArgument);
  image.imageText = "@011000201";
  EXPECT_EQ(BSLImageFits(nullptr, &info, &outside), halv::kMissingArgument);
  EXPECT_EQ(BSLImageFits(&image, nullptr, &outside), halv::kMissingArgument);
  image.imageText = "@011000201@011";  // the second header cut short
  EXPECT_EQ(BSLImageFits(&image, &info, &outside), halv::kOutOfRange);
  EXPECT_EQ(outside, kUntouched);
}

// The measured case: the build's own image into a type-15 instrument.
TEST(BSLImageFits, TheBuiltInImage) {
  testsupport::TempFolder folder;
  HalvLog log(folder.Path("fit.log").c_str(), 40, true);
  HalvBSLHost host(&log);
  ASSERT_EQ(host.constructionStatus, 0);
  uint32_t outside = kUntouched;
  InstrumentInfo info = Info(7);
  EXPECT_EQ(BSLImageFits(&host, &info, &outside), 1);
  EXPECT_EQ(outside, kUntouched);
  info = Info(15);
  EXPECT_EQ(BSLImageFits(&host, &info, &outside), halv::kImageDoesNotFit);
  EXPECT_EQ(outside, 0x1100u);
}

// The simulated instrument keeps its own table of memory: for every type, two bytes at each
// edge of its flash and information memory fit exactly where its loader would take the write.
TEST(BSLImageFits, AgreesWithTheSimulatedMemoryOfEveryType) {
  for (int type = 0; type < kInstrumentTypeCount; ++type) {
    const InstrumentInfo info = Info(static_cast<int8_t>(type));
    halvsim::LoaderSimConfig config;
    config.type = type;
    const halvsim::LoaderSim sim(config);
    const halvsim::SimMemoryLayout& m = sim.Layout();
    const uint32_t infoEnd = m.infoStart + m.infoCount * m.infoSegmentSize;
    const uint32_t mainEnd = (m.flashEnd | 511) + 1;
    std::vector<uint32_t> edges;
    for (uint32_t e : {m.flashStart, mainEnd, m.infoStart, infoEnd, kLoaderAreaStart,
                       kAddressLimit16, sim.MemorySize()})
      for (uint32_t a : {e - 2, e, e + 2}) edges.push_back(a);
    for (uint32_t a : edges) {
      if (a % 2 != 0 || a + 2 > kAddressLimit20) continue;
      FirmwareImage image;
      char text[16];
      snprintf(text, sizeof text, "@%05X0102", a);
      image.imageText = text;
      image.imageLength = static_cast<uint32_t>(image.imageText.size());
      for (auto& v : image.vectors) v = kVectorUnset;
      const bool writable = a + 2 <= sim.MemorySize() &&
                            (sim.IsMainFlash(a) || sim.IsInfoMemory(a)) &&
                            (sim.IsMainFlash(a + 1) || sim.IsInfoMemory(a + 1));
      uint32_t outside = kUntouched;
      EXPECT_EQ(BSLImageFits(&image, &info, &outside), writable ? 1 : halv::kImageDoesNotFit)
          << "type " << type << " at " << std::hex << a;
      if (!writable) {
        EXPECT_EQ(outside, a) << "type " << type;
      }
    }
  }
}

}  // namespace
