// The settings transfer against the simulated logger over a pseudo-terminal: what the logger
// holds afterwards, the order on the wire, a new login after a lost answer, partial failures.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/device/logger_fixture.h"

using halvsim::LineFault;
using halvsim::LoggerProfile;
using halvsim::LoggerSim;
using namespace devinfo;

namespace {

// Adds a login through ConnectDevice to the shared logger setup, plus a view of the wire after
// that login.
class LoggerSettings : public LoggerFixture {
 protected:
  // A full logger, logged in over the cable.
  LoggerSim& Connect(uint32_t tries = 1, LoggerProfile profile = {}, int8_t baudIndex = 2) {
    // Every setting is loaded before the login, so a run reads back known values.
    auto& logger = StartLogger(profile);
    for (const auto& [k, v] : halvsim::FullLoggerSettings()) logger.SetSetting(k, v);
    // The tries are set before the request is built and the login made.
    SetTries(tries);
    // Baud index 2 by default; the lost-answer test passes 6, which it checks as a host speed of
    // 115200.
    request = CableRequest(baudIndex);
    EXPECT_EQ(ConnectDevice(conn.get(), &request), 1);
    return logger;
  }
  // The lines the logger took since the login.
  std::vector<std::string> LinesAfter(size_t skip) const {
    auto all = sim->Lines();
    // skip is a line count taken before a run, so it must not exceed the current count.
    return std::vector<std::string>(all.begin() + static_cast<long>(skip), all.end());
  }
  ConnectParams request{};
};

TEST_F(LoggerSettings, FullGetThenSetReachesTheLogger) {
  auto& logger = Connect();
  const size_t loginLines = logger.Lines().size();

  // Starting from an empty block, a get of every setting leaves the mask as asked and marks all of
  // the settings valid.
  DeviceInfo block{};
  uint32_t mask = kAllSettings;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), 1);
  EXPECT_EQ(mask, kAllSettings);
  EXPECT_EQ(block.validMask & kAllSettings, kAllSettings);
  // The fixed order: identity known from the login, the trait before the radio and the modem.
  const std::vector<std::string> order = {
      "get -i",       "get -devid", "get -report", "get -depth", "get -lat",  "get -long",
      "get -tz",      "get -site",  "get -sn",     "get -w",     "get -padc", "get -ports",
      "get -trait",   "get -r",     "get -rver",   "get -rch",   "get -rsch", "get -data",
      "get -build",   "get -adc30", "get -adc15",  "get -apn",   "get -user", "get -passwd",
      "get -authkey", "get -host",  "get -ipport"};
  EXPECT_EQ(LinesAfter(loginLines), order);
  EXPECT_STREQ(block.name, "LOGGER1");
  EXPECT_STREQ(block.site, "Upper Meadow");
  EXPECT_DOUBLE_EQ(block.lon, -122.54321);
  EXPECT_EQ(block.timezone, -32);
  EXPECT_EQ(block.trait, 0x4009u);
  EXPECT_EQ(block.rch, 3);
  EXPECT_EQ(block.rsch, 0x7FFF);
  EXPECT_STREQ(block.rver, "1A2B");
  EXPECT_EQ(block.adc15Offsets[4], 25);
  EXPECT_STREQ(block.authkey, "0123456789ABCDEF0123456789abcdef");

  // Every value changed, then written back.
  SetDeviceText(block.name, "NEWNAME");
  SetDeviceText(block.deviceid, "DEV00777");
  block.report = 2;
  const uint8_t depth[5] = {9, 8, 7, 6, 5}, ports[5] = {4, 4, 0, 1, 2};
  memcpy(block.depth, depth, 5);
  memcpy(block.ports, ports, 5);
  block.lat = 12.345678;
  block.lon = -0.5;
  block.timezone = 4;
  SetDeviceText(block.site, "Lower Field");
  SetDeviceText(block.sn, "SN0099999");
  block.wake = 900;
  block.padc = 2000;
  block.rmode = 2;
  block.rch = 5;
  block.rsch = 0x1234;
  block.data = 9;
  SetDeviceText(block.HalvBuild, "B2025.01");
  for (int i = 0; i < 5; ++i) {
    block.adc30Slopes[i] = static_cast<uint8_t>(30 + i);
    block.adc30Offsets[i] = static_cast<uint8_t>(40 + i);
    block.adc15Slopes[i] = 200;
    block.adc15Offsets[i] = 100;
  }
  SetDeviceText(block.apn, "m2m.example");
  SetDeviceText(block.user, "fielduser");
  SetDeviceText(block.passwd, "New-Pa55word");
  SetDeviceText(block.authkey, "FFEEDDCCBBAA99887766554433221100");
  SetDeviceText(block.host, "upload.example.net");
  block.ipport = 6001;
  // TearDown also checks that the new password and key never reach the log.
  extraSecrets = {"New-Pa55word", "FFEEDDCCBBAA99887766554433221100"};

  mask = kAllSettings;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kSet), 1);
  // The identity is not written, and the radio version has no set.
  EXPECT_EQ(mask, kAllSettings & ~kVersion & ~kRver);

  EXPECT_EQ(logger.Name(), "NEWNAME");
  // Latitude and longitude go out signed with five decimals, so 12.345678 becomes "+12.34568".
  // Each calibration line interleaves slope and offset and ends in their byte sum modulo 256. For
  // adc30, 30+31+32+33+34 plus 40+41+42+43+44 is 370, giving 114; for adc15, five 200s and five
  // 100s make 1500, giving 220.
  const std::vector<std::pair<std::string, std::string>> held = {
      {"devid", "DEV00777"},
      {"report", "2"},
      {"depth", "9 8 7 6 5"},
      {"lat", "+12.34568"},
      {"long", "-0.50000"},
      {"tz", "4"},
      {"site", "Lower Field"},
      {"sn", "SN0099999"},
      {"w", "900"},
      {"padc", "2000"},
      {"ports", "4 4 0 1 2"},
      {"trait", "246"},
      {"r", "2"},
      {"data", "9"},
      {"build", "B2025.01"},
      {"adc30", "30 40 31 41 32 42 33 43 34 44 114"},
      {"adc15", "200 100 200 100 200 100 200 100 200 100 220"},
      {"apn", "m2m.example"},
      {"user", "fielduser"},
      {"passwd", "New-Pa55word"},
      {"authkey", "FFEEDDCCBBAA99887766554433221100"},
      {"host", "upload.example.net"},
      {"ipport", "6001"},
  };
  for (const auto& [key, value] : held) EXPECT_EQ(logger.Setting(key), value) << key;
  // The channel and system id land in the simulated radio, not in its settings.
  EXPECT_EQ(logger.Radio().channel, 5);
  EXPECT_EQ(logger.Radio().systemId, 0x1234);
}

