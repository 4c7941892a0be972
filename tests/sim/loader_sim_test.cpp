// The simulated loader's own rules, checked with raw frames, so that the host's tests can trust
// what it reports: checksums, the flash rules, protected areas, restart, and its hand-over from
// another command line.
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "build_settings.h"
#include "comm/serial.h"
#include "comm/tav3n_protocol.h"
#include "tests/loader/loader_fixture.h"
#include "tests/support/port_exchange.h"
#include "sim/personalities.h"
#include "sim/script.h"

using namespace loadertest;
using halvsim::LoaderSim;
using halvsim::LoaderSimConfig;
using halvsim::LoaderState;

namespace {

std::string Frame(char letter, const std::string& payload) {
  char buffer[kBSLFrameBufferSize];
  int n = BSLBuildFrame(buffer, sizeof buffer, letter, payload.data(), payload.size());
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Through a connected host: erases a little main flash, writes image (internal form) there and
// sends vectors that start it, so the instrument restarts into that firmware.
void FlashAndRestart(HalvBSLHost* host, const std::string& image) {
  ASSERT_GT(BSLEraseFlash(host, 0x1100, 0x1200, kAddress16), 0);
  host->imageText = image;
  host->imageLength = static_cast<uint32_t>(host->imageText.size());
  ASSERT_GT(BSLSendFirmware(host, kAddress16), 0);
  for (auto& v : host->vectors) v = 0xFFFF;
  host->vectors[15] = 0x1100;
  ASSERT_GT(BSLSendVectors(host), 0);
  BSLDisconnect(host);
}

class LoaderSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()); }
  void TearDown() override {
    HSClose(&line);
    peer.Stop();
  }
  void StartConnected(int type = 7) {
    LoaderSimConfig config;
    config.type = type;
    config.start = LoaderState::kConnected;
    sim = std::make_unique<LoaderSim>(config);
    peer.Start(sim->MakeBehaviour());
    ASSERT_EQ(HSOpen(&line, peer.SlavePath().c_str(), sim->LoaderBaud()), 1);
  }
  // Sends bytes and returns what comes back up to the terminator.
  std::string Ask(const std::string& bytes, char terminator = '\r', uint32_t waitMs = 500) {
    return testsupport::Exchange(&line, bytes, terminator, waitMs);
  }

  // After the vectors: the instrument restarts into its firmware or back into the loader.
  LoaderState AfterRestart() {
    for (int i = 0; i < 200 && sim->State() == LoaderState::kConnected; ++i) usleep(10000);
    return sim->State();
  }

  halvsim::PtyPeer peer;
  std::unique_ptr<LoaderSim> sim;
  HalvSerial line;
};

