// The loader host's erase, address and upload sequences against the simulated loader, on a port
// the host already holds (the connect sequence is in invocation_test.cpp).
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instrument/catalogue.h"
#include "loader_fixture.h"
#include "progress_recorder.h"

using namespace loadertest;
using halvsim::LoaderFault;
using halvsim::LoaderSimConfig;
using halvsim::LoaderState;

namespace {

class HostTest : public LoaderFixture {
 protected:
  // A loader that is already connected, of the given type.
  void StartConnected(int type, std::vector<LoaderFault> faults = {}) {
    // Starting the simulator already connected skips the connect sequence. The port opens at the
    // simulator's loader baud, and progress reports go to the recorder, cleared so each test
    // counts from zero.
    LoaderSimConfig config;
    config.type = type;
    config.start = LoaderState::kConnected;
    Start(config, faults);
    OpenConnected(sim->LoaderBaud());
    host->progressHook = &ProgressRecorder::Hook;
    host->showProgress = 1;
    ProgressRecorder::Reset();
  }
  // Replaces the host's image and keeps imageLength equal to the text's byte count.
  void SetImage(const std::string& text) {
    host->imageText = text;
    host->imageLength = static_cast<uint32_t>(text.size());
  }
  std::vector<std::string> Frames() { return FrameList(sim->Frames()); }
  // Gives the simulator's reply to each frame, in the same order as Frames(); an empty string
  // means no reply, as in the dropped and stalled cases.
  std::vector<std::string> Replies() {
    std::vector<std::string> out;
    for (const auto& f : sim->Frames()) out.push_back(f.reply);
    return out;
  }
};

// What one layout's erase must produce: the information frames in order, the count and the first
// and last main-flash frames, and the number of phase-1 progress reports.
struct EraseCase {
  int type;
  size_t mainSegments;
  const char* firstMain;
  const char* lastMain;
  std::vector<std::string> info;
  size_t progressSteps;
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << "type " << c.type; }

class EraseTest : public HostTest, public ::testing::WithParamInterface<EraseCase> {};

// The erase walk of every catalogue layout: frames on the line, and what the flash holds after.
TEST_P(EraseTest, ErasesInformationAndMainFlashOfTheLayout) {
  const EraseCase& c = GetParam();
  StartConnected(c.type);
  InstrumentInfo info{};
  FillInstrumentInfo(static_cast<int8_t>(c.type), 999, &info);
  ASSERT_GT(BSLEraseINFO(host.get(), info.infoStart, info.infoCount, info.infoSegmentSize, info.address20), 0);
  ASSERT_GT(BSLEraseFlash(host.get(), info.flashStart, info.flashEnd, info.address20), 0);

  std::vector<std::string> frames = Frames();
  // The line must carry the information frames followed by the main frames, with nothing else.
  ASSERT_EQ(frames.size(), c.info.size() + c.mainSegments);
  for (size_t i = 0; i < c.info.size(); ++i) EXPECT_EQ(frames[i], c.info[i]);
  EXPECT_EQ(frames[c.info.size()], c.firstMain);
  EXPECT_EQ(frames.back(), c.lastMain);
  // No erase frame may start in the FA or FF pages, in either four- or five-digit form.
  for (const auto& f : frames) EXPECT_TRUE(f.find("XFA") == std::string::npos && f.find("X0FA") == std::string::npos &&
                                           f.find("X0FF") == std::string::npos && f.find("XFF") == std::string::npos)
      << f;
  EXPECT_TRUE(sim->Violations().empty());

  // Every byte of main flash and of the erased information segments is erased; nothing else.
  std::vector<uint8_t> mask = sim->ErasedMask(0, sim->MemorySize());
  std::vector<uint8_t> memory = sim->Memory(0, sim->MemorySize());
  for (uint32_t a = 0; a < sim->MemorySize(); ++a) {
    bool expected = sim->IsMainFlash(a) || sim->IsInfoMemory(a);
    ASSERT_EQ(mask[a] != 0, expected) << std::hex << a;
    if (expected) {
      ASSERT_EQ(memory[a], 0xFF) << std::hex << a;
    }
  }
  // One report before every tenth segment, and the end report.
  const ProgressRecorder& p = ProgressRecorder::Instance();
  EXPECT_EQ(p.Count('X', 1), c.progressSteps);
  ASSERT_EQ(p.Count('X', 2), 1u);
  // The end report's total is the flash span in 512-byte units, and calls[1], the report before
  // segment 11, counts 10 done.
  EXPECT_EQ(p.calls.back().total, static_cast<int32_t>((info.flashEnd - info.flashStart) / 512));
  EXPECT_EQ(p.calls.back().done, p.calls.back().total);
  EXPECT_EQ(p.calls[1].done, 10);
}

// Type 7 uses four digits throughout, types 10 and 24 use four digits with 64-byte information
// segments, and the rest use five digits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EraseTest,
    ::testing::Values(EraseCase{7, 117, "X1100", "XF900", {"X1000", "X1080"}, 12},
                      EraseCase{10, 61, "X8000", "XF800", {"X1000", "X1040", "X1080"}, 7},
                      EraseCase{24, 61, "X8000", "XF800", {"X1000", "X1040", "X1080"}, 7},
                      EraseCase{14, 237, "X02100", "X1FE00", {"X01000", "X01040", "X01080"}, 24},
                      EraseCase{15, 237, "X02100", "X1FE00", {"X01000", "X01040", "X01080"}, 24},
                      EraseCase{16, 431, "X05C00", "X3BE00", {"X01800", "X01880", "X01900"}, 44},
                      EraseCase{22, 253, "X08000", "X27E00", {"X01800", "X01880", "X01900"}, 26}));

