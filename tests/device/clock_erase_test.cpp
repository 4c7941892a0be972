// The device clock, set from a fixed time in a zone with daylight saving, read back in its two
// forms, and the erase with its identity check, over a pty.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "sim/line_faults.h"
#include "tests/device/device_fixture.h"

using halvsim::LineFault;
using halvsim::LoggerProfile;
using halvsim::RejectFault;
using halvsim::ReplyFault;

namespace {

// Unix time of 2000-01-01 00:00 UTC; subtracting it turns a Unix time into the devices' count of
// seconds since 2000.
constexpr long long kUnix2000 = 946684800;

// timegm reads the fields as UTC and ignores TZ, so the fixed times below stay the same whatever
// zone the fixture sets.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return timegm(&t);
}
// A wall-clock date and time as the devices count it: seconds since 2000-01-01 00:00.
int32_t Wall(int y, int mo, int d, int h, int mi, int s) {
  // The wall fields are counted as if they were UTC, so Wall(2000, 1, 2, 0, 0, 0) is 946771200 -
  // 946684800 = 86400, the value SetAGivenValue sends as 2000-1-2 0:0:0.
  return static_cast<int32_t>(Utc(y, mo, d, h, mi, s) - kUnix2000);
}

// Each test sets this before a set or read, so the device code, given FixedNow through the test
// hook, sees that time as the present.
time_t gFixedNow = 0;
time_t FixedNow() { return gFixedNow; }


class Clock : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    // The former TZ is kept, so TearDown can restore exactly what was there: put back if it was
    // set, removed if it was not.
    const char* tz = getenv("TZ");
    if (tz) savedTz = tz;
    // Central Europe: UTC+1, and UTC+2 from the last Sunday of March to the last of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // tzset makes the C library take the new TZ now, so local-time conversions use the Central
    // European rules.
    tzset();
    DeviceTimeSetClockForTest(FixedNow);
  }
  void TearDown() override {
    // The hook is removed first, so that no later test reads the frozen time.
    DeviceTimeSetClockForTest(nullptr);
    if (savedTz)
      setenv("TZ", savedTz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    DeviceFixture::TearDown();
  }
  void Connect() {
    ConnectParams p = CableRequest();
    ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  }
  std::optional<std::string> savedTz;
};

// gFixedNow is 10:30:05 UTC in July, which is 12:30:05 at UTC+2; the seconds form sends that wall
// count, and no set -t line is sent.
TEST_F(Clock, SetAsSecondsOnADeviceWithTheSecondsCapability) {
  LoggerProfile zr;
  zr.versionLine = "ZR 1.00";  // class 10: clock as seconds since 2000
  auto& logger = StartLogger(zr);
  Connect();
  gFixedNow = Utc(2024, 7, 15, 10, 30, 5);  // 12:30:05 summer time
  const int32_t expected = Wall(2024, 7, 15, 12, 30, 5);
  int32_t seconds = 0;
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), 1);
  EXPECT_EQ(seconds, expected);
  EXPECT_EQ(logger.CountLines("set -sec " + std::to_string(expected)), 1u);
  EXPECT_EQ(logger.CountLines("set -t"), 0u);
  EXPECT_EQ(logger.ClockSeconds(), expected);
  EXPECT_NE(LogText().find("DeviceTime set device halvseconds to " + std::to_string(expected)), std::string::npos);
}

TEST_F(Clock, SetAsTimeThenDateInSummerAndWinter) {
  auto& instrument = StartInstrument();
  Connect();
  // January is UTC+1, so 10:30 UTC becomes 11:30; 22:59:59 UTC in July plus two hours crosses
  // midnight, so the date line also moves to the 16th; at 01:00 UTC on 31 March summer time has
  // just begun, giving 3:0:0.
  const struct {
    time_t now;
    int32_t wall;
    const char* time;
    const char* date;
  } cases[] = {
      {Utc(2024, 1, 15, 10, 30, 5), Wall(2024, 1, 15, 11, 30, 5), "set -t 11:30:5", "set -d 2024-1-15"},
      {Utc(2024, 7, 15, 22, 59, 59), Wall(2024, 7, 16, 0, 59, 59), "set -t 0:59:59", "set -d 2024-7-16"},
      // The hour after the change to summer time.
      {Utc(2024, 3, 31, 1, 0, 0), Wall(2024, 3, 31, 3, 0, 0), "set -t 3:0:0", "set -d 2024-3-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    gFixedNow = c.now;
    // The count taken before each call singles out the two lines that this set sent, time first
    // and date second.
    size_t lines = instrument.Lines().size();
    int32_t seconds = 0;
    EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), 1);
    EXPECT_EQ(seconds, c.wall);
    auto all = instrument.Lines();
    ASSERT_EQ(all.size(), lines + 2);
    EXPECT_EQ(all[lines], c.time);
    EXPECT_EQ(all[lines + 1], c.date);
    EXPECT_EQ(instrument.ClockSeconds(), c.wall);
  }
  // Without a value to fill in, the present time is still what is set.
  gFixedNow = Utc(2024, 1, 15, 10, 30, 5);
  EXPECT_EQ(DeviceTime(conn.get(), nullptr, kSet), 1);
  EXPECT_EQ(instrument.ClockSeconds(), Wall(2024, 1, 15, 11, 30, 5));
}