// The logger resets mid-run and falls back to 9600 baud: the lost answer makes the run log in
// again (back to the requested speed) and ask again.
TEST_F(LoggerSettings, LostAnswerLogsInAgainAndGoesOn) {
  LoggerProfile p;
  // The reset after "get -devid" loses that answer. The run then logs in again with "get -ver" and
  // "set -baud 4" and sends "get -devid" once more.
  p.resetSpeedAfter = "get -devid";
  auto& logger = Connect(1, p, 6);
  ASSERT_EQ(conn->hostBaud, 115200);
  const size_t loginLines = logger.Lines().size();
  DeviceInfo block{};
  uint32_t mask = kName | kDeviceId | kSite;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), 1);
  // kVersion comes back beside the asked items although it was not requested.
  EXPECT_EQ(mask, kVersion | kName | kDeviceId | kSite);
  EXPECT_STREQ(block.deviceid, "DEV00042");
  EXPECT_EQ(LinesAfter(loginLines),
            (std::vector<std::string>{"get -i", "get -devid", "get -ver", "set -baud 4",
                                      "get -devid", "get -site"}));
  EXPECT_EQ(conn->hostBaud, 115200);
  EXPECT_NE(LogText().find("******: DeviceSettings re-connected to device"), std::string::npos)
      << LogText();
}

// A logger that goes silent at the first item ends the run with -21. Only kVersion comes back, and
// "get -host" is never sent.
TEST_F(LoggerSettings, DeviceGoneSilentEndsTheRun) {
  auto& logger = Connect();
  logger.AddFault(Fault(LineFault::kSilent, ""));
  DeviceInfo block{};
  uint32_t mask = kSite | kHost;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), -21);
  EXPECT_EQ(mask, kVersion);
  EXPECT_EQ(logger.CountLines("get -site"), 1u);
  EXPECT_EQ(logger.CountLines("get -host"), 0u);
}

