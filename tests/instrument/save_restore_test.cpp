// Save and restore of an instrument's settings across its firmware update, over a pseudo-
// terminal, checked on the simulated instrument: save, a firmware replacement that leaves the
// factory values, then restore from memory, and in a second run from the settings file alone.
#include <algorithm>
#include <string>
#include <vector>

#include "instrument/instrument_settings.h"
#include "instrument/save_restore.h"
#include "instrument/settings_file.h"
#include "tests/instrument/instrument_fixture.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// What the user would miss: the settings the type saves, its calibration entries and its
// records (the restore sorts them, so their order is not part of it).
struct Held {
  std::map<std::string, std::string> settings;
  std::vector<std::string> cal, eqn, user;
  bool operator==(const Held&) const = default;
};

Held HeldBy(const halvsim::TypedInstrumentSim& sim) {
  Held h{sim.Settings(), sim.Cal(), sim.Eqn(), sim.User()};
  h.settings.erase("sensor");  // the save itself resets it; not a setting it keeps
  std::sort(h.eqn.begin(), h.eqn.end());
  std::sort(h.user.begin(), h.user.end());
  return h;
}

class InstrumentRoad : public InstrumentFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    path = ::testing::TempDir() + "road_" + std::to_string(GetParam()) + ".settings.txt";
    std::remove(path.c_str());
  }
  void TearDown() override {
    std::remove(path.c_str());
    InstrumentFixture::TearDown();
  }
  std::string path;
};

TEST_P(InstrumentRoad, SettingsSurviveTheUpdate) {
  const int type = GetParam();
  auto& s = StartType(type);
  const Held before = HeldBy(s);

  ASSERT_NO_FATAL_FAILURE(Ready());
  ASSERT_EQ(proto->connectedType, type);
  ASSERT_EQ(HPSaveInfo(proto.get(), path.c_str()), 1);
  EXPECT_EQ(proto->settingsHeld, 1);
  EXPECT_EQ(proto->savedMask, proto->instSettings.settingMask);
  HPDisconnect(proto.get(), kKeepLoggedIn);

  // The new firmware: factory values. Restored from what the save held.
  s.ResetToFactory();
  ASSERT_NE(HeldBy(s), before);
  ASSERT_NO_FATAL_FAILURE(Ready());
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), 1);
  EXPECT_EQ(HeldBy(s), before);
  HPDisconnect(proto.get(), kSendLogout);

  // A second run that found the instrument in its loader: only the file is left.
  s.ResetToFactory();
  proto = std::make_unique<Halv_protocol>(log);
  ASSERT_NO_FATAL_FAILURE(Ready());
  ASSERT_EQ(proto->settingsHeld, 0);
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), 1);
  EXPECT_EQ(HeldBy(s), before);
  EXPECT_EQ(proto->settingsHeld, 1);
  EXPECT_NE(LogText().find("HPRestoreInfo successfully restored device setting"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Types, InstrumentRoad, ::testing::Values(7, 14, 15, 16, 21, 22),
                         [](const auto& info) { return "type" + std::to_string(info.param); });

class SaveRestore : public InstrumentFixture {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    path = ::testing::TempDir() + "save_restore.settings.txt";
    std::remove(path.c_str());
  }
  void TearDown() override {
    std::remove(path.c_str());
    InstrumentFixture::TearDown();
  }
  std::string path;
};

TEST_F(SaveRestore, MasksByTypeAndFirmware) {
  EXPECT_EQ(InstrumentSaveMask(8, 200, 0), 0x7000C12u);
  EXPECT_EQ(InstrumentSaveMask(8, 199, 0), 0x7000400u);
  EXPECT_EQ(InstrumentSaveMask(15, 0, 205), 0x38000842u);
  EXPECT_EQ(InstrumentSaveMask(15, 0, 204), 0x38000802u);
  EXPECT_EQ(InstrumentFileMask(8), 0x7000C12u);
  EXPECT_EQ(InstrumentFileMask(15), 0x38000842u);
  for (int8_t t : {0, 1, 2, 3, 4, 5, 10, 18, 19, 25, -1}) EXPECT_EQ(InstrumentSaveMask(t, 0, 0), 0u);
  EXPECT_EQ(LoggerSaveMask(3), 0x7FFEFFFu);
  EXPECT_EQ(LoggerSaveMask(2), 0x8000077u);
  EXPECT_EQ(LoggerSaveMask(4), 0xD07u);
}