TEST_F(Clock, SetAGivenValue) {
  auto& instrument = StartInstrument();
  Connect();
  // A given value is sent as it stands, with no zone shift: 86400 is one day after the device
  // epoch, and the value is left unchanged.
  int32_t seconds = 86400;
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), 1);
  EXPECT_EQ(seconds, 86400);
  auto lines = instrument.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "set -t 0:0:0");
  EXPECT_EQ(lines.back(), "set -d 2000-1-2");
  EXPECT_EQ(instrument.ClockSeconds(), 86400);
}

TEST_F(Clock, OnlyTheDateCommandDecides) {
  auto& instrument = StartInstrument();
  Connect();
  // A rejected set -t still gives 1; only a rejected set -d makes DeviceTime fail, with -34, which
  // is also logged.
  instrument.AddFault(RejectFault("set -t", "ERROR"));
  int32_t seconds = 86400;
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), 1);
  instrument.ClearFaults();
  instrument.AddFault(RejectFault("set -d", "ERROR"));
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), -34);
  EXPECT_NE(LogText().find("DeviceTime failed with error -34"), std::string::npos);
}

TEST_F(Clock, OldFirmwareAcknowledgesWithItsPrompt) {
  LoggerProfile old;
  old.newFirmware = false;
  auto& logger = StartLogger(old);
  Connect();
  int32_t seconds = Wall(2024, 5, 1, 12, 34, 56);
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), 1);
  EXPECT_EQ(logger.ClockSeconds(), seconds);
  int32_t read = 0;
  EXPECT_EQ(DeviceTime(conn.get(), &read, kGet), 1);
  EXPECT_EQ(logger.CountLines("time"), 1u);
  EXPECT_EQ(read, seconds);
}

TEST_F(Clock, WithoutTheClockCapabilityNothingIsSent) {
  auto& instrument = StartInstrument();
  OpenCable(3);
  // With this capability mask a set and a get both return -1, overwrite the value with -1 and send
  // nothing; with the second mask a get into a null pointer returns -10.
  conn->deviceInfo.capabilities = 0x4503;  // a class without the clock
  int32_t seconds = 123;
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kSet), -1);
  EXPECT_EQ(seconds, -1);
  seconds = 123;
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kGet), -1);
  EXPECT_EQ(seconds, -1);
  EXPECT_TRUE(instrument.Lines().empty());
  conn->deviceInfo.capabilities = 0x1005;
  EXPECT_EQ(DeviceTime(conn.get(), nullptr, kGet), -10);
}

struct ReadCase {
  const char* name;
  bool secondsForm;
  std::string reply;  // empty: the device's own clock
  int result;
  // The value expected after the call; the test writes 77 first, so -1 shows that a failing read
  // overwrote it.
  int32_t seconds;
};

class ClockRead : public Clock, public ::testing::WithParamInterface<ReadCase> {};

// The logger holds the summer wall time 12:30:05 while the present is winter; the labelled date
// row expects the same wall count back, so reply fields are taken as they are, not shifted by the
// present zone offset.
TEST_P(ClockRead, Reply) {
  const ReadCase& c = GetParam();
  LoggerProfile p;
  p.versionLine = c.secondsForm ? "ZR 1.00" : "RK70 2.05";
  auto& logger = StartLogger(p);
  logger.SetClock(Wall(2024, 7, 15, 12, 30, 5));
  // An empty reply keeps the logger's own answer; any other reply replaces the answer to the read
  // command of the chosen form.
  if (!c.reply.empty()) logger.AddFault(ReplyFault(c.secondsForm ? "get -sec" : "get -t", c.reply));
  Connect();
  gFixedNow = Utc(2024, 1, 15, 10, 30, 5);  // read in winter
  int32_t seconds = 77;
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kGet), c.result);
  EXPECT_EQ(seconds, c.seconds);
}