TEST_F(LoaderSimTest, FramesAndTheFlashRules) {
  StartConnected();
  const struct {
    const char* what;
    std::string send;
    std::string reply;
    std::string first = "";  // a frame sent before, whose acknowledgement is not checked
  } steps[] = {
      {"lone carriage return", "\r", "?\r"},
      {"unknown letter", Frame('Z', "1234"), "?\r"},
      {"bad checksum", "X1000.0148\r", "-\r"},
      {"no checksum", "X1000\r", "-\r"},
      {"data before any address", Frame('W', "0102"), "-\r"},
      {"address", Frame('@', "1100"), "+\r"},
      {"write into flash not erased", Frame('W', "0102"), "-\r"},
      {"erase main segment", Frame('X', "1100"), "+\r"},
      {"address again", Frame('@', "1100"), "+\r"},
      {"write, lower case", Frame('W', "a0b0"), "+\r"},
      {"same data again", Frame('W', "A0B0"), "+\r", Frame('@', "1100")},
      {"a bit set again", Frame('W', "A1B0"), "-\r", Frame('@', "1100")},
      {"partial word", Frame('W', "01"), "-\r", Frame('@', "1102")},
      {"erase in the loader's area", Frame('X', "FA00"), "-\r"},
      {"erase outside flash", Frame('X', "0200"), "-\r"},
      // Its first two bytes are erased main flash, the other two the loader's.
      {"erase the last main segment", Frame('X', "F800"), "+\r"},
      {"write into the loader's area", Frame('W', "0102" "0304"), "-\r", Frame('@', "F9FE")},
      {"erase information segment", Frame('X', "1080"), "+\r"},
      {"write into information memory", Frame('W', "3412"), "+\r", Frame('@', "1080")},
      {"version query", "g.0095\r", "+12+\r"},
      {"version query with a bad checksum", "g.0096\r", "-\r"},
      // Not a frame: the firmware's command line asked, and the loader says it is up.
      {"version query without checksum", "g\r", "+12+\r"},
      {"the firmware's version query", "get -ver\r", "+12+\r"},
      {"a 'g' line with a checksum part is a frame", "get -ver.0000\r", "-\r"},
  };
  for (const auto& s : steps) {
    if (!s.first.empty()) {
      EXPECT_EQ(Ask(s.first), "+\r") << s.what;
    }
    EXPECT_EQ(Ask(s.send), s.reply) << s.what;
  }
  std::vector<uint8_t> m = sim->Memory(0x1100, 0x1102);
  EXPECT_EQ(m[0], 0xB0);
  EXPECT_EQ(m[1], 0xA0);
  EXPECT_EQ(sim->Memory(0x1080, 0x1082), (std::vector<uint8_t>{0x12, 0x34}));
  EXPECT_EQ(sim->Memory(0x1000, 0x1001)[0], LoaderSim::InitialByte(0x1000)) << "only 0x1080 was erased";
  EXPECT_EQ(sim->Memory(0x1300, 0x1301)[0], LoaderSim::InitialByte(0x1300)) << "0x1100 erases 0x1100-0x11FF";
  EXPECT_EQ(sim->Memory(0x11FF, 0x1200)[0], 0xFF);
  EXPECT_EQ(sim->Memory(0xF9FE, 0xFA00), (std::vector<uint8_t>{0xFF, 0xFF})) << "a refused frame writes nothing";
  EXPECT_EQ(sim->Memory(0xFA00, 0xFA01)[0], LoaderSim::InitialByte(0xFA00));
  const std::vector<std::string> violations = sim->Violations();
  EXPECT_EQ(violations.size(), 7u);
  EXPECT_NE(std::find(violations.begin(), violations.end(), "write at 0FA00 outside writable flash"), violations.end());
}

TEST_F(LoaderSimTest, RestartNeedsAResetVectorIntoProgrammedFlash) {
  StartConnected();
  std::string none(64, 'F');
  EXPECT_EQ(Ask(Frame('V', none), '+').substr(0, 1), "+");
  EXPECT_EQ(AfterRestart(), LoaderState::kWaiting);
  EXPECT_EQ(Ask("\r", '$'), "$");
  EXPECT_EQ(Ask("P", '#'), "#");
  // Reset into erased flash: still nothing to run.
  Ask(Frame('X', "1100"));
  EXPECT_EQ(Ask(Frame('V', std::string(60, 'F') + "1100"), '+').substr(0, 1), "+");
  EXPECT_EQ(AfterRestart(), LoaderState::kWaiting);
  Ask("P", '#');
  // The last byte of main flash: its word runs into the loader's area.
  Ask(Frame('X', "F800"));
  Ask(Frame('@', "F9FE"));
  Ask(Frame('W', "4031"));
  EXPECT_EQ(Ask(Frame('V', std::string(60, 'F') + "F9FF"), '+').substr(0, 1), "+");
  EXPECT_EQ(AfterRestart(), LoaderState::kWaiting);
  Ask("P", '#');
  Ask(Frame('@', "1100"));
  Ask(Frame('W', "4031"));
  EXPECT_EQ(Ask(Frame('V', std::string(60, 'F') + "1100"), '+').substr(0, 1), "+");
  EXPECT_EQ(AfterRestart(), LoaderState::kFirmware);
  EXPECT_EQ(sim->Restarts(), 1);
  EXPECT_EQ(Ask("get -ver\r", '>', 500), "\rQP 1.26\r>");
}

