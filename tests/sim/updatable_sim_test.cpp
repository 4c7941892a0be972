// The updatable instrument and logger through a flash, as halvsim builds them: the firmware the
// restart brings up reports the identification found in the flash (or newver=), also after a
// power cycle, and so does the loader; and the loader's newanswer= for new firmware that refuses
// the boot line.
#include <unistd.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "loader/bsl_host.h"
#include "sim/loader_sim.h"
#include "sim/sim_image.h"
#include "sim/updatable_instrument.h"
#include "tests/support/port_exchange.h"

namespace {

using halvsim::LoaderSim;
using halvsim::LoaderState;
using halvsim::SimImageText;

// "updatable" with its options, as halvsim makes it, or for type 3 the updatable logger.
class Device {
 public:
  Device(int type, std::vector<std::string> options) {
    halvsim::LoaderSimConfig loader;
    if (type == 3) {
      ok_ = LoaderSim::ParseOptions(options, &loader, &faults_);
      logger_ = std::make_unique<halvsim::UpdatableLogger>(halvsim::FullLoggerProfile(), loader);
      for (const auto& f : faults_) logger_->Loader().AddFault(f);
      return;
    }
    options.push_back("type=" + std::to_string(type));
    halvsim::InstrumentProfile profile;
    std::vector<std::string> typed;
    ok_ =
        halvsim::UpdatableInstrument::ParseOptions(options, &profile, &loader, &typed, &faults_) &&
        typed.empty();
    instrument_ = std::make_unique<halvsim::UpdatableInstrument>(profile, loader);
    for (const auto& f : faults_) instrument_->Loader().AddFault(f);
  }
  bool ok() const { return ok_; }
  LoaderSim& Loader() { return logger_ ? logger_->Loader() : instrument_->Loader(); }
  halvsim::TypedInstrumentSim& Instrument() { return instrument_->Instrument(); }
  halvsim::Behaviour MakeBehaviour() {
    return logger_ ? logger_->MakeBehaviour() : instrument_->MakeBehaviour();
  }

 private:
  bool ok_ = false;
  std::vector<halvsim::LoaderFault> faults_;
  std::unique_ptr<halvsim::UpdatableInstrument> instrument_;
  std::unique_ptr<halvsim::UpdatableLogger> logger_;
};

class UpdatableSim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()); }
  void TearDown() override { peer.Stop(); }

  void Start(int type, std::vector<std::string> options) {
    type_ = type;
    // The restart at once: the tests wait for it, not for a time.
    options.push_back("restart=0");
    device = std::make_unique<Device>(type, options);
    ASSERT_TRUE(device->ok());
    peer.SetPowerOnHook([this] { device->Loader().PowerOn(); });
    peer.Start(device->MakeBehaviour());
  }
  std::string Port() const { return peer.SlavePath(); }

  // The firmware's answer to a boot line at 9600: compared as far as expected goes (an "OK" is
  // followed by the loader, which says nothing more until it is woken).
  std::string Boot(const std::string& expected) {
    const char terminator = expected.empty() ? '>' : expected.back();
    const std::string reply = testsupport::ExchangeOnce(
        Port(), 9600, "boot " HALVBSL_BOOT_GUARD "\r", terminator, expected.empty() ? 200 : 500);
    return expected.empty() ? reply : reply.substr(0, expected.size());
  }
  std::string Version() { return testsupport::ExchangeOnce(Port(), 9600, "get -ver\r", '>', 500); }

  // The firmware takes a boot line, a host connects to its loader at the loader's speed, erases
  // the flash the TI-Text image writes, uploads it and sends its vectors; then the instrument
  // restarts into the new firmware. An empty tiText keeps the built-in image.
  void Flash(const std::string& tiText) {
    const halvsim::SimMemoryLayout& layout = halvsim::SimLayout(type_);
    const int restarts = device->Loader().Restarts();
    HalvBSLHost host(nullptr);
    ASSERT_EQ(host.constructionStatus, 0);
    if (!tiText.empty()) {
      ASSERT_EQ(TITextToImage(tiText.c_str(), tiText.size(), &host), 1);
    }
    ASSERT_EQ(HSOpen(&host, Port().c_str(), 9600), 1);
    ASSERT_EQ(testsupport::Exchange(&host, "boot " HALVBSL_BOOT_GUARD "\r", 'K', 500).substr(0, 3),
              "\rOK");
    ASSERT_GE(HSHostBaud(&host, layout.loaderBaud), 0);
    ASSERT_EQ(testsupport::Exchange(&host, "P", '#', 500), "#");
    host.connected = 1;
    host.retries = 1;
    size_t position = 0;
    uint32_t address = 0, bytes = 0;
    while (ImageNextSection(&host, &position, &address, &bytes) > 0)
      ASSERT_GT(BSLEraseFlash(&host, address, address + bytes, layout.address20), 0);
    ASSERT_GT(BSLSendFirmware(&host, layout.address20), 0);
    ASSERT_GT(BSLSendVectors(&host), 0);
    BSLDisconnect(&host);
    for (int i = 0; i < 100 && device->Loader().Restarts() == restarts; ++i) usleep(10000);
    ASSERT_EQ(device->Loader().Restarts(), restarts + 1);
    ASSERT_EQ(device->Loader().State(), LoaderState::kFirmware);
    EXPECT_TRUE(device->Loader().Violations().empty()) << device->Loader().Violations().front();
  }

  halvsim::PtyPeer peer;
  std::unique_ptr<Device> device;
  int type_ = 7;
};