// 4294967295 does not fit in 31 bits and 18446744073709551616 is 2^64, so both give -30 and -1
// rather than a wrapped value; a date without seconds has five fields and also fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockRead,
    ::testing::Values(
        ReadCase{"Seconds", true, "", 1, Wall(2024, 7, 15, 12, 30, 5)},
        ReadCase{"SecondsPlain", true, "\r86410\r>", 1, 86410},
        ReadCase{"SecondsBeyond31Bits", true, "\r4294967295\r>", -30, -1},
        ReadCase{"SecondsBeyond64Bits", true, "\r18446744073709551616\r>", -30, -1},
        ReadCase{"SecondsNegative", true, "\r-5\r>", -30, -1},
        ReadCase{"SecondsNoNumber", true, "\rsoon\r>", -30, -1},
        ReadCase{"DateWithLabelSummerReadInWinter", false, "", 1, Wall(2024, 7, 15, 12, 30, 5)},
        ReadCase{"DateWithoutLabel", false, "\r2024-1-15 11:30:05\r>", 1, Wall(2024, 1, 15, 11, 30, 5)},
        ReadCase{"DateFiveFields", false, "\rDate\\Time: 2024-1-15 11:30\r>", -30, -1},
        // A number beyond the device's int is unreadable, never wrapped into a plausible date.
        ReadCase{"DateYearBeyondInt", false, "\rDate\\Time: 4294969320-1-15 11:30:05\r>", -30, -1},
        ReadCase{"DateYearAtIntMin", false, "\rDate\\Time: -2147483648-1-15 11:30:05\r>", -30, -1},
        ReadCase{"DateMonthAtIntMin", false, "\rDate\\Time: 2024--2147483648-15 11:30:05\r>", -30, -1},
        ReadCase{"DateRejected", false, "\r?\r>", -30, -1}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(Clock, SecondsBeyondRangeAreShownAsZero) {
  LoggerProfile zr;
  zr.versionLine = "ZR 1.00";
  auto& logger = StartLogger(zr);
  logger.AddFault(ReplyFault("get -sec", "\r4294967295\r>"));
  Connect();
  int32_t seconds = 5;
  // The read fails with -30, yet the log still reports the out-of-range reading, shown as 0.
  EXPECT_EQ(DeviceTime(conn.get(), &seconds, kGet), -30);
  EXPECT_NE(LogText().find("DeviceTime found device date/timr 0 HalvSeconds"), std::string::npos);
}

// ---- Erase ----

struct EraseCase {
  const char* name;
  bool newFirmware;
  const char* deviceName;  // the logger's own name
  const char* blockName;   // what the connection believes
  std::optional<LineFault> fault;
  bool eraseFails;
  int result;
  size_t yesSent;  // "yes" lines that reached the device
  const char* logLine;
};

class Erase : public DeviceFixture, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(Erase, IdentityCheckAndOutcome) {
  const EraseCase& c = GetParam();
  LoggerProfile p;
  p.newFirmware = c.newFirmware;
  p.name = c.deviceName;
  auto s = std::make_unique<halvsim::LoggerSim>(p);
  s->SetEraseDelayMs(300);
  s->SetEraseFails(c.eraseFails);
  if (c.fault) s->AddFault(*c.fault);
  auto& logger = *s;
  Start(std::move(s));
  ConnectParams req = CableRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &req), 1);
  // The name the connection believes is overwritten, so a row can make it differ from the logger's
  // own name and trigger the identity check.
  SetDeviceText(conn->deviceInfo.name, c.blockName);  // as a settings transfer leaves it

  EXPECT_EQ(EraseData(conn.get()), c.result);
  EXPECT_EQ(logger.CountLines("yes"), c.yesSent);
  // Only a successful erase counts on the logger; every failing row leaves the count at zero, even
  // those that sent yes.
  EXPECT_EQ(logger.EraseCount(), c.result == 1 ? 1 : 0);
  EXPECT_NE(LogText().find(c.logLine), std::string::npos) << c.logLine;
}