// Two rejected sets make the run return -35 while the other items still go through. The mask keeps
// only the items that took, and each rejection is logged with -12, whether the reply is the
// default one or "ERROR".
TEST_F(LoggerSettings, PartialFailureNamesTheFailedItems) {
  auto& logger = Connect();
  logger.AddFault(Fault(LineFault::kReject, "set -site"));
  logger.AddFault(Fault(LineFault::kReject, "set -host", -1, "ERROR"));
  DeviceInfo block = conn->deviceInfo;
  block.trait = 0x4009;
  SetDeviceText(block.site, "Ridge");
  SetDeviceText(block.host, "h.example");
  block.wake = 120;
  uint32_t mask = kSite | kHost | kWake | kDeviceId;
  SetDeviceText(block.deviceid, "D1");
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kSet), -35);
  EXPECT_EQ(mask, kWake | kDeviceId);
  EXPECT_EQ(logger.Setting("w"), "120");
  const std::string log = LogText();
  EXPECT_NE(log.find("SiteCommand failed with error -12"), std::string::npos);
  EXPECT_NE(log.find("HostCommand failed with error -12"), std::string::npos);
}

// None of these rows sends a line. A set of the identity, or of bits that name no setting, fails
// with -1 and a cleared mask, while a get of the same bits just reports kVersion.
TEST_F(LoggerSettings, MasksWithoutSettings) {
  auto& logger = Connect();
  const size_t loginLines = logger.Lines().size();
  struct Case {
    const char* what;
    uint32_t mask;
    int set;
    int result;
    uint32_t done;
  } cases[] = {
      {"empty get on an identified logger", 0, kGet, 1, kVersion},
      {"set of the identity", kVersion, kSet, -1, 0},
      {"set of bits that name no setting", 0xF0000000u, kSet, -1, 0},
      {"get of bits that name no setting", 0xF0000000u, kGet, 1, kVersion},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    DeviceInfo block = conn->deviceInfo;
    uint32_t mask = k.mask;
    EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, k.set), k.result);
    EXPECT_EQ(mask, k.done);
  }
  EXPECT_EQ(logger.Lines().size(), loginLines);
  // Unidentified: one version query.
  conn->deviceInfo.firmwareNumber = 0;
  DeviceInfo block{};
  uint32_t mask = 0;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), 1);
  EXPECT_EQ(mask, kVersion);
  EXPECT_EQ(LinesAfter(loginLines), std::vector<std::string>{"get -ver"});
  // A null block gives -10, and the direction 2 gives -11.
  EXPECT_EQ(DeviceSettings(conn.get(), nullptr, &mask, kGet), -10);
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, 2), -11);
}

// The restore passes the block's own valid mask as the mask.
TEST_F(LoggerSettings, MaskMayBeTheBlocksValidMask) {
  // The mask pointer is the block's own validMask, so the outcome overwrites it: the rejected
  // timezone bit is cleared and kWake stays.
  auto& logger = Connect();
  DeviceInfo block = conn->deviceInfo;
  block.wake = 30;
  block.validMask = kWake | kTimezone;
  block.timezone = 8;
  logger.AddFault(Fault(LineFault::kReject, "set -tz"));
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &block.validMask, kSet), -35);
  EXPECT_EQ(block.validMask, kWake);
}

TEST_F(LoggerSettings, StopsAndFailuresOfSingleRows) {
  LoggerProfile p;
  p.name = "";
  // An empty name stops the run at "get -i" with -36, before the site is asked.
  auto& logger = Connect(1, p);
  const size_t loginLines = logger.Lines().size();
  DeviceInfo block{};
  uint32_t mask = kName | kSite;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), -36);
  EXPECT_EQ(mask, kVersion);
  EXPECT_EQ(LinesAfter(loginLines), std::vector<std::string>{"get -i"});

  // A trait that says no radio: no radio command, the radio items fail.
  logger.SetSetting("trait", "255");
  // The "N/A" reply makes the latitude item fail.
  logger.AddFault(Reply("get -lat", "\rN/A\r>"));
  conn->deviceInfo.validMask |= kLat;
  mask = kRch | kRsch | kLat;
  // The trait is read once and marked valid. Because it says no radio, neither radio command is
  // sent and the run ends with -35, with no kLat bit in the block's mask.
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), -35);
  EXPECT_EQ(mask, kVersion | kTrait);
  EXPECT_EQ(block.validMask & kLat, 0u);
  EXPECT_EQ(logger.CountLines("get -trait"), 1u);
  EXPECT_EQ(logger.CountLines("get -rch"), 0u);
  EXPECT_EQ(logger.CountLines("get -rsch"), 0u);
}