// Writing 0xFF programs nothing: it is taken in any flash, erased or not, and in the information
// segment that keeps the factory's data, which takes nothing else; outside flash it is refused.
TEST_F(LoaderSimTest, AnFFByteProgramsNothing) {
  StartConnected(15);  // information memory 3 x 64 at 0x1000, the factory's 0x10C0-0x10FF
  const std::vector<uint8_t> factory = sim->Memory(0x10C0, 0x1100);
  const std::vector<uint8_t> flash = sim->Memory(0x2100, 0x2102);
  const struct {
    const char* what;
    const char* address;
    const char* data;
    const char* reply;
  } steps[] = {
      {"0xFF into the factory's segment", "010C0", "FFFF", "+\r"},
      {"its last word", "010FE", "FFFF", "+\r"},
      {"another byte there", "010C0", "12FF", "-\r"},
      {"0xFF into main flash not erased", "02100", "FFFF", "+\r"},
      {"0xFF into the loader's area", "0FA00", "FFFF", "-\r"},
      {"0xFF outside flash", "01100", "FFFF", "-\r"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Ask(Frame('@', step.address)), "+\r") << step.what;
    EXPECT_EQ(Ask(Frame('W', step.data)), step.reply) << step.what;
  }
  EXPECT_EQ(sim->Memory(0x10C0, 0x1100), factory);
  EXPECT_EQ(sim->Memory(0x2100, 0x2102), flash);
  EXPECT_EQ(sim->Violations(),
            (std::vector<std::string>{"write at 010C1 into the factory's information segment",
                                      "write at 0FA00 outside writable flash",
                                      "write at 01100 outside writable flash"}));
}

// A waiting loader answers what comes at the firmware's 9600 as well as at its own speed; the host
// that connects at its speed then has it alone: nothing at 9600 reaches it any more. The real
// loader host's invocation, whose boot line goes at 9600, starts a waiting loader of every speed.
class WaitingLoaderSpeeds : public ::testing::TestWithParam<int> {};

TEST_P(WaitingLoaderSpeeds, HearsNineSixHundredUntilConnected) {
  LoaderSimConfig config;
  config.type = GetParam();
  config.start = LoaderState::kWaiting;
  LoaderSim sim(config);
  halvsim::PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Start(sim.MakeBehaviour());
  const std::string port = peer.SlavePath();
  const int32_t own = sim.LoaderBaud();
  EXPECT_EQ(own, halvsim::SimLayout(GetParam()).loaderBaud);

  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "\r", '$', 300), "$");
  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "boot " HALVBSL_BOOT_GUARD "\r", '$', 300), "$");
  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "get -ver\r", '$', 300), "$");
  EXPECT_EQ(testsupport::ExchangeOnce(port, own, "\r", '$', 300), "$");
  // A "P" connects it only at its own speed.
  const bool fast = own != 9600;
  if (fast) {
    EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "P", '#', 300), "");
    EXPECT_EQ(sim.State(), LoaderState::kWaiting);
  }

  HalvSerial line;
  ASSERT_EQ(HSOpen(&line, port.c_str(), own), 1);
  EXPECT_EQ(testsupport::Exchange(&line, "P", '#', 300), "#");
  EXPECT_EQ(sim.State(), LoaderState::kConnected);
  if (fast) {
    ASSERT_EQ(HSHostBaud(&line, 9600), 1);
    peer.ClearTranscript();
    EXPECT_EQ(testsupport::Exchange(&line, "\r", '\r', 300), "");
    EXPECT_EQ(testsupport::Exchange(&line, "get -ver\r", '\r', 300), "");
    for (const auto& e : peer.Transcript()) {
      EXPECT_EQ(e.dir, 'H') << e.bytes;
      EXPECT_TRUE(e.wrongSpeed) << e.bytes;
    }
    ASSERT_EQ(HSHostBaud(&line, own), 1);
  }
  EXPECT_EQ(testsupport::Exchange(&line, "\r", '\r', 300), "?\r");
  EXPECT_EQ(testsupport::Exchange(&line, "get -ver\r", '\r', 300), "+12+\r");
  HSClose(&line);
  peer.Stop();

  // Waiting again: the host's invocation starts it with its boot line at 9600 and connects.
  LoaderSim fresh(config);
  peer.Start(fresh.MakeBehaviour());
  HalvBSLHost host(nullptr);
  EXPECT_EQ(BSLConnect(&host, port.c_str(), own, kNoProgress, 1), 12);
  EXPECT_EQ(fresh.State(), LoaderState::kConnected);
  const std::vector<halvsim::LoaderFrame> frames = fresh.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].letter, 'g');
  EXPECT_EQ(frames[0].hostBaud, own);
  BSLDisconnect(&host);
  peer.Stop();
}