TEST_F(HostTest, EraseEdgeCases) {
  StartConnected(15);
  // Erasing from 0xF800 sends that segment, then jumps to 0x10000. Segments are those starting
  // below the end, so 0x10400 itself is not erased.
  EXPECT_GT(BSLEraseFlash(host.get(), 0xF800, 0x10400, kAddress20), 0);
  std::vector<std::string> frames = Frames();
  EXPECT_EQ(frames, (std::vector<std::string>{"X0F800", "X10000", "X10200"}));

  ProgressRecorder::Reset();
  // A start inside the skipped range is refused with -11 before any progress report is made.
  EXPECT_EQ(BSLEraseFlash(host.get(), 0xFA00, 0x10400, kAddress20), -11);
  EXPECT_EQ(BSLEraseFlash(host.get(), 0xFFFF, 0x10400, kAddress20), -11);
  EXPECT_TRUE(ProgressRecorder::Instance().calls.empty());
  // A start equal to the end erases nothing and returns 0, but the phase-2 end report is still
  // made.
  EXPECT_EQ(BSLEraseFlash(host.get(), 0x2100, 0x2100, kAddress20), 0);
  ASSERT_EQ(ProgressRecorder::Instance().calls.size(), 1u);
  EXPECT_EQ(ProgressRecorder::Instance().calls[0].phase, 2);
  EXPECT_EQ(BSLEraseINFO(host.get(), 0x1000, 0, 0x40, kAddress20), 0);
  EXPECT_EQ(Frames().size(), 3u) << "nothing sent";
  EXPECT_NE(LogText().find("BSLEraseFlash successful: segment F800 to 10400"), std::string::npos);
}

TEST_F(HostTest, EraseInfoLogsFirstSegment) {
  StartConnected(7);
  EXPECT_GT(BSLEraseINFO(host.get(), 0x1000, 2, 0x80, kAddress16), 0);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"X1000", "X1080"}));
  EXPECT_NE(LogText().find("BSLEraseINFO successful: 2 segments @ 1000 ("), std::string::npos);
}

TEST_F(HostTest, NothingIsErasedForAnImageThatCannotBeUploaded) {
  StartConnected(7);
  // The second section starts at 0x10000, beyond four digits. Each operation checks the image
  // first, so nothing is erased, written or reported.
  SetImage("@011000201@100000403");  // a section above 16 bits on a 16-bit instrument
  EXPECT_EQ(BSLEraseINFO(host.get(), 0x1000, 2, 0x80, kAddress16), -11);
  EXPECT_EQ(BSLEraseFlash(host.get(), 0x1100, 0xF9FF, kAddress16), -11);
  EXPECT_EQ(BSLSendFirmware(host.get(), kAddress16), -11);
  // With retries at 0, the vectors call returns -22 instead.
  host->retries = 0;
  EXPECT_EQ(BSLSendVectors(host.get()), -22);
  EXPECT_TRUE(sim->Frames().empty());
  EXPECT_TRUE(ProgressRecorder::Instance().calls.empty());
}

