// Save and restore of an instrument's settings across its firmware update, over a pseudo-
// terminal, checked on the simulated instrument: save, a firmware replacement that leaves the
// factory values, then restore from memory, and in a second run from the settings file alone.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "comm/serial.h"
#include "instrument/instrument_settings.h"
#include "instrument/save_restore.h"
#include "instrument/settings_file.h"
#include "sim/sdi12_sim.h"
#include "tests/instrument/instrument_fixture.h"
#include "tests/support/test_files.h"

namespace {

using testsupport::ReadFile;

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
    path = testsupport::TempPath("road", ".settings.txt");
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
    path = testsupport::TempPath("save_restore", ".settings.txt");
    std::remove(path.c_str());
  }
  void TearDown() override {
    std::remove(path.c_str());
    InstrumentFixture::TearDown();
  }
  std::string path;
  std::unique_ptr<halvsim::SdiSensorSim> sensor;  // in place of sim, for the digital sensor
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
  const size_t before = s.Lines().size();
  ASSERT_EQ(HPSaveInfo(proto.get(), path.c_str()), 1);
  const auto lines = s.Lines();
  ASSERT_GT(lines.size(), before);
  EXPECT_EQ(lines[before], "set -sensor 0");
  EXPECT_EQ(s.CountLines("get -pvuser"), 0u);
  EXPECT_EQ(proto->savedMask & 0x40u, 0u);
  EXPECT_NE(LogText().find("HPSaveInfo received error"), std::string::npos);
}

// The sensor type is not among the settings kept: type 15's save sets it to 0, type 22's leaves
// it; no file holds it, and the restore leaves what the new firmware started with.
TEST_F(SaveRestore, TheSensorTypeIsNotKept) {
  struct Row {
    int type;
    const char* afterSave;
    size_t sets;  // "set -sensor" lines, the save's and the restore's
  };
  const Row rows[] = {{15, "0", 1}, {22, "3", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type);
    auto profile = halvsim::DefaultInstrumentProfile(row.type);
    profile.settings["sensor"] = "3";
    auto& s = Start(profile);
    proto = std::make_unique<Halv_protocol>(log);
    ASSERT_NO_FATAL_FAILURE(Ready());
    ASSERT_EQ(HPSaveInfo(proto.get(), path.c_str()), 1);
    EXPECT_EQ(s.Setting("sensor"), row.afterSave);
    EXPECT_EQ(ReadFile(path).find("sensor"), std::string::npos) << ReadFile(path);
    HPDisconnect(proto.get(), kKeepLoggedIn);

    s.ResetToFactory();  // the new firmware's sensor type: 1
    ASSERT_NO_FATAL_FAILURE(Ready());
    ASSERT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), 1);
    EXPECT_EQ(s.Setting("sensor"), "1");
    EXPECT_EQ(s.CountLines("set -sensor"), row.sets);
    HPDisconnect(proto.get(), kSendLogout);
  }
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

