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

// Code at the start of type 7's and type 15's flash, and the reset vector that starts it.
const char kCode7[] = "@1100\n31 40\n";
const char kReset7[] = "@FFFE\n00 11\nq\n";
const char kCode15[] = "@2100\n31 40\n";
const char kReset15[] = "@FFFE\n00 21\nq\n";
constexpr int kNoFit = halv::kImageDoesNotFit;
constexpr int kNoStart = halv::kImageCannotStart;
std::string Code7(const std::string& sections) { return kCode7 + sections + kReset7; }
std::string Code15(const std::string& sections) { return kCode15 + sections + kReset15; }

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
        FitCase{"RunsIntoTheLoaderArea", 7, Code7("@F9FE\n01 02 03 04\n"), kNoFit, 0xFA00},
        FitCase{"InTheLoaderAreaTail", 15, Code15("@FE00\n01 02\n"), kNoFit, 0xFE00},
        // The flash erase clears the whole segment that holds flashEnd.
        FitCase{"LastSegment15", 15, Code15("@1FFFE\n01 02\n"), 1, kUntouched},
        FitCase{"RunsPastFlashEnd15", 15, Code15("@1FFFE\n01 02 03 04\n"), kNoFit, 0x20000},
        FitCase{"LaterSectionOutside", 15, Code15("@20100\n01 02\n@1100\n01 02\n"), kNoFit,
                0x20100},
        FitCase{"FlashEndLowered", 15, Code15("@2300\n01 02\n"), kNoFit, 0x2300,
                [](InstrumentInfo& i) { i.flashEnd = 0x2200; }},
        // Information memory is erased before the flash, so an image may write it, but only
        // within its segments.
        FitCase{"InfoMemory7", 7, Code7("@1000\n01 02\n@10FE\n01 02\n"), 1, kUntouched},
        FitCase{"InfoMemory15", 15, Code15("@1000\n01 02\n@10BE\n01 02\n"), 1, kUntouched},
        FitCase{"PastTheInfoSegments15", 15, Code15("@10BE\n01 02 03 04\n"), kNoFit, 0x10C0},
        FitCase{"NoInfoSegments", 7, Code7("@1000\n01 02\n"), kNoFit, 0x1000,
                [](InstrumentInfo& i) { i.infoCount = 0; }},
        // The segments the erase keeps hold the factory's data: a 0xFF byte programs nothing
        // there, any other would have to be written over it.
        FitCase{"FFInTheFactorySegment15", 15, Code15("@10C0\nFF ff\n@10FE\nFF FF\n"), 1,
                kUntouched},
        FitCase{"OddSectionsPadInTheFactorySegment15", 15, Code15("@10BF\n01\n"), 1, kUntouched},
        FitCase{"OtherByteInTheFactorySegment15", 15, Code15("@10C0\nFF FF FF 12\n"), kNoFit,
                0x10C3},
        FitCase{"FFInTheFactorySegment16", 16,
                "@5C00\n31 40\n@1980\nFF FF\n@19FE\nFF FF\n@FFFE\n00 5C\nq\n", 1, kUntouched},
        FitCase{"FFPastTheInfoMemory16", 16, "@5C00\n31 40\n@19FE\nFF FF FF FF\n@FFFE\n00 5C\nq\n",
                kNoFit, 0x1A00},
        FitCase{"InfoSegmentsFreedForTheFactory", 7, Code7("@1000\nFF FF\n@1002\n01\n"), kNoFit,
                0x1002, [](InstrumentInfo& i) { i.infoCount = 0; }},
        // Outside the flash, or in the loader's area, a 0xFF byte is refused like any other.
        FitCase{"FFInTheLoaderArea", 7, Code7("@F9FE\n01 02 FF FF\n"), kNoFit, 0xFA00},
        FitCase{"FFInRam", 7, std::string("@0200\nFF FF\n") + Code7(""), kNoFit, 0x0200},
        FitCase{"FFPastFlashEnd15", 15, Code15("@1FFFE\nFF FF FF FF\n"), kNoFit, 0x20000},
        FitCase{"FFPastFlashEndLowered", 15, Code15("@2300\nFF FF\n"), kNoFit, 0x2300,
                [](InstrumentInfo& i) { i.flashEnd = 0x2200; }},
        // The loader's address width: 16 bits cannot reach 0x10000, whatever the flash says.
        FitCase{"Above16Bits", 7, Code7("@10000\n01 02\n"), kNoFit, 0x10000},
        FitCase{"Above16BitsWideFlash", 7, Code7("@10000\n01 02\n"), kNoFit, 0x10000,
                [](InstrumentInfo& i) { i.flashEnd = 0x1FFFF; }},
        FitCase{"Above16BitsWith20", 15, Code15("@10000\n01 02\n"), 1, kUntouched},
        FitCase{"Top20Bits", 16, "@5C00\n31 40\n@3BFFE\n01 02\n@FFFE\n00 5C\nq\n", 1, kUntouched},
        // The vector table.
        FitCase{"VectorTable22", 22, "@8000\n01 02\n@FFE0\n00 80\n@FFFE\n00 80\nq\n", 1,
                kUntouched},
        FitCase{"VectorTableTooSmall", 7, Code7(""), kNoFit, 0xFFE0,
                [](InstrumentInfo& i) { i.vectorAddress = 0xFFF0; }},
        // The interrupt vectors go into the table as they are: where they point is the
        // firmware's business.
        FitCase{"VectorIntoRam", 7, Code7("@FFE8\n00 02\n"), 1, kUntouched},
        FitCase{"VectorIntoTheLoader", 7, Code7("@FFE8\n00 FC\n"), 1, kUntouched},
        FitCase{"VectorIntoTheVectorTable", 7, Code7("@FFE0\nFE FF\n"), 1, kUntouched},
        FitCase{"VectorIntoUnwrittenFlash", 15, Code15("@FFE8\n00 30\n"), 1, kUntouched},
        // The reset vector starts the new firmware: it must point at a word the image writes
        // into erased flash, not as FF FF (a byte the image leaves out is 0xFF after the erase).
        FitCase{"ResetUnset", 7, std::string(kCode7) + "@FFE0\n00 11\nq\n", kNoStart, 0xFFFF},
        FitCase{"ResetAtAnUnwrittenWord", 7, std::string(kCode7) + "@FFFE\n00 12\nq\n", kNoStart,
                0x1200},
        FitCase{"ResetAtAWordWrittenFFFF", 7, std::string("@1100\nff FF 31 40\n") + kReset7,
                kNoStart, 0x1100},
        FitCase{"ResetAtTheLastByteOfMainFlash", 7, "@F9FE\n31 40\n@FFFE\nFF F9\nq\n", kNoStart,
                0xF9FF},
        FitCase{"ResetIntoTheLoader", 7, std::string(kCode7) + "@FFFE\n00 FC\nq\n", kNoStart,
                0xFC00},
        FitCase{"ResetIntoTheFactorySegment", 15, "@2100\n31 40\n@10C0\nFF FF\n@FFFE\nC0 10\nq\n",
                kNoStart, 0x10C0},
        // Type 7's image on type 15 whose code is moved up: nothing at its reset vector.
        FitCase{"ResetIntoAnotherTypesFlash", 15, std::string("@2100\n01 02\n") + kReset7, kNoStart,
                0x1100},
        FitCase{"ResetAtOneFFByte", 7, std::string("@1100\n31 FF\n") + kReset7, 1, kUntouched},
        FitCase{"ResetAtAnOddSectionsPad", 7, std::string("@1100\n31\n") + kReset7, 1, kUntouched},
        FitCase{"ResetAtAHalfWrittenWord", 7, std::string(kCode7) + "@FFFE\n01 11\nq\n", 1,
                kUntouched},
        FitCase{"ResetIntoInfoMemory", 7, "@1000\n31 40\n@FFFE\n00 10\nq\n", 1, kUntouched},
        // What does not fit is named before what would not start.
        FitCase{"NeitherFitsNorStarts", 7, "@F9FE\n31 40 41 42\n@FFFE\nFF F9\nq\n", kNoFit,
                0xFA00}),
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

