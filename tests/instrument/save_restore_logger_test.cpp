// The logger road of the settings across a firmware update, over a pseudo-terminal: save, a
// firmware replacement that puts the logger back to factory values, restore from memory, and
// restore from the settings file alone (a second run that found the logger in its loader).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "instrument/halv_protocol.h"
#include "instrument/save_restore.h"
#include "sim/logger_sim.h"
#include "sim/pty_peer.h"
#include "tests/support/test_files.h"

namespace {

using testsupport::ReadFile;

class LoggerSettingsRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.ok());
    dir_ = folder_.Dir();
    path_ = folder_.Path("Rk70.settings.txt");
    log_ = std::make_unique<HalvLog>((dir_ + "/log.txt").c_str(), kLogTraffic, true);
    sim_ = std::make_unique<halvsim::LoggerSim>(halvsim::FullLoggerProfile());
    for (const auto& [k, v] : halvsim::FullLoggerSettings()) sim_->SetSetting(k, v);
    peer_.Start(sim_->MakeBehaviour());
  }
  void TearDown() override {
    peer_.Stop();
  }
  std::map<std::string, std::string> Held() const {
    std::map<std::string, std::string> held;
    for (const auto& kv : halvsim::FullLoggerSettings())
      if (kv.first != "build") held[kv.first] = sim_->Setting(kv.first);
    held["name"] = sim_->Name();
    return held;
  }
  // What the new firmware holds: nothing of the user's, the serial number aside, and a build of
  // its own (which is not a setting to restore).
  void FactoryReset() {
    for (const auto& kv : halvsim::FullLoggerSettings())
      if (kv.first != "sn") sim_->SetSetting(kv.first, "");
    sim_->SetSetting("build", "B2026.01");
    sim_->SetName("NONAME");
  }
  int Connect(Halv_protocol* p) {
    InstrumentInfo info{};
    const int r = HPConnect(p, peer_.SlavePath().c_str(), kHPBaudIndex9600, kHPCableTries, &info);
    EXPECT_EQ(p->connectedType, 3);
    return r;
  }

  halvsim::PtyPeer peer_;
  std::unique_ptr<halvsim::LoggerSim> sim_;
  std::unique_ptr<HalvLog> log_;
  testsupport::TempFolder folder_{"halv_road_"};
  std::string dir_, path_;
};

TEST_F(LoggerSettingsRoad, SettingsSurviveTheUpdateFromMemoryAndFromTheFile) {
  const auto before = Held();
  ASSERT_EQ(before.at("site"), "Upper Meadow");
  {
    Halv_protocol p(log_.get());
    ASSERT_EQ(Connect(&p), 1);
    ASSERT_EQ(HPSaveInfo(&p, path_.c_str()), 1);
    EXPECT_EQ(p.settingsHeld, 1);
    EXPECT_NE(ReadFile(path_).find("site=\"Upper Meadow\"\r\n"), std::string::npos);
    HPDisconnect(&p, kKeepLoggedIn);

    FactoryReset();
    ASSERT_NE(Held(), before);
    ASSERT_EQ(Connect(&p), 1);
    EXPECT_EQ(HPRestoreInfo(&p, path_.c_str(), nullptr), 1);
    EXPECT_EQ(Held(), before);
    HPDisconnect(&p, kKeepLoggedIn);
  }
  // A second run: the logger waited in its loader, nothing was saved in this run.
  FactoryReset();
  Halv_protocol q(log_.get());
  ASSERT_EQ(Connect(&q), 1);
  ASSERT_EQ(q.settingsHeld, 0);
  EXPECT_EQ(HPRestoreInfo(&q, path_.c_str(), nullptr), 1);
  EXPECT_EQ(Held(), before);
  EXPECT_EQ(q.settingsHeld, 1);
  HPDisconnect(&q, kKeepLoggedIn);
}

// A site text holding a TAB and quotes, as the logger reports it, goes into the file unchanged
// and back into the logger, from memory and from the file.
TEST_F(LoggerSettingsRoad, SiteWithATabAndQuotesIsCarriedAcross) {
  const std::string site = "Upper\tMeadow \"N\"";
  sim_->SetSetting("site", site);
  const auto before = Held();
  {
    Halv_protocol p(log_.get());
    ASSERT_EQ(Connect(&p), 1);
    ASSERT_EQ(HPSaveInfo(&p, path_.c_str()), 1);
    EXPECT_NE(ReadFile(path_).find("site=\"" + site + "\"\r\n"), std::string::npos);
    FactoryReset();
    EXPECT_EQ(HPRestoreInfo(&p, path_.c_str(), nullptr), 1);
    EXPECT_EQ(Held(), before);
    HPDisconnect(&p, kKeepLoggedIn);
  }
  FactoryReset();
  Halv_protocol q(log_.get());
  ASSERT_EQ(Connect(&q), 1);
  EXPECT_EQ(HPRestoreInfo(&q, path_.c_str(), nullptr), 1);
  EXPECT_EQ(sim_->Setting("site"), site);
  EXPECT_EQ(Held(), before);
  HPDisconnect(&q, kKeepLoggedIn);
}