struct FlashRow {
  const char* name;
  int type;  // 3: the updatable logger
  std::vector<std::string> options;
  std::string image;  // TI-Text
  const char* before;
  const char* after;  // the new firmware's identification
};
std::ostream& operator<<(std::ostream& os, const FlashRow& r) { return os << r.name; }

class NewFirmware : public UpdatableSim, public ::testing::WithParamInterface<FlashRow> {};

TEST_P(NewFirmware, ReportsTheVersionItWasFlashedWith) {
  const FlashRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(row.type, row.options));
  EXPECT_EQ(Version(), std::string("\r") + row.before + "\r>");
  EXPECT_EQ(device->Loader().VersionLine(), row.before);

  ASSERT_NO_FATAL_FAILURE(Flash(row.image));
  const std::string after = std::string("\r") + row.after + "\r>";
  EXPECT_EQ(Version(), after);
  EXPECT_EQ(device->Loader().VersionLine(), row.after);

  ASSERT_TRUE(peer.PowerCycle());
  EXPECT_EQ(device->Loader().State(), LoaderState::kFirmware);
  EXPECT_EQ(Version(), after);
  EXPECT_EQ(device->Loader().VersionLine(), row.after);
}

// An image whose flash holds no identification: a reset handler at 0x1100, the vector to it.
const char* const kNoIdentification = "@1100\n31 40 00 0A B2 40 80 5A\n@FFFE\n00 11\nq\n";

INSTANTIATE_TEST_SUITE_P(
    EveryUpdatableType, NewFirmware,
    ::testing::Values(
        FlashRow{"Type7", 7, {}, SimImageText(7, 131), "QP 1.26", "QP 1.31"},
        FlashRow{"Type14", 14, {}, SimImageText(14, 112), "ZR 1.05", "ZR 1.12"},
        FlashRow{"Type15", 15, {}, SimImageText(15, 206), "VS4 2.05", "VS4 2.06"},
        FlashRow{"Type16", 16, {}, SimImageText(16, 120), "MSX 1.10", "MSX 1.20"},
        // An older version is taken as well.
        FlashRow{"Type21", 21, {}, SimImageText(21, 101), "PLINVET 1.02", "PLINVET 1.01"},
        FlashRow{"Type22", 22, {}, SimImageText(22, 104), "VS4QLS 1.00", "VS4QLS 1.04"},
        FlashRow{"GivenVersion", 7, {"ver=QP 1.20"}, SimImageText(7, 127), "QP 1.20", "QP 1.27"},
        FlashRow{
            "NoIdentification", 7, {"newver=QP 1.40"}, kNoIdentification, "QP 1.26", "QP 1.40"},
        FlashRow{"Logger", 3, {}, SimImageText(3, 210), "RK70 2.05", "RK70 2.10"}),
    [](const auto& info) { return std::string(info.param.name); });

// The new firmware starts with the factory settings: a Vesmira 4's sensor type, which type 15's
// save sets to 0 and no restore writes, is 1 again.
class FactorySettings : public UpdatableSim, public ::testing::WithParamInterface<int> {};

TEST_P(FactorySettings, AfterTheFlash) {
  const int type = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(type, {}));
  halvsim::TypedInstrumentSim& instrument = device->Instrument();
  instrument.SetSetting("sensor", "0");
  ASSERT_NO_FATAL_FAILURE(Flash(SimImageText(type, halvsim::SimImageDefaultVersion(type))));
  EXPECT_EQ(instrument.Setting("sensor"), "1");
  EXPECT_EQ(instrument.Settings(), halvsim::DefaultInstrumentProfile(type).factory);
}

INSTANTIATE_TEST_SUITE_P(Vesmira4, FactorySettings, ::testing::Values(15, 22),
                         [](const auto& info) { return "type" + std::to_string(info.param); });

// fault=stall:W:N counts the W frames: the upload of the built-in image (type 7) and of halvsim's
// image of each type has this many, so a stall at frame N reaches only uploads at least that long.
struct UploadRow {
  const char* name;
  int type;
  bool builtIn;
  int wFrames;
};
std::ostream& operator<<(std::ostream& os, const UploadRow& r) { return os << r.name; }