TEST_F(HostTest, AddressWidths) {
  StartConnected(15);
  // The 16-bit form writes four digits, and the 20-bit form writes five, with a leading zero where
  // needed.
  EXPECT_GT(BSLSendAddress(host.get(), 0x1100, kAddress16), 0);
  EXPECT_GT(BSLSendAddress(host.get(), 0x1100, kAddress20), 0);
  EXPECT_GT(BSLSendAddress(host.get(), 0x1FF00, kAddress20), 0);
  // Cut to four digits these would write elsewhere.
  EXPECT_EQ(BSLSendAddress(host.get(), 0x10000, kAddress16), -11);
  EXPECT_EQ(BSLSendAddress(host.get(), 0x100000, kAddress20), -11);
  // -1 becomes a value beyond five digits and is refused. Refused addresses send nothing, so only
  // three frames appear.
  EXPECT_EQ(BSLSendAddress(host.get(), -1, kAddress20), -11);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"@1100", "@01100", "@1FF00"}));
  EXPECT_NE(LogText().find("BSLSendAddress (01100) successful"), std::string::npos);
  EXPECT_NE(LogText().find("BSLSendAddress (10000) failed with error -11"), std::string::npos);
  host->retries = 0;
  EXPECT_EQ(BSLSendAddress(host.get(), 0x1100, kAddress16), -22);
}