// The logger's set commands carry a TAB back but no other control character (DEL among them): a
// save holding one is refused, the file as it was, nothing set in the logger. A TAB is saved and
// goes back, from memory.
TEST_F(LoggerSettingsRoad, TextsTheLoggerCannotTakeBackAreRefused) {
  struct Row {
    const char* key;
    const char* value;
    int result;
  };
  const Row rows[] = {
      {"site", "Upper\x1bMeadow", halv::kOutOfRange},
      {"site", "Upper Meadow\x7f", halv::kOutOfRange},
      {"host", "data\x01.example.org", halv::kOutOfRange},
      {"apn", "internet\x1f", halv::kOutOfRange},
      {"devid", "DEV\x0bX042", halv::kOutOfRange},
      {"host", "data\t.example.org", 1},
      {"apn", "inter\tnet\t", 1},
  };
  const auto full = halvsim::FullLoggerSettings();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.value);
    sim_->SetSetting(row.key, row.value);
    const auto before = Held();
    const size_t setsBefore = sim_->CountLines("set -");
    ASSERT_TRUE(testsupport::WriteFile(path_, "old"));
    Halv_protocol p(log_.get());
    ASSERT_EQ(Connect(&p), 1);
    EXPECT_EQ(HPSaveInfo(&p, path_.c_str()), row.result);
    if (row.result < 0) {
      EXPECT_EQ(ReadFile(path_), "old");
      EXPECT_EQ(sim_->CountLines("set -"), setsBefore);
    } else {
      EXPECT_NE(ReadFile(path_).find(std::string(row.key) + "=\"" + row.value + "\"\r\n"),
                std::string::npos);
      FactoryReset();
      EXPECT_EQ(HPRestoreInfo(&p, path_.c_str(), nullptr), 1);
    }
    EXPECT_EQ(Held(), before);
    HPDisconnect(&p, kKeepLoggedIn);
    sim_->SetSetting(row.key, full.at(row.key));
  }
}

}  // namespace

namespace {

TEST_F(LoggerSettingsRoad, LoggerWithoutNameIsNotSaved) {
  sim_->SetName("");
  Halv_protocol p(log_.get());
  ASSERT_EQ(Connect(&p), 1);
  p.savedMask = 0x123;
  p.settingsHeld = 1;
  EXPECT_EQ(HPSaveInfo(&p, path_.c_str()), halv::kNoName);
  EXPECT_EQ(p.settingsHeld, 0);
  EXPECT_EQ(p.savedMask, 0u);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

// A setting that cannot be read leaves the others saved, and its line out of the file.
TEST_F(LoggerSettingsRoad, PartialSaveWritesWhatWasRead) {
  halvsim::LineFault f;
  f.kind = halvsim::LineFault::kReject;
  f.command = "get -w";
  f.text = "ERROR";
  sim_->AddFault(f);
  Halv_protocol p(log_.get());
  ASSERT_EQ(Connect(&p), 1);
  EXPECT_EQ(HPSaveInfo(&p, path_.c_str()), 1);
  EXPECT_EQ(p.settingsHeld, 1);
  EXPECT_EQ(p.savedMask & devinfo::kWake, 0u);
  const std::string file = ReadFile(path_);
  EXPECT_EQ(file.find("wake="), std::string::npos);
  EXPECT_NE(file.find("padc=\"1000\"\r\n"), std::string::npos);
}

// The device ID goes with its serial number: neither the old nor a new one is written.
TEST_F(LoggerSettingsRoad, DeviceIdKeepsTheSerialNumber) {
  Halv_protocol p(log_.get());
  ASSERT_EQ(Connect(&p), 1);
  ASSERT_EQ(HPSaveInfo(&p, path_.c_str()), 1);
  ASSERT_NE(p.deviceInfo.validMask & devinfo::kDeviceId, 0u);
  EXPECT_EQ(HPRestoreInfo(&p, path_.c_str(), "NEWSERIAL"), 1);
  EXPECT_EQ(sim_->CountLines("set -sn"), 0u);
  EXPECT_EQ(sim_->Setting("sn"), "SN0012345");
}

// A logger that stops answering mid-save is logged in again and identified anew; an identity of
// another class than the one found at connect fails the save (no restore would take its file).
TEST_F(LoggerSettingsRoad, ReidentifiedAsAnotherClassFailsTheSave) {
  struct Row {
    const char* what;
    const char* reidentifyAs;
    int result;
    const char* typeLine;  // of the file written; null: none written
  };
  const Row rows[] = {
      {"the same class again", "RK70 2.05", 1, "type=\"Rk70\"\r\n"},
      {"no class", "RX70 2.05", halv::kIdentityMismatch, nullptr},
      {"a cut name of another class", "RK7 2.05", halv::kIdentityMismatch, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::remove(path_.c_str());
    peer_.Stop();
    halvsim::LoggerProfile profile = halvsim::FullLoggerProfile();
    profile.reidentifyAs = row.reidentifyAs;
    sim_ = std::make_unique<halvsim::LoggerSim>(profile);
    for (const auto& [k, v] : halvsim::FullLoggerSettings()) sim_->SetSetting(k, v);
    halvsim::LineFault silent;
    silent.kind = halvsim::LineFault::kSilent;
    silent.command = "get -site";
    silent.times = 1;  // one try: the command goes unanswered
    sim_->AddFault(silent);
    peer_.Start(sim_->MakeBehaviour());

    Halv_protocol p(log_.get());
    InstrumentInfo info{};
    ASSERT_EQ(HPConnect(&p, peer_.SlavePath().c_str(), kHPBaudIndex9600, 1, &info), 1);
    EXPECT_EQ(HPSaveInfo(&p, path_.c_str()), row.result);
    EXPECT_EQ(sim_->CountLines("get -ver"), 2u);  // at connect, and after the silence
    if (row.typeLine) {
      EXPECT_NE(ReadFile(path_).find(row.typeLine), std::string::npos) << ReadFile(path_);
    } else {
      EXPECT_NE(access(path_.c_str(), F_OK), 0) << ReadFile(path_);
      EXPECT_EQ(p.settingsHeld, 0);
    }
  }
}

}  // namespace