class UploadFrames : public UpdatableSim, public ::testing::WithParamInterface<UploadRow> {
 protected:
  std::mutex mutex;
  std::vector<int> met;  // the frame numbers of the faults met, -1 for a frame other than W
};

TEST_P(UploadFrames, AsTheStallCountsThem) {
  const UploadRow& row = GetParam();
  // Stalls of no time at the last W frame and one past it: the upload meets the first alone.
  const std::string last = std::to_string(row.wFrames), after = std::to_string(row.wFrames + 1);
  ASSERT_NO_FATAL_FAILURE(
      Start(row.type, {"fault=stall:W:" + last + ":1:0", "fault=stall:W:" + after + ":1:0"}));
  device->Loader().SetFaultHook([this](const halvsim::LoaderFault&, char letter, int nth) {
    std::lock_guard<std::mutex> lock(mutex);
    met.push_back(letter == 'W' ? nth : -1);
  });
  ASSERT_NO_FATAL_FAILURE(
      Flash(row.builtIn ? "" : SimImageText(row.type, halvsim::SimImageDefaultVersion(row.type))));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(met, std::vector<int>{row.wFrames});
  EXPECT_GE(row.wFrames, 10) << "fault=stall:W:10 would not stall this upload";
}

INSTANTIATE_TEST_SUITE_P(
    EveryUpdatableType, UploadFrames,
    ::testing::Values(UploadRow{"BuiltIn", 7, true, 229}, UploadRow{"Type7", 7, false, 17},
                      UploadRow{"Type14", 14, false, 17}, UploadRow{"Type15", 15, false, 17},
                      UploadRow{"Type16", 16, false, 17}, UploadRow{"Type21", 21, false, 17},
                      UploadRow{"Type22", 22, false, 17}),
    [](const auto& info) { return std::string(info.param.name); });

// newanswer=: the loader works for the flash, the firmware it brings up answers the boot line as
// told, and an "ERROR:N" counts its refusals from the restart.
struct NewAnswerRow {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> before;  // the old firmware's answers before the flash's "OK"
  std::vector<std::string> after;   // the new firmware's answers
};
std::ostream& operator<<(std::ostream& os, const NewAnswerRow& r) { return os << r.name; }

class NewBootAnswer : public UpdatableSim, public ::testing::WithParamInterface<NewAnswerRow> {};

TEST_P(NewBootAnswer, AppliesFromTheRestartOn) {
  const NewAnswerRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(15, row.options));
  for (const auto& answer : row.before) EXPECT_EQ(Boot(answer), answer);
  ASSERT_NO_FATAL_FAILURE(Flash(SimImageText(15, 206)));
  for (const auto& answer : row.after) EXPECT_EQ(Boot(answer), answer);
}

const std::string kOK = "\rOK", kError = "\rERROR\r>", kMissing = "\rHalvBSL MISSING\r>";
INSTANTIATE_TEST_SUITE_P(
    Answers, NewBootAnswer,
    ::testing::Values(
        NewAnswerRow{"Missing", {"newanswer=MISSING"}, {}, {kMissing, kMissing}},
        NewAnswerRow{"Question", {"newanswer=?"}, {}, {"\r?\r>"}},
        NewAnswerRow{"Silent", {"newanswer=silent"}, {}, {""}},
        NewAnswerRow{"ErrorAll", {"newanswer=ERROR"}, {}, {kError, kError, kError}},
        // The old firmware's refusal does not count against the new firmware's two.
        NewAnswerRow{"ErrorCountedAfresh",
                     {"answer=ERROR:1", "newanswer=ERROR:2"},
                     {kError},
                     {kError, kError, kOK}},
        // The old firmware refuses its first two boot lines; the new one takes the first.
        NewAnswerRow{"NewTakesIt", {"answer=ERROR:2", "newanswer=OK"}, {kError, kError}, {kOK}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewBootAnswerOption, ParsedLikeAnswer) {
  halvsim::LoaderSimConfig c;
  std::vector<halvsim::LoaderFault> faults;
  ASSERT_TRUE(LoaderSim::ParseOptions({"newanswer=ERROR:3"}, &c, &faults));
  ASSERT_TRUE(c.newBootAnswer.has_value());
  EXPECT_EQ(c.newBootAnswer->answer, halvsim::BootAnswer::kError);
  EXPECT_EQ(c.newBootAnswer->errorTimes, 3);
  EXPECT_EQ(c.bootAnswer, halvsim::BootAnswer::kOK) << "the running firmware's stays";
  for (const char* bad : {"newanswer=maybe", "newanswer=ERROR:-1", "newanswer=OK:2", "newanswer="})
    EXPECT_FALSE(LoaderSim::ParseOptions({bad}, &c, &faults)) << bad;
}

}  // namespace