struct RetryCase {
  const char* name;
  std::vector<LoaderFault> faults;
  int result;
  std::vector<std::string> frames;
  std::vector<std::string> replies;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class UploadRetryTest : public HostTest, public ::testing::WithParamInterface<RetryCase> {};

// Two chunks: 512 digits at 0x1100 and 8 at 0x1200, in one section.
TEST_P(UploadRetryTest, RetriesReAddressTheChunk) {
  const RetryCase& c = GetParam();
  StartConnected(7, c.faults);
  ASSERT_GT(BSLEraseFlash(host.get(), 0x1100, 0x1400, kAddress16), 0);
  std::string data;
  for (int i = 0; i < 130; ++i) {
    char w[8];
    snprintf(w, sizeof w, "%04X", 0x1000 + i);
    data += w;
  }
  SetImage("@01100" + data);
  // The erase frames are skipped so only the upload's frames are compared.
  size_t before = sim->Frames().size();
  EXPECT_EQ(BSLSendFirmware(host.get(), kAddress16), c.result);
  std::vector<std::string> frames = Frames(), replies = Replies();
  frames.erase(frames.begin(), frames.begin() + static_cast<long>(before));
  replies.erase(replies.begin(), replies.begin() + static_cast<long>(before));
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(replies, c.replies);
  EXPECT_TRUE(sim->Violations().empty()) << sim->Violations()[0];
  // Words are stored low byte first. Word 0 (0x1000) gives 00 10, word 128 (0x1080) starts at byte
  // 256, word 129 (0x1081) ends at byte 259, and byte 260 lies past the image and is still erased.
  if (c.result > 0) {
    std::vector<uint8_t> flash = sim->Memory(0x1100, 0x1100 + 264);
    EXPECT_EQ(flash[0], 0x00);
    EXPECT_EQ(flash[1], 0x10);
    EXPECT_EQ(flash[256], 0x80);  // word 128: 0x1080
    EXPECT_EQ(flash[259], 0x10);
    EXPECT_EQ(flash[260], 0xFF);
  }
}

const std::string kAck = "+\r", kNo = "-\r";
// After a refused or corrupted write, the chunk's own address is sent again and then the chunk. A
// lost reply is handled the same way. After the third refusal, the address goes out once more and
// the upload ends with -1, while a stall ends it with -21 and no retry.
INSTANTIATE_TEST_SUITE_P(
    Faults, UploadRetryTest,
    ::testing::Values(
        RetryCase{"clean", {}, 2, {"@1100", "W", "W"}, {kAck, kAck, kAck}},
        RetryCase{"refused twice",
                  {{LoaderFault::kRefuse, 'W', 1, 2, -1}},
                  2,
                  {"@1100", "W", "@1100", "W", "@1100", "W", "W"},
                  {kAck, kNo, kAck, kNo, kAck, kAck, kAck}},
        RetryCase{"refused three times",
                  {{LoaderFault::kRefuse, 'W', 1, 3, -1}},
                  -1,
                  {"@1100", "W", "@1100", "W", "@1100", "W", "@1100"},
                  {kAck, kNo, kAck, kNo, kAck, kNo, kAck}},
        RetryCase{"second chunk re-sends its own address",
                  {{LoaderFault::kRefuse, 'W', 2, 1, -1}},
                  2,
                  {"@1100", "W", "W", "@1200", "W"},
                  {kAck, kAck, kNo, kAck, kAck}},
        // Written, but the acknowledgement is lost: the same data again is allowed.
        RetryCase{"reply dropped",
                  {{LoaderFault::kDrop, 'W', 1, 1, -1}},
                  2,
                  {"@1100", "W", "@1100", "W", "W"},
                  {kAck, "", kAck, kAck, kAck}},
        RetryCase{"reply corrupted",
                  {{LoaderFault::kCorrupt, 'W', 2, 1, -1}},
                  2,
                  {"@1100", "W", "W", "@1200", "W"},
                  {kAck, kAck, "*\r", kAck, kAck}},
        RetryCase{"address refused once",
                  {{LoaderFault::kRefuse, '@', 1, 1, -1}},
                  2,
                  {"@1100", "@1100", "W", "W"},
                  {kNo, kAck, kAck, kAck}},
        RetryCase{"loader hangs",
                  {{LoaderFault::kStall, 'W', 2, 1, -1}},
                  -21,
                  {"@1100", "W", "W"},
                  {kAck, kAck, ""}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) {
      // Test parameter names may hold only letters, digits and underscores, so every other
      // character becomes '_'.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Once the first progress report stops the upload, no frame goes out. The end report is still
// made, with done equal to the image length, and the log names -40.
TEST_F(HostTest, ProgressStopBeforeTheFirstFrame) {
  StartConnected(7);
  ProgressRecorder::Reset(0);
  EXPECT_EQ(BSLSendFirmware(host.get(), kAddress16), -40);
  EXPECT_TRUE(sim->Frames().empty());
  const auto& calls = ProgressRecorder::Instance().calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].phase, 1);
  EXPECT_EQ(calls[0].done, 0);
  EXPECT_EQ(calls[1].phase, 2);
  EXPECT_EQ(calls[1].done, static_cast<int32_t>(host->imageLength));
  EXPECT_NE(LogText().find("BSLSendFirmware failed with error -40"), std::string::npos);

  ProgressRecorder::Reset(2);
  EXPECT_EQ(BSLEraseFlash(host.get(), 0x1100, 0xF9FF, kAddress16), -40);
  EXPECT_EQ(sim->Frames().size(), 20u);  // segments 1 to 20, then the report before the 21st stops
  EXPECT_EQ(ProgressRecorder::Instance().Count('X', 2), 1u);
}

TEST_F(HostTest, HandOffAttachAndRelease) {
  LoaderSimConfig config;
  config.start = LoaderState::kWaiting;
  Start(config);
  char buffer[ReceiveBufferSize] = {};
  // With a null buffer, the hand-off is refused with -11 and logged.
  EXPECT_EQ(BSLHandOff(host.get(), 0, nullptr, Port(), kShowProgress, 3), -11);
  EXPECT_NE(LogText().find("BSLHandOff called with some NULL parameters"), std::string::npos);
  // The lender's port: another record holds it.
  HalvSerial lender;
  ASSERT_EQ(HSOpen(&lender, Port(), 9600), 1);
  // The host takes over the lender's open handle instead of opening the port itself.
  EXPECT_EQ(BSLHandOff(host.get(), lender.handle, buffer, Port(), kShowProgress, 0), 1);
  EXPECT_EQ(host->retries, 3u);
  EXPECT_EQ(host->connected, 1);
  EXPECT_EQ(BSLAttach(host.get()), 1);
  EXPECT_EQ(sim->State(), LoaderState::kConnected);
  // Once connected, the loader answers the carriage return with "?\r": already active.
  EXPECT_EQ(BSLAttach(host.get()), 1);
  EXPECT_NE(LogText().find("BSLAttach found the HalvBSL already active"), std::string::npos);
  // Releasing drops the host's hold without closing the port. The later Disconnect has nothing to
  // do and returns 0, and the lender can still write.
  EXPECT_EQ(BSLReleasePort(host.get()), 1);
  EXPECT_EQ(host->connected, 0);
  EXPECT_EQ(BSLDisconnect(host.get()), 0);
  // The port is still the lender's.
  uint32_t written = 0;
  EXPECT_EQ(HSWrite(&lender, "\r", 1, &written), 1);
  HSClose(&lender);
}

// The instrument restarts on the vectors; when their acknowledgement is lost the retries reach
// the new firmware, which refuses them: the upload went in, and is reported as failed.
TEST_F(HostTest, LostVectorAcknowledgement) {
  StartConnected(7, {{LoaderFault::kDrop, 'V', 1, 1, -1}});
  ASSERT_GT(BSLEraseFlash(host.get(), 0x1100, 0x1400, kAddress16), 0);
  SetImage("@011007412");
  ASSERT_GT(BSLSendFirmware(host.get(), kAddress16), 0);
  for (auto& v : host->vectors) v = 0xFFFF;
  host->vectors[15] = 0x1100;
  host->retries = 2;
  EXPECT_EQ(BSLSendVectors(host.get()), -1);
  EXPECT_NE(LogText().find("BSLSendVectors failed with error -1"), std::string::npos);
  EXPECT_EQ(sim->State(), LoaderState::kFirmware);
  EXPECT_EQ(sim->Restarts(), 1);
  EXPECT_EQ(sim->Vectors()[15], 0x1100);
}

}  // namespace