// The build's type and two whose loader is faster than their firmware (of 20-bit flash from
// 0x2100 and from 0x8000).
INSTANTIATE_TEST_SUITE_P(Types, WaitingLoaderSpeeds, ::testing::Values(7, 15, 22),
                         [](const auto& info) { return "Type" + std::to_string(info.param); });

// Switched off and on, an instrument comes up in its firmware, or in its waiting loader when its
// flash was erased and no restart followed.
TEST(LoaderSimPower, ErasedFirmwareComesUpInTheWaitingLoader) {
  LoaderSimConfig config;
  config.type = 15;
  LoaderSim sim(config);
  halvsim::PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.SetPowerOnHook([&sim] { sim.PowerOn(); });
  peer.Start(sim.MakeBehaviour());
  const std::string port = peer.SlavePath();
  // Into the loader by the boot line at 9600, connected at 57600; then an erase, or none.
  auto connectAndErase = [&](bool erase) {
    HalvSerial line;
    ASSERT_EQ(HSOpen(&line, port.c_str(), 9600), 1);
    EXPECT_EQ(testsupport::Exchange(&line, "boot " HALVBSL_BOOT_GUARD "\r", 'K', 300).substr(0, 3), "\rOK");
    ASSERT_EQ(HSHostBaud(&line, 57600), 1);
    EXPECT_EQ(testsupport::Exchange(&line, "P", '#', 300), "#");
    if (erase) {
      EXPECT_EQ(testsupport::Exchange(&line, Frame('X', "02100"), '\r', 300), "+\r");
    }
    HSClose(&line);
  };
  ASSERT_NO_FATAL_FAILURE(connectAndErase(false));

  // Off and on before anything was erased: the firmware.
  ASSERT_TRUE(peer.PowerCycle());
  EXPECT_EQ(sim.State(), LoaderState::kFirmware);
  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "get -ver\r", '>', 500), "\rQP 1.26\r>");

  ASSERT_NO_FATAL_FAILURE(connectAndErase(true));
  EXPECT_EQ(testsupport::ExchangeOnce(port, 57600, "\r", '\r', 300), "?\r");  // still connected
  ASSERT_TRUE(peer.PowerCycle());
  EXPECT_EQ(sim.State(), LoaderState::kWaiting);
  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "\r", '$', 300), "$");
  peer.Stop();
}

// Another simulated command line hands the boot line to the loader model.
TEST(LoaderSimHandOver, BootLineFromAnotherCommandLine) {
  halvsim::PtyPeer peer;
  LoaderSim sim;
  std::string restartedAs;
  sim.SetRestartHook([&restartedAs](const std::string& v) { restartedAs = v; });
  std::string ownVersion = "QP 1.20";
  peer.Start(halvsim::CommandLine([&](halvsim::PeerLink& link, const std::string& cmd) {
    if (sim.FirmwareLine(link, cmd)) return true;
    link.Send(cmd == "get -ver" ? "\r" + ownVersion + "\r>" : "\r?\r>");
    return true;
  }));
  HalvBSLHost host(nullptr);
  ASSERT_EQ(BSLConnect(&host, peer.SlavePath().c_str(), 9600, kNoProgress, 3), 12);
  // "QP 1.26" + NUL at 0x1104
  ASSERT_NO_FATAL_FAILURE(
      FlashAndRestart(&host, "@01100" "3140" "0000" "5051" "3120" "322E" "0036"));
  for (int i = 0; i < 200 && sim.Restarts() == 0; ++i) usleep(10000);
  peer.Stop();
  EXPECT_EQ(restartedAs, "QP 1.26");
  EXPECT_EQ(sim.BootLines(), 1);
}