// An old-firmware logger with a name, a wake time and a radio.
LoggerProfile OldLogger() {
  LoggerProfile p;
  p.newFirmware = false;
  p.name = "OLDLOG";
  p.wake = 120;
  p.radio = 2;
  return p;
}

// For old firmware, the name, wake and radio mode come from the report, and the radio items come
// through the logger's pass-through. The serial number that was asked for is not returned, and the
// trait comes back as 0x4001.
TEST_F(LoggerSettings, OldLoggerThroughItsShowReportAndRadioPassThrough) {
  auto& logger = Connect(1, OldLogger());
  DeviceInfo block{};
  uint32_t mask = kName | kSn | kWake | kRmode | kRch | kRsch | kRver;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), 1);
  EXPECT_EQ(mask, kVersion | kName | kWake | kRmode | kTrait | kRch | kRsch | kRver);
  EXPECT_STREQ(block.name, "OLDLOG");
  EXPECT_EQ(block.wake, 120);
  EXPECT_EQ(block.trait, 0x4001u);
  EXPECT_EQ(block.rch, 3);
  EXPECT_EQ(block.rsch, 0x7FFF);
  EXPECT_STREQ(block.rver, "1A2B");
  // Twice into the pass-through (the trait, then the radio items); the "term" that leaves it is
  // the radio module's to read.
  EXPECT_EQ(logger.CountLines("term"), 2u);
  const auto at = logger.Radio().lines;
  // One ATCN reaches the radio for each of the two pass-through visits.
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string("ATCN")), 2);
}

// An old logger's identity comes from one "show" report per read, and a report that fails marks
// none of its values valid (the interval and radio mode it would give, nor the version).
TEST_F(LoggerSettings, OldLoggerIdentityFromOneShowReport) {
  struct Row {
    const char* what;
    std::vector<LineFault> faults;
    int result;
    uint32_t mask;
  };
  // This fault silences only a second "show", so a run that sent two reports would fail. The
  // success of the second row shows that one report serves the whole read.
  LineFault silentSecond = Fault(LineFault::kSilent, "show");
  silentSecond.after = 1;
  const uint32_t all = kVersion | kName | kWake | kRmode | kPadc;
  const Row rows[] = {
      {"every report answered", {}, 1, all},
      {"a second report would go unanswered", {silentSecond}, 1, all},
      {"the report unreadable",
       {Reply("show", "\rID: OLDLOG\rVersion: 1.65\rRadio: 2\rWake: never\rResets: 3\r>")},
       -35, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto& logger = Connect(1, OldLogger());
    for (const auto& f : row.faults) logger.AddFault(f);
    DeviceInfo block{};
    uint32_t mask = kName | kWake | kRmode | kPadc;
    EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), row.result);
    // Each row sends exactly one report, whatever its outcome.
    EXPECT_EQ(logger.CountLines("show"), 1u);
    EXPECT_EQ(mask, row.mask);
    EXPECT_EQ(block.validMask & all, row.mask);
    if (mask & kName) {
      EXPECT_STREQ(block.name, "OLDLOG");
    }
    if (mask & kWake) {
      EXPECT_EQ(block.wake, 120);
    }
    if (mask & kRmode) {
      EXPECT_EQ(block.rmode, 2u);
    }
    if (mask & kVersion) {
      EXPECT_EQ(block.firmwareNumber, 165);
    }
    if (mask & kPadc) {
      EXPECT_EQ(block.padc, 1000);
    }
    // "hertz" is sent only when kPadc was obtained, so a failed report sends none.
    EXPECT_EQ(logger.CountLines("hertz"), (mask & kPadc) ? 1u : 0u);
    // A fresh connection for the next row, so it starts unidentified again; Connect restarts the
    // logger as well.
    conn = std::make_unique<TAV3N_Protocol>(log);
  }
}

// A report with version 1.05 stops the run with -13 before anything is read. The mask stays as
// asked rather than being reduced to kVersion, and the block's site is untouched.
TEST_F(LoggerSettings, UnsupportedOldModel) {
  LoggerProfile p;
  p.newFirmware = false;
  p.showVersion = "1.05";
  Connect(1, p);
  DeviceInfo block{};
  SetDeviceText(block.site, "untouched");
  uint32_t mask = kName | kWake;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), -13);
  EXPECT_EQ(mask, kName | kWake);
  EXPECT_STREQ(block.site, "untouched");
  EXPECT_NE(LogText().find("DeviceSettings: old Vaultkeeper model 007 not supported"),
            std::string::npos);
}

}  // namespace