// Identity mismatches return -37 before any yes is sent; a blank name also gives -37, with -36
// logged as the cause; a rejected yes is sent three times in all and ends in -65, as a failing
// DataFlash does.
INSTANTIATE_TEST_SUITE_P(
    Table, Erase,
    ::testing::Values(
        EraseCase{"Done", true, "LOGGER1", "LOGGER1", std::nullopt, false, 1, 1,
                  "InitializeDevice erased device data"},
        EraseCase{"WrongIdentity", true, "OTHER", "LOGGER1", std::nullopt, false, -37, 0,
                  "EraseData: Identity mismatch. Class: LOGGER1, Device: OTHER"},
        EraseCase{"AnotherDeviceAnswers", true, "LOGGER1", "LOGGER1", ReplyFault("get -i", "\rLOGGER2\r>"), false, -37,
                  0, "EraseData: Identity mismatch. Class: LOGGER1, Device: LOGGER2"},
        EraseCase{"UnnamedDevice", true, "", "", std::nullopt, false, -37, 0,
                  "EraseData failed checking the identity of device (error -36)"},
        EraseCase{"YesRejected", true, "LOGGER1", "LOGGER1", RejectFault("yes", "?"), false, -65, 3,
                  "EraseData failed due to a broken DataFlash"},
        EraseCase{"DataFlashFail", true, "LOGGER1", "LOGGER1", std::nullopt, true, -65, 1,
                  "EraseData failed due to a broken DataFlash"},
        EraseCase{"OtherReply", true, "LOGGER1", "LOGGER1", ReplyFault("yes", "\rhmm\r>"), false, -30, 1,
                  "EraseData failed with error -30"},
        EraseCase{"OldFirmwareDone", false, "LOGGER1", "LOGGER1", std::nullopt, false, 1, 1,
                  "InitializeDevice erased device data"},
        EraseCase{"OldFirmwareWrongIdentity", false, "OTHER", "LOGGER1", std::nullopt, false, -37, 0,
                  "EraseData: Identity mismatch. Class: LOGGER1, Device: OTHER"},
        EraseCase{"OldFirmwareReportWithoutId", false, "LOGGER1", "",
                  ReplyFault("show", "\rVersion: 1.65\rRadio: 1\r>"), false, -37, 0,
                  "EraseData failed checking the identity of device (error -30)"}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The name the erase reads, and the logger's settings store as a settings transfer uses it.
TEST_F(DeviceFixture, DeviceNameAndSettingsHeldByTheLogger) {
  auto& logger = StartLogger();
  ConnectParams p = CableRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  // Nine bytes hold a name of up to eight characters plus the terminator.
  char name[9] = {};
  EXPECT_EQ(NameCommand(conn.get(), name, kGet), 1);
  EXPECT_STREQ(name, "LOGGER1");
  char newName[9] = "SITE_B";
  EXPECT_EQ(NameCommand(conn.get(), newName, kSet), 1);
  EXPECT_EQ(logger.Name(), "SITE_B");
  char illegal[9] = "a b";
  // A name with a space returns -50 without being sent, so set -i is counted once, for SITE_B
  // alone.
  EXPECT_EQ(NameCommand(conn.get(), illegal, kSet), -50);
  EXPECT_EQ(logger.CountLines("set -i"), 1u);

  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  EXPECT_GT(DeviceCommand(conn.get(), "set -site Lake North\r", '>', 400, reply, &length, &elapsed), 0);
  EXPECT_EQ(logger.Setting("site"), "Lake North");
  // length is set to the buffer size again before the second call, because it is passed by pointer
  // to DeviceCommand.
  length = sizeof reply;
  EXPECT_GT(DeviceCommand(conn.get(), "get -site\r", '>', 400, reply, &length, &elapsed), 0);
  // The reply comes back as the device sent it, with its carriage returns and the closing prompt.
  EXPECT_STREQ(reply, "\rLake North\r>");
}

TEST_F(DeviceFixture, OldFirmwareAcknowledgesANameWithItsPrompt) {
  LoggerProfile old;
  old.newFirmware = false;
  auto& logger = StartLogger(old);
  ConnectParams p = CableRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  char newName[9] = "OLD2";
  EXPECT_EQ(NameCommand(conn.get(), newName, kSet), 1);
  EXPECT_EQ(logger.Name(), "OLD2");
  char id[9] = {};
  // The old firmware's show report carries the new name, so a set done through NameCommand is
  // visible when the report is parsed.
  EXPECT_EQ(ParseShowCommand(conn.get(), id), 1);
  EXPECT_STREQ(id, "OLD2");
}

}  // namespace