// An instrument left in its connected loader: started there, or by an updater that died in the
// middle of an upload. The host's identification must learn that only the loader answers, and the
// loader road from there must bring the instrument back into its firmware.
struct LeftInLoader {
  const char* name;
  std::vector<std::string> options;  // of the "updatable" personality
  bool uploadBrokenOff;              // a host connected, erased, sent part of the image, and went
};

std::ostream& operator<<(std::ostream& os, const LeftInLoader& row) { return os << row.name; }

class UpdatableLeftInLoader : public ::testing::TestWithParam<LeftInLoader> {};

int Identify(const std::string& port) {
  TAV3N_Protocol conn(nullptr);
  LinkOptions o{};
  o.cableTries = 1;
  if (SetLinkOptions(&conn, &o, kSet) != 1 || HSOpen(&conn, port.c_str(), 9600) != 1) return 0;
  return VerCommand(&conn, kSkipShow);
}

TEST_P(UpdatableLeftInLoader, AnswersAsTheLoaderAndTakesTheLoaderRoad) {
  const LeftInLoader& row = GetParam();
  const halvsim::Personality* p = halvsim::FindPersonality("updatable");
  ASSERT_NE(p, nullptr);
  halvsim::PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  halvsim::Behaviour behaviour = p->make(row.options, peer);
  ASSERT_TRUE(behaviour);
  peer.Start(std::move(behaviour));
  const std::string port = peer.SlavePath();
  // A word to start at 0x1100, then "QP 1.26" and its NUL.
  const std::string image = "@01100" "3140" "0000" "5051" "3120" "322E" "0036";

  if (row.uploadBrokenOff) {
    HalvBSLHost host(nullptr);
    ASSERT_EQ(BSLConnect(&host, port.c_str(), 9600, kNoProgress, 3), 12);
    ASSERT_GT(BSLEraseFlash(&host, 0x1100, 0x1200, kAddress16), 0);
    ASSERT_GT(BSLSendAddress(&host, 0x1100, kAddress16), 0);
    char reply[kBSLReplySize];
    uint32_t ms = 0;
    ASSERT_GT(BSLCommand(&host, 'W', "3140", 4, '\r', reply, &ms), 0);
  }  // the host goes without the vectors

  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "get -ver\r", '\r', 500), "+12+\r");
  EXPECT_EQ(Identify(port), halv::kLoaderActive);

  HalvBSLHost host(nullptr);
  ASSERT_EQ(BSLConnect(&host, port.c_str(), 9600, kNoProgress, 3), 12);
  ASSERT_NO_FATAL_FAILURE(FlashAndRestart(&host, image));
  // The restart takes 100 ms; each identification that finds nothing waits longer than that.
  int found = 0;
  for (int i = 0; i < 5 && found != 1; ++i) found = Identify(port);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "get -ver\r", '>', 500), "\rQP 1.26\r>");
  peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    States, UpdatableLeftInLoader,
    ::testing::Values(LeftInLoader{"StartedActive", {"state=active"}, false},
                      LeftInLoader{"UploadBrokenOff", {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderSimOptions, PersonalityTakesItsOptions) {
  const halvsim::Personality* p = halvsim::FindPersonality("loader");
  ASSERT_NE(p, nullptr);
  halvsim::PtyPeer peer;
  EXPECT_TRUE(p->make({"type=7", "answer=ERROR:2", "state=waiting", "fault=refuse:W:5:2", "fault=stall:*:3:1:1500",
                       "newver=QP 1.27", "erase=20"},
                      peer));
  EXPECT_TRUE(p->make({"answer=?", "guard=ABCD", "fault=drop:V"}, peer));
  EXPECT_FALSE(p->make({"type=25"}, peer));
  EXPECT_FALSE(p->make({"type=15"}, peer));  // its firmware line would still answer as type 7
  EXPECT_FALSE(p->make({"answer=maybe"}, peer));
  EXPECT_FALSE(p->make({"fault=refuse:Q"}, peer));
  EXPECT_FALSE(p->make({"fault=refuse:W:0"}, peer));
  EXPECT_FALSE(p->make({"loud"}, peer));
}

}  // namespace