// The simulated instrument keeps its own table of memory: for every type, a word at each edge of
// its flash, information memory and factory segment fits exactly where its loader would take the
// write (one of 0xFF bytes wherever its flash would let it by), with the type's reset vector at
// the start of its flash.
TEST(BSLImageFits, AgreesWithTheSimulatedMemoryOfEveryType) {
  for (int type = 0; type < kInstrumentTypeCount; ++type) {
    const InstrumentInfo info = Info(static_cast<int8_t>(type));
    halvsim::LoaderSimConfig config;
    config.type = type;
    const halvsim::LoaderSim sim(config);
    const halvsim::SimMemoryLayout& m = sim.Layout();
    const uint32_t infoEnd = m.infoStart + m.infoCount * m.infoSegmentSize;
    const uint32_t factoryEnd = infoEnd + m.factoryCount * m.infoSegmentSize;
    const uint32_t mainEnd = (m.flashEnd | 511) + 1;
    std::vector<uint32_t> edges;
    for (uint32_t e : {m.flashStart, mainEnd, m.infoStart, infoEnd, factoryEnd, kLoaderAreaStart,
                       kAddressLimit16, sim.MemorySize()})
      for (uint32_t a : {e - 2, e, e + 2}) edges.push_back(a);
    for (uint32_t a : edges) {
      if (a % 2 != 0 || a + 2 > kAddressLimit20) continue;
      for (const bool ff : {false, true}) {
        auto takes = [&](uint32_t b) {
          if (b >= sim.MemorySize()) return false;
          return sim.IsMainFlash(b) || sim.IsInfoMemory(b) || (ff && sim.IsFactorySegment(b));
        };
        FirmwareImage image;
        char text[32];
        snprintf(text, sizeof text, "@%05X%s@%05X4031", a, ff ? "FFFF" : "0102", m.flashStart);
        image.imageText = text;
        image.imageLength = static_cast<uint32_t>(image.imageText.size());
        for (auto& v : image.vectors) v = kVectorUnset;
        image.vectors[kVectorCount - 1] = m.flashStart;
        const uint32_t first = !takes(a) ? a : !takes(a + 1) ? a + 1 : kUntouched;
        uint32_t outside = kUntouched;
        EXPECT_EQ(BSLImageFits(&image, &info, &outside),
                  first == kUntouched ? 1 : halv::kImageDoesNotFit)
            << "type " << type << " at " << std::hex << a << (ff ? " FF" : "");
        EXPECT_EQ(outside, first) << "type " << type << (ff ? " FF" : "");
      }
    }
  }
}

}  // namespace