// A type-15 save sends "set -sensor 0" first, even when the instrument refuses it, and saves the
// user values only from firmware 2.05 on.
TEST_F(SaveRestore, Type15ResetsTheSensorTypeFirst) {
  auto profile = halvsim::DefaultInstrumentProfile(15);
  profile.versionLine = "VS4 2.04";
  auto& s = Start(profile);
  s.RefuseSet("sensor");
  ASSERT_NO_FATAL_FAILURE(Ready());
  ASSERT_EQ(HPSaveInfo(proto.get(), path.c_str()), 1);
  const auto lines = s.Lines();
  const auto sensor = std::find(lines.begin(), lines.end(), "set -sensor 0");
  const auto firstGet = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.rfind("get -sn", 0) == 0; });
  ASSERT_NE(sensor, lines.end());
  EXPECT_LT(sensor, firstGet);
  EXPECT_EQ(s.CountLines("get -pvuser"), 0u);
  EXPECT_EQ(proto->savedMask & 0x40u, 0u);
  EXPECT_NE(LogText().find("HPSaveInfo received error"), std::string::npos);
}

TEST_F(SaveRestore, UnsupportedTypeAndMissingFile) {
  StartType(7);
  ASSERT_NO_FATAL_FAILURE(Ready());
  proto->connectedType = 5;
  EXPECT_EQ(HPSaveInfo(proto.get(), path.c_str()), halv::kNotForThisType);
  EXPECT_NE(LogText().find("HPSaveInfo received error -13 trying to collect device settings"),
            std::string::npos);
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), halv::kSettingsFileMissing);
  proto->connectedType = 7;
  const size_t sent = sim->Lines().size();
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), halv::kSettingsFileMissing);
  EXPECT_NE(LogText().find("trying to read device settings from " + path), std::string::npos);
  EXPECT_EQ(sim->Lines().size(), sent);  // nothing reached the instrument
}

// A new serial number: the first 15 characters go; one with a control character goes nowhere.
TEST_F(SaveRestore, NewSerialNumber) {
  auto& s = StartType(7);
  ASSERT_NO_FATAL_FAILURE(Ready());
  ASSERT_EQ(HPSaveInfo(proto.get(), path.c_str()), 1);
  const size_t sent = s.Lines().size();
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), "QP-01234\r\nset -"), halv::kOutOfRange);
  EXPECT_EQ(s.Lines().size(), sent);
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), "ABCDEFGHIJKLMNOPQ"), 1);
  EXPECT_EQ(s.Setting("sn"), "ABCDEFGHIJKLMNO");
}

// A save whose file cannot be written keeps the settings held, so the restore of this run works.
TEST_F(SaveRestore, FailedFileWriteKeepsTheSettingsHeld) {
  auto& s = StartType(7);
  const auto before = s.Settings();
  ASSERT_NO_FATAL_FAILURE(Ready());
  const std::string bad = ::testing::TempDir() + "no/such/folder/x.settings.txt";
  EXPECT_LT(HPSaveInfo(proto.get(), bad.c_str()), 0);
  EXPECT_EQ(proto->settingsHeld, 1);
  s.ResetToFactory();
  EXPECT_EQ(HPRestoreInfo(proto.get(), bad.c_str(), nullptr), 1);
  EXPECT_EQ(s.Settings(), before);
}

// A file that says another instrument type restores nothing.
TEST_F(SaveRestore, FileOfAnotherTypeRestoresNothing) {
  auto& s = StartType(7);
  ASSERT_NO_FATAL_FAILURE(Ready());
  std::ofstream(path, std::ios::binary)
      << "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\ntype=\"LM\"\r\n"
         "sn=\"X\"\r\ncontr=\"1\"\r\n";
  const size_t sent = s.Lines().size();
  EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), halv::kUnexpectedReply);
  EXPECT_EQ(s.Lines().size(), sent);
  EXPECT_EQ(proto->settingsHeld, 0);
  EXPECT_TRUE(ReadAll(path).find("type=\"LM\"") != std::string::npos);  // reading never changes it
}

}  // namespace