// The instrument's set commands take back no control character (DEL among them): a save holding
// one is refused, the file as it was, and nothing is set in the instrument. Every other byte is
// saved and goes back as it was.
TEST_F(SaveRestore, ValuesTheInstrumentCannotTakeBackAreRefused) {
  struct Row {
    const char* what;
    int type;
    std::function<void(halvsim::InstrumentProfile&)> hold;
    int result;
  };
  using Profile = halvsim::InstrumentProfile;
  const Row rows[] = {
      {"TAB in the serial number", 7, [](Profile& p) { p.settings["sn"] = "QP-01234\tB"; },
       halv::kOutOfRange},
      {"ESC in the sampling text", 7, [](Profile& p) { p.settings["sample"] = "10\x1b[2J60 1"; },
       halv::kOutOfRange},
      {"SOH in the adc text", 7, [](Profile& p) { p.settings["adc"] = "51\x01.23"; },
       halv::kOutOfRange},
      {"unit separator last", 7, [](Profile& p) { p.settings["sn"] = "QP-01234\x1f"; },
       halv::kOutOfRange},
      {"DEL in the serial number", 7, [](Profile& p) { p.settings["sn"] = "QP-\x7f-01234"; },
       halv::kOutOfRange},
      {"TAB in a calibration entry", 14, [](Profile& p) { p.cal[1] = "1\t0.998 0.013"; },
       halv::kOutOfRange},
      {"TAB in an equation record", 15, [](Profile& p) { p.eqn[2] = "a\tx`2"; }, halv::kOutOfRange},
      // The second text of a pair, whose refusal the restore's result would not show.
      {"ESC in the -pv values", 16, [](Profile& p) { p.settings["pv"] = "4 5\x1b 6"; },
       halv::kOutOfRange},
      {"quotes in the serial number", 7, [](Profile& p) { p.settings["sn"] = "QP\"01\"234"; }, 1},
      {"bytes above DEL in the sampling text", 7,
       [](Profile& p) { p.settings["sample"] = "10 \x80\xe9\xff 1"; }, 1},
  };
  const std::string refusal =
      "HPSaveInfo received error -11 trying to save device settings to a temp file";
  size_t refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Profile profile = halvsim::DefaultInstrumentProfile(row.type);
    row.hold(profile);
    auto& s = Start(profile);
    const Held before = HeldBy(s);
    proto = std::make_unique<Halv_protocol>(log);
    ASSERT_NO_FATAL_FAILURE(Ready());
    ASSERT_TRUE(testsupport::WriteFile(path, "old"));
    EXPECT_EQ(HPSaveInfo(proto.get(), path.c_str()), row.result);
    HPDisconnect(proto.get(), kSendLogout);
    if (row.result < 0) {
      EXPECT_EQ(ReadFile(path), "old");
      EXPECT_EQ(testsupport::CountOf(LogText(), refusal), ++refused);
      // The save's own reset of type 15's sensor type aside, nothing was set.
      EXPECT_EQ(s.CountLines("set -") + s.CountLines("reset -"), s.CountLines("set -sensor 0"));
      EXPECT_EQ(HeldBy(s), before);
      continue;
    }
    // Taken: from the file alone, the value goes back as it was.
    s.ResetToFactory();
    proto = std::make_unique<Halv_protocol>(log);
    ASSERT_NO_FATAL_FAILURE(Ready());
    EXPECT_EQ(HPRestoreInfo(proto.get(), path.c_str(), nullptr), 1);
    EXPECT_EQ(HeldBy(s), before);
    HPDisconnect(proto.get(), kSendLogout);
  }
}

// The digital sensor: what its set functions refuse (a control character, '!' that would end
// the command, '|' the adapter's break) is refused by the save, the file as it was.
TEST_F(SaveRestore, SensorValuesItsSetFunctionsRefuseAreRefused) {
  struct Row {
    const char* what;
    std::function<void(halvsim::SdiSensorProfile&)> hold;
    int result;
  };
  using Profile = halvsim::SdiSensorProfile;
  const Row rows[] = {
      {"TAB in the serial number", [](Profile& p) { p.sn = "SN\t0042"; }, halv::kOutOfRange},
      {"'|' in the X4 calibration", [](Profile& p) { p.x4 = "+1.0 +0.5|+2.5 +3.0"; },
       halv::kOutOfRange},
      {"as it comes", [](Profile&) {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Profile profile;
    row.hold(profile);
    peer.Stop();
    sensor = std::make_unique<halvsim::SdiSensorSim>(profile);
    peer.Start(sensor->MakeBehaviour());
    proto = std::make_unique<Halv_protocol>(log);
    ASSERT_EQ(HSOpen(proto->connection, peer.SlavePath().c_str(), 9600), 1);
    proto->connectedType = 10;
    ASSERT_TRUE(testsupport::WriteFile(path, "old"));
    EXPECT_EQ(HPSaveInfo(proto.get(), path.c_str()), row.result);
    if (row.result < 0)
      EXPECT_EQ(ReadFile(path), "old");
    else
      EXPECT_NE(ReadFile(path).find("sn=\"" + profile.sn + "\"\r\n"), std::string::npos);
    proto.reset();
    peer.Stop();
    EXPECT_EQ(sensor->Sn(), profile.sn);
    EXPECT_EQ(sensor->X4(), profile.x4);
  }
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
  EXPECT_TRUE(ReadFile(path).find("type=\"LM\"") != std::string::npos);  // reading never changes it
}

}  // namespace
