// The whole loader road over a pseudo-terminal: connect, erase information and main flash,
// upload the image and its vectors, restart. The flash of the simulated instrument must then
// hold exactly what srec_cat (Debian's srecord) reads from the same TI-Text file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/waits.h"
#include "loader/builtin_image.h"
#include "instrument/catalogue.h"
#include "loader_fixture.h"
#include "progress_recorder.h"

using namespace loadertest;
using halvsim::LoaderFault;
using halvsim::LoaderSimConfig;
using halvsim::LoaderState;

namespace {

// The bytes srec_cat reads from a TI-Text file for [from, to), gaps as 0xFF.
std::vector<uint8_t> SrecBytes(const std::string& file, uint32_t from, uint32_t to) {
  const std::string out = TempPath(".bin");
  char cmd[1024];
  snprintf(cmd, sizeof cmd, "'%s' '%s' -ti_txt -crop 0x%X 0x%X -fill 0xFF 0x%X 0x%X -offset -0x%X -o '%s' -binary",
           HALV_SREC_CAT, file.c_str(), from, to, from, to, from, out.c_str());
  if (HALV_SREC_CAT[0] == '\0' || system(cmd) != 0) {
    ADD_FAILURE() << "srec_cat failed (is the package srecord installed?): " << cmd;
    return {};
  }
  std::string bytes = ReadFile(out);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Index of the first difference, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return static_cast<long>(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

// The frames the image must produce: per section one '@' and a 'W' per 512 digits.
std::vector<std::string> UploadFrames(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t j = text.find('@', i + 1);
    if (j == std::string::npos) j = text.size();
    out.push_back("@");
    for (size_t digits = j - i - 6; digits > 0; digits -= std::min<size_t>(digits, 512)) out.push_back("W");
    i = j;
  }
  return out;
}

// The walk reports at every position that is a multiple of 512, passing over section headers.
size_t UploadSteps(const std::string& text) {
  size_t n = 0;
  for (size_t p = 0; p < text.size();) {
    if (p % 512 == 0) ++n;
    p += text[p] == '@' ? 6 : 1;
  }
  return n;
}

class UploadTest : public LoaderFixture {
 protected:
  // The road of the workflow, for the instrument described by the image's type.
  int Upload(const InstrumentInfo& info, int* connectResult = nullptr) {
    int r = BSLConnect(host.get(), Port(), static_cast<int32_t>(info.loaderBaud), kShowProgress, 3);
    if (connectResult) *connectResult = r;
    if (r < 0) return r;
    if ((r = BSLEraseINFO(host.get(), info.infoStart, info.infoCount, info.infoSegmentSize, info.address20)) < 0)
      return r;
    if ((r = BSLEraseFlash(host.get(), info.flashStart, info.flashEnd, info.address20)) < 0) return r;
    if ((r = BSLSendFirmware(host.get(), info.address20)) < 0) return r;
    if ((r = BSLSendVectors(host.get())) < 0) return r;
    return BSLDisconnect(host.get());
  }
  bool WaitRestart(int restarts = 1) {
    for (int i = 0; i < 200 && sim->Restarts() < restarts; ++i) usleep(10000);
    return sim->Restarts() >= restarts;
  }
  // Main flash and vectors as srec_cat reads the file; information memory erased; the loader's
  // area as it was.
  void ExpectFlashIsTheFile(const std::string& file) {
    const halvsim::SimMemoryLayout& l = sim->Layout();
    const uint32_t top = (l.flashEnd | 0x1FF) + 1;
    std::vector<uint8_t> want = SrecBytes(file, l.flashStart, top);
    std::vector<uint8_t> have = sim->Memory(l.flashStart, top);
    ASSERT_EQ(want.size(), have.size());
    // The loader's own area is never in an image and never erased; the vector page holds what
    // the vectors wrote, which srec_cat reads from the file's vector section.
    for (uint32_t a = 0xFA00; a < 0xFFE0; ++a) {
      if (a < l.flashStart || a >= top) continue;
      want[a - l.flashStart] = halvsim::LoaderSim::InitialByte(a);
    }
    long d = FirstDifference(have, want);
    EXPECT_EQ(d, -1) << std::hex << "first difference at 0x" << (l.flashStart + (d < 0 ? 0 : d));
    std::vector<uint8_t> info = sim->Memory(l.infoStart, l.infoStart + l.infoCount * l.infoSegmentSize);
    EXPECT_EQ(FirstDifference(info, std::vector<uint8_t>(info.size(), 0xFF)), -1) << "information memory";
    for (uint32_t a = 0xFA00; a < 0xFFE0; a += 97)
      EXPECT_EQ(sim->Memory(a, a + 1)[0], halvsim::LoaderSim::InitialByte(a)) << std::hex << a;
    std::vector<uint8_t> vectors = SrecBytes(file, 0xFFE0, 0x10000);
    EXPECT_EQ(FirstDifference(sim->Memory(0xFFE0, 0x10000), vectors), -1) << "vector page";
    auto v = sim->Vectors();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v[i], vectors[2 * i] | vectors[2 * i + 1] << 8) << i;
    EXPECT_TRUE(sim->Violations().empty()) << sim->Violations().front();
  }
};

TEST_F(UploadTest, BuiltInImageEndToEnd) {
  LoaderSimConfig config;
  config.versionLine = "QP 1.20";
  Start(config);
  host->progressHook = &ProgressRecorder::Hook;
  ProgressRecorder::Reset();
  InstrumentInfo info{};
  FillInstrumentInfo(host->instrumentType, 999, &info);
  const uint32_t start = HSMilliseconds();
  int connected = 0;
  ASSERT_EQ(Upload(info, &connected), 1);
  EXPECT_EQ(connected, 12);
  ASSERT_TRUE(WaitRestart());
  printf("built-in image: connect, erase, upload and vectors in %u ms\n", HSMilliseconds() - start);

  ExpectFlashIsTheFile(HALV_FIRMWARE_TXT);
  // The order on the line: version, information segments, main flash, the image, the vectors.
  std::vector<std::string> want = {"g"};
  for (uint32_t i = 0; i < info.infoCount; ++i) want.push_back("X");
  for (int i = 0; i < 117; ++i) want.push_back("X");
  for (const auto& f : UploadFrames(host->imageText)) want.push_back(f);
  want.push_back("V");
  std::vector<std::string> letters;
  for (const auto& f : sim->Frames()) {
    letters.push_back(std::string(1, f.letter));
    EXPECT_EQ(f.hostBaud, 9600);
    EXPECT_TRUE(f.checksumOk);
    EXPECT_EQ(f.reply, f.letter == 'g' ? "+12+\r" : "+\r");
  }
  EXPECT_EQ(letters, want);
  EXPECT_EQ(sim->Frames()[1].payload, "1000");
  EXPECT_EQ(sim->Frames()[3].payload, "1100");

  const ProgressRecorder& p = ProgressRecorder::Instance();
  EXPECT_EQ(p.Count('W', 1), UploadSteps(host->imageText));
  EXPECT_EQ(p.Count('W', 2), 1u);
  EXPECT_EQ(p.Count('X', 1), 12u);
  EXPECT_EQ(p.Count('X', 2), 1u);
#if HALV_FIRMWARE_IS_PLACEHOLDER
  EXPECT_EQ(p.Count('W', 1), 229u);
  EXPECT_EQ(std::count(letters.begin(), letters.end(), "W"), 229);
#endif
  const std::string log = LogText();
  EXPECT_NE(log.find("BSLSendFirmware successful"), std::string::npos);
  EXPECT_NE(log.find("BSLSendVectors successful"), std::string::npos);

  // The instrument now runs the new firmware, which names itself from its flash.
  EXPECT_EQ(sim->State(), LoaderState::kFirmware);
#if HALV_FIRMWARE_IS_PLACEHOLDER
  EXPECT_EQ(sim->VersionLine(), "QP 1.26");
#endif
  HalvSerial line;
  ASSERT_EQ(HSOpen(&line, Port(), 9600), 1);
  uint32_t n = 0;
  HSWrite(&line, "get -ver\r", 9, &n);
  EXPECT_EQ(HSWait(&line, 1000, '>'), '>');
  char reply[64] = {};
  HSRead(&line, reply, sizeof reply - 1, &n);
  EXPECT_EQ(std::string(reply, n), "\r" + sim->VersionLine() + "\r>");
  HSClose(&line);
}

TEST_F(UploadTest, RefusedDroppedLateAndCorruptedFramesAreRecovered) {
  Start({}, {{LoaderFault::kRefuse, 'W', 5, 2, -1},
             {LoaderFault::kDrop, 'W', 40, 1, -1},
             {LoaderFault::kStall, 'W', 100, 1, 1200},  // later than the host waits
             {LoaderFault::kCorrupt, 'X', 3, 1, -1},
             {LoaderFault::kRefuse, '@', 2, 1, -1}});
  InstrumentInfo info{};
  FillInstrumentInfo(7, 999, &info);
  EXPECT_EQ(Upload(info), 1);
  ASSERT_TRUE(WaitRestart());
  ExpectFlashIsTheFile(HALV_FIRMWARE_TXT);
  size_t refused = 0, silent = 0;
  for (const auto& f : sim->Frames()) {
    if (f.reply == "-\r") ++refused;
    if (f.reply.empty()) ++silent;
  }
  EXPECT_EQ(refused, 3u);
  EXPECT_EQ(silent, 1u);
  EXPECT_EQ(sim->Frames().back().letter, 'V');
}

TEST_F(UploadTest, CancelFromTheProgressHookStopsTheLine) {
  Start();
  host->progressHook = &ProgressRecorder::Hook;
  ProgressRecorder::Reset(12 + 10);  // 12 erase reports, then the 11th of the upload
  InstrumentInfo info{};
  FillInstrumentInfo(7, 999, &info);
  EXPECT_EQ(Upload(info), -40);
  const size_t sent = peer.HostBytes().size();
  std::vector<std::string> letters;
  for (const auto& f : sim->Frames()) letters.push_back(std::string(1, f.letter));
  EXPECT_EQ(std::count(letters.begin(), letters.end(), "W"), 9);
  EXPECT_EQ(letters.back(), "W");
  EXPECT_EQ(ProgressRecorder::Instance().calls.back().phase, 2);
  EXPECT_NE(LogText().find("BSLSendFirmware failed with error -40"), std::string::npos);
  HSDelay(300);
  EXPECT_EQ(peer.HostBytes().size(), sent) << "nothing further was sent";
  EXPECT_EQ(sim->State(), LoaderState::kConnected);
  EXPECT_EQ(sim->Restarts(), 0);
}

// A 20-bit, 57600-baud type whose loader is still running from an earlier attempt: the boot
// lines at 9600 go unheard, the check finds the loader active, and the road goes on at 57600.
TEST_F(UploadTest, TwentyBitTypeWithActiveLoader) {
  // Sections below and above 64 KB, an odd byte count, lower case and CR LF.
  std::string file;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  const struct {
    uint32_t address, bytes;
    bool lower;
  } sections[] = {{0x2100, 3001, false}, {0x8000, 700, true}, {0x10000, 5000, false}, {0x1F000, 4096, false}};
  for (const auto& s : sections) {
    if (s.address == 0x10000) file += "@FFFE\r\n00 21\r\n";  // srec_cat wants ascending addresses
    char line[32];
    snprintf(line, sizeof line, "@%X\r\n", s.address);
    file += line;
    for (uint32_t i = 0; i < s.bytes; ++i) {
      snprintf(line, sizeof line, s.lower ? "%02x" : "%02X", next());
      file += line;
      file += (i % 16 == 15 || i + 1 == s.bytes) ? "\r\n" : " ";
    }
  }
  file += "q\r\n";
  const std::string path = ::testing::TempDir() + "VS4-2-05.txt";
  ASSERT_TRUE(WriteFile(path, file));
  ASSERT_EQ(BSLLoadTIFile(host.get(), path.c_str()), 1);
  ASSERT_EQ(host->instrumentType, 15);

  LoaderSimConfig config;
  config.type = 15;
  config.start = LoaderState::kConnected;
  config.newVersionLine = "VS4 2.05";
  Start(config);
  InstrumentInfo info{};
  FillInstrumentInfo(host->instrumentType, 999, &info);
  ASSERT_EQ(info.loaderBaud, 57600u);
  int connected = 0;
  ASSERT_EQ(Upload(info, &connected), 1);
  EXPECT_EQ(connected, 12);
  EXPECT_NE(LogText().find("BSLCheck found the HalvBSL already active"), std::string::npos);
  ASSERT_TRUE(WaitRestart());
  ExpectFlashIsTheFile(path);
  EXPECT_EQ(sim->VersionLine(), "VS4 2.05");
  std::vector<std::string> frames = FrameList(sim->Frames());
  // The check's carriage return, the version query, then the first erase.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0], "_");
  EXPECT_EQ(frames[1], "g");
  EXPECT_EQ(frames[2], "X01000");
  EXPECT_NE(std::find(frames.begin(), frames.end(), "@10000"), frames.end());
  EXPECT_NE(std::find(frames.begin(), frames.end(), "@1F000"), frames.end());
  for (const auto& f : sim->Frames()) EXPECT_EQ(f.hostBaud, 57600);
}

}  // namespace
