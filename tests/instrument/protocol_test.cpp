// The instrument protocol object against simulated instruments over a pseudo-terminal: connect
// and identify, login, disconnect, self-test, battery, clock, data erase and the value reads.
#include <cstdlib>
#include <ctime>
#include <functional>

#include "build_settings.h"

#include "comm/waits.h"
#include "instrument_fixture.h"

namespace {

using Protocol = InstrumentFixture;

TEST_F(Protocol, ConnectIdentifiesTheBuildsOwnType) {
  StartType(7);
  // Type 7 is the build's own type, so Connect returns 1 and fills both the caller's record and
  // the protocol's own copies; 126 is the firmware number read from the version line "QP 1.26".
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(info.type, 7);
  EXPECT_EQ(info.firmwareVersion, 126u);
  EXPECT_EQ(info.supported, 1);
  EXPECT_STREQ(info.displayName, "QT7 Pro");
  EXPECT_STREQ(info.identification, "QP 1.26");
  EXPECT_EQ(proto->connectedType, 7);
  EXPECT_EQ(proto->instrumentInfo.type, 7);
  EXPECT_EQ(proto->deviceInfo.newFirmware, 1);
  EXPECT_EQ(proto->deviceInfo.firmwareNumber, 126);
  EXPECT_STREQ(proto->deviceInfo.versionLine, "QP 1.26");
  EXPECT_NE(LogText().find("HPConnect successfully connected to device"), std::string::npos);
}

// Results that HPConnect folds or passes through, and what the record holds afterwards.
struct ConnectCase {
  const char* name;
  const char* versionLine;
  halvsim::LoaderMode loader;
  int result;
  int8_t type;  // of the record afterwards; -1: untouched
  // Expected firmware number, checked only when type is 0 or more; for example "RK70 1.02" gives
  // 102 and "FOO 1.00" gives 100.
  uint32_t version;
};

class ConnectResults : public InstrumentFixture,
                       public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectResults, FoldsIdentificationFailuresAndPassesTheLoaderThrough) {
  const ConnectCase& c = GetParam();
  halvsim::InstrumentProfile profile = halvsim::DefaultInstrumentProfile(7);
  profile.versionLine = c.versionLine;
  Start(profile).SetLoader(c.loader);
  // Seeded with 99 so the test can see that none of these non-success results overwrites the
  // connected type.
  proto->connectedType = 99;
  info = {};
  // A type of -1 marks the record as untouched; the loader rows expect HPConnect to leave it that
  // way.
  info.type = -1;
  // HPConnect is called directly rather than through Connect() so each row's port and record can
  // be set up first; it uses 9600 baud and one try.
  EXPECT_EQ(HPConnect(proto.get(), peer.SlavePath().c_str(), kHPBaudIndex9600, 1, &info), c.result);
  EXPECT_EQ(info.type, c.type);
  if (c.type >= 0) {
    EXPECT_EQ(info.firmwareVersion, c.version);
  }
  EXPECT_EQ(proto->connectedType, 99);  // only a supported instrument becomes the connected one
}

// An old firmware of a known type is identified as type 3 but unsupported, an unknown first word
// gives type 0, and both loader modes return their own codes without filling the record.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectResults,
    ::testing::Values(ConnectCase{"OldFirmwareOfAKnownType", "RK70 1.02",
                                  halvsim::LoaderMode::kNone, halv::kUnsupportedDevice, 3, 102},
                      ConnectCase{"UnknownFirstWord", "FOO 1.00", halvsim::LoaderMode::kNone,
                                  halv::kUnsupportedDevice, 0, 100},
                      ConnectCase{"LoaderWaiting", "QP 1.26", halvsim::LoaderMode::kWaiting,
                                  halv::kLoaderWaiting, -1, 0},
                      ConnectCase{"LoaderActive", "QP 1.26", halvsim::LoaderMode::kActive,
                                  halv::kLoaderActive, -1, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Protocol, ConnectRefusesANameThatDoesNotFitAndOpensNothing) {
  StartType(7);
  // Cut to the field, this name would be the simulator's own port.
  const std::string longName = peer.SlavePath() + std::string(80 - peer.SlavePath().size(), '0');
  info = {};
  EXPECT_EQ(HPConnect(proto.get(), longName.c_str(), kHPBaudIndex9600, 1, &info),
            halv::kOutOfRange);
  // An empty port name and a null record are both reported as a missing argument.
  EXPECT_EQ(HPConnect(proto.get(), "", kHPBaudIndex9600, 1, &info), halv::kMissingArgument);
  EXPECT_EQ(HPConnect(proto.get(), peer.SlavePath().c_str(), kHPBaudIndex9600, 1, nullptr),
            halv::kMissingArgument);
  // This pause lets any bytes from a wrongly opened port reach the simulator before its lines are
  // checked.
  usleep(100000);
  EXPECT_TRUE(sim->Lines().empty());
  // A handle of 0 means that none of the three calls left a port open.
  EXPECT_EQ(proto->connection->handle, 0);
}

TEST_F(Protocol, ConnectToNothingIsNoConnection) {
  StartType(7).AddFault(Fault(halvsim::LineFault::kSilent));
  // With the line silenced, Connect gives kNoConnection.
  EXPECT_EQ(Connect(), halv::kNoConnection);
}

TEST_F(Protocol, LoginTypesTheCodeAndNeverLogsIt) {
  StartType(15);
  ASSERT_EQ(Connect(), 1);
  // Type 15 reports that it needs a login.
  EXPECT_EQ(info.needsLogin, 1);
  EXPECT_EQ(HPLogin(proto.get()), 1);
  EXPECT_TRUE(sim->LoggedIn());
  // Exactly one login line was sent, so the first try succeeded.
  EXPECT_EQ(sim->CountLines("login *"), 1u);
  // The line arrives typed, not with a CR of its own: the host's CR ends it.
  EXPECT_NE(peer.HostBytes().find(std::string("login *") + HALVBSL_ACCESS_CODE + "\r\n\r"),
            std::string::npos);
  const std::string text = LogText();
  EXPECT_NE(text.find("HPConnect successfully logged into the device"), std::string::npos);
  // The access code must not appear anywhere in the log text.
  EXPECT_EQ(text.find(HALVBSL_ACCESS_CODE), std::string::npos) << text;
}

TEST_F(Protocol, RefusedLoginIsNeverSuccess) {
  struct Row {
    const char* name;
    // Each row arms one way for a freshly started simulator to fail the login.
    std::function<void(halvsim::TypedInstrumentSim&)> fault;
  };
  const Row rows[] = {
      {"refused", [](halvsim::TypedInstrumentSim& s) { s.SetLoginRefused(true); }},
      // A bare prompt, as an instrument that dropped the typed line gives.
      {"bare prompt",
       [](halvsim::TypedInstrumentSim& s) {
         s.AddFault(Fault(halvsim::LineFault::kReply, "login", -1, "\r>"));
       }},
      // The typed line echoed late: it holds the code, but not as an answer of its own.
      {"late echo",
       [](halvsim::TypedInstrumentSim& s) {
         s.AddFault(Fault(halvsim::LineFault::kReply, "login", -1,
                          std::string("\rlogin *") + HALVBSL_ACCESS_CODE + "\r>"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // StartType returns the new simulator, and the row's lambda faults it before the connect.
    row.fault(StartType(15));
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(HPLogin(proto.get()), halv::kLoginRefused);
    // HPLogin gives up after three tries.
    EXPECT_EQ(sim->CountLines("login"), 3u);
    EXPECT_EQ(LogText().find(HALVBSL_ACCESS_CODE), std::string::npos);
    // The port is closed without a logout before the next row starts a new simulator.
    HPDisconnect(proto.get(), kKeepLoggedIn);
  }
}

// The login's "\r\n\r" ends the typed line and then sends an empty line, which an instrument
// answers with a prompt of its own a moment after the login's answer. Whatever the line speed,
// and whether the instrument answers the empty line or not, the commands after the login must
// get their own answers.
struct AfterLoginCase {
  const char* name;
  int type;
  bool paced;  // replies at the line rate, as a real line delivers them
  bool crlf;
  bool emptyLinePrompt;
};
class AfterLogin : public InstrumentFixture, public ::testing::WithParamInterface<AfterLoginCase> {};

TEST_P(AfterLogin, TheNextCommandGetsItsOwnAnswer) {
  const AfterLoginCase& c = GetParam();
  halvsim::InstrumentProfile profile = halvsim::DefaultInstrumentProfile(c.type);
  profile.crlf = c.crlf;
  profile.emptyLinePrompt = c.emptyLinePrompt;
  peer.SetPacing(c.paced);
  auto& s = Start(profile);
  Ready();
  // The self-test runs once before any login, as a check that the link answers.
  EXPECT_EQ(HPCheckFirmware(proto.get(), info.postInit), 1);

  ASSERT_EQ(HPLogin(proto.get()), 1);
  // A record read straight after the login must not take the empty line's late prompt as the
  // answer to its count.
  EXPECT_EQ(GetRecords_Serial(proto.get(), &proto->eqnRecords, kRecordsEqn), 1);
  EXPECT_EQ(static_cast<size_t>(proto->eqnRecords.count), s.Eqn().size());

  // The second login is followed by a single-value read, which is the other kind of command that
  // could catch the stray prompt.
  ASSERT_EQ(HPLogin(proto.get()), 1);
  char value[33] = {};
  EXPECT_EQ(GetValueString(proto.get(), "get -sn", 2000, value, 32), 1);
  EXPECT_EQ(value, s.Setting("sn"));
  EXPECT_EQ(s.CountLines("get -sn"), 1u);  // no second try needed
  // A stray prompt would show up as a leading prompt character, which GetValueString logs; none
  // may appear.
  EXPECT_EQ(Count(LogText(), "GetValueString found a leading prompt character"), 0u);
  EXPECT_EQ(s.CountLines("login *"), 3u);
}

// The rows cover types 15 and 22, CR or CRLF endings, paced or unpaced replies, and an instrument
// that does or does not prompt on the empty line.
INSTANTIATE_TEST_SUITE_P(
    Rows, AfterLogin,
    ::testing::Values(AfterLoginCase{"Paced", 15, true, false, true},
                      AfterLoginCase{"PacedCrLf", 22, true, true, true},
                      AfterLoginCase{"Unpaced", 15, false, false, true},
                      AfterLoginCase{"PacedNoEmptyLinePrompt", 15, true, false, false},
                      AfterLoginCase{"UnpacedNoEmptyLinePrompt", 22, false, true, false}),
    [](const auto& i) { return std::string(i.param.name); });

// The update goes on after a refused login, to the self-test of the new firmware.
TEST_F(Protocol, ARefusedLoginLeavesNoPromptForTheNextCommand) {
  // Pacing makes the refused login's trailing output arrive at line speed, which is when it could
  // meet the self-test's read.
  peer.SetPacing(true);
  StartType(15).SetLoginRefused(true);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(HPLogin(proto.get()), halv::kLoginRefused);
  // The self-test must still read its own verdict after the refusal.
  EXPECT_EQ(HPCheckFirmware(proto.get(), info.postInit), 1);
}

TEST_F(Protocol, DisconnectSendsLogoutOnlyForLoginTypesAndWhenAsked) {
  struct Row {
    int type;
    uint8_t sendLogout;
    size_t logouts;
  } rows[] = {{15, kSendLogout, 1}, {15, kKeepLoggedIn, 0}, {7, kSendLogout, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    StartType(row.type);
    Ready();
    EXPECT_EQ(HPDisconnect(proto.get(), row.sendLogout), 1);
    // Every row leaves the handle at 0, whether or not a logout was sent.
    EXPECT_EQ(proto->connection->handle, 0);
    EXPECT_EQ(sim->CountLines("logout"), row.logouts);
  }
}

struct PostCase {
  const char* name;
  int type;
  const char* verdict;
  int result;
};
class FirmwareCheck : public InstrumentFixture, public ::testing::WithParamInterface<PostCase> {};

TEST_P(FirmwareCheck, ReadsTheSelfTestVerdict) {
  const PostCase& c = GetParam();
  StartType(c.type).SetPostVerdict(c.verdict);
  Ready();
  // Only "Code Good!" counts as success; "Code Corrupt!" gives kNotSupported, and any other text
  // gives kUnexpectedReply.
  EXPECT_EQ(HPCheckFirmware(proto.get(), info.postInit), c.result);
  // info.postInit, filled at connect, decides which form of the command is sent; exactly one
  // command is sent either way.
  EXPECT_EQ(sim->CountLines(info.postInit ? "post -init" : "post"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FirmwareCheck,
    ::testing::Values(PostCase{"Good", 7, "Code Good!", 1},
                      PostCase{"Corrupt", 7, "Code Corrupt!", halv::kNotSupported},
                      PostCase{"NoVerdict", 7, "POST done", halv::kUnexpectedReply},
                      PostCase{"InitType", 21, "Code Good!", 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Protocol, BatteryPercentOrNoReading) {
  StartType(7);
  Ready();
  int percent = 0;
  EXPECT_EQ(HPCheckBattery(proto.get(), &percent), 1);
  // 85 is the battery reply of the default simulator.
  EXPECT_EQ(percent, 85);
  sim->SetBatteryReply("9");
  EXPECT_EQ(HPCheckBattery(proto.get(), &percent), 1);
  EXPECT_EQ(percent, 9);
  sim->SetBatteryReply("low");
  EXPECT_EQ(HPCheckBattery(proto.get(), &percent), halv::kUnexpectedReply);
  EXPECT_EQ(percent, 9);  // kept
  // A number too large for an int is an unexpected reply rather than a wrapped value.
  sim->SetBatteryReply("99999999999");
  EXPECT_EQ(HPCheckBattery(proto.get(), &percent), halv::kUnexpectedReply);
  sim->AddFault(Fault(halvsim::LineFault::kSilent, "get -batt"));
  // Unlike the unreadable replies above, no answer at all sets percent to -1 instead of keeping
  // the last value.
  EXPECT_EQ(HPCheckBattery(proto.get(), &percent), halv::kNoAnswer);
  EXPECT_EQ(percent, -1);
  EXPECT_EQ(HPCheckBattery(proto.get(), nullptr), halv::kMissingArgument);
}

TEST_F(Protocol, EraseClearsTheDataMemory) {
  StartType(7);
  Ready();
  // The default type 7 simulator starts with data points, so the erase has something to clear.
  ASSERT_GT(sim->DataPoints(), 0);
  EXPECT_EQ(HPEraseData(proto.get()), 1);
  EXPECT_EQ(sim->DataPoints(), 0);

  // A fresh simulator is started whose erase fails.
  StartType(7).SetEraseFails(true);
  Ready();
  // The failure is kDataMemoryBroken, the data stays in place and the failure is logged.
  EXPECT_EQ(HPEraseData(proto.get()), halv::kDataMemoryBroken);
  EXPECT_GT(sim->DataPoints(), 0);
  EXPECT_NE(LogText().find("HPEraseData failed due to a broken DataFlash"), std::string::npos);

  // A type without data erase is refused before anything is sent.
  StartType(21);
  Ready();
  EXPECT_EQ(HPEraseData(proto.get()), halv::kNotForThisType);
  // No "yes" line reached the simulator.
  EXPECT_EQ(sim->CountLines("yes"), 0u);
}

// The clock under a time zone with daylight saving, summer and winter, on both routes.
class ClockTest : public InstrumentFixture {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    const char* tz = getenv("TZ");
    // The old TZ is saved so TearDown can restore it, because setenv changes the zone for the
    // whole process.
    hadTz = tz != nullptr;
    if (tz) oldTz = tz;
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes localtime_r use the new zone.
    tzset();
  }
  void TearDown() override {
    // Both test clocks are cleared so later tests get the real time.
    HPSetTimeClockForTest(nullptr);
    DeviceTimeSetClockForTest(nullptr);
    if (hadTz)
      setenv("TZ", oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    InstrumentFixture::TearDown();
  }
  // Local wall-clock seconds since 2000 of a UTC moment, worked out from the calendar here.
  static int64_t Expected(time_t utc) {
    std::tm local{};
    localtime_r(&utc, &local);
    // timegm reads the local calendar fields as if they were UTC, which gives wall-clock seconds
    // since 1970, and subtracting 946684800, the span from 1970 to 2000, counts from 2000. For
    // 946681210 the Berlin time is 2000-01-01 00:00:10, so the result is 10.
    return static_cast<int64_t>(timegm(&local)) - 946684800;
  }
  // This is shared with Fixed() because a plain function pointer cannot capture anything; it is
  // set before each install.
  static time_t gFixed;
  static time_t Fixed() { return gFixed; }
  bool hadTz = false;
  std::string oldTz;
};
time_t ClockTest::gFixed = 0;

TEST_F(ClockTest, SetsLocalTimeInSummerAndWinterOnBothRoutes) {
  // 2026-07-15 12:00:00 UTC is 14:00 in Berlin; 2026-01-15 12:00:00 UTC is 13:00.
  const time_t moments[] = {1784116800, 1768478400};
  // Type 15 sets the clock with a "set -sec" line, while type 7 sends none; both must arrive at
  // the same local wall-clock seconds.
  for (int type : {7, 15}) {
    for (time_t moment : moments) {
      SCOPED_TRACE(testing::Message() << "type " << type << " at " << moment);
      gFixed = moment;
      // Both clocks are pinned to the same moment so the expected value holds whichever route the
      // type takes.
      HPSetTimeClockForTest(Fixed);
      DeviceTimeSetClockForTest(Fixed);
      StartType(type);
      Ready();
      ASSERT_EQ(HPSetTime(proto.get()), 1);
      EXPECT_TRUE(sim->ClockWasSet());
      EXPECT_EQ(sim->ClockSeconds(), Expected(moment));
      EXPECT_EQ(sim->CountLines("set -sec "), type == 15 ? 1u : 0u);
    }
  }
}

TEST_F(ClockTest, SecondsCountFromLocalMidnightOfTheYear2000) {
  gFixed = 946681210;  // 1999-12-31 23:00:10 UTC: 00:00:10 in Berlin
  HPSetTimeClockForTest(Fixed);
  StartType(15);
  Ready();
  ASSERT_EQ(HPSetTime(proto.get()), 1);
  EXPECT_EQ(sim->CountLines("set -sec 10"), 1u);
  auto lines = sim->Lines();
  // The clock line is also the last line sent.
  EXPECT_EQ(lines.back(), "set -sec 10");
}

TEST_F(ClockTest, TheRealClockWithinASecond) {
  StartType(16);
  Ready();
  ASSERT_EQ(HPSetTime(proto.get()), 1);
  // With the real clock, the second can roll over between the set and this read, hence the
  // tolerance of one.
  const int64_t now = Expected(time(nullptr));
  EXPECT_LE(std::llabs(sim->ClockSeconds() - now), 1);
}

TEST_F(ClockTest, RefusedOrNotForThisType) {
  StartType(15);
  Ready();
  sim->AddFault(Fault(halvsim::LineFault::kReply, "set -sec", -1, "\rNO\r>"));
  // A "NO" reply in place of the expected answer gives kUnexpectedReply.
  EXPECT_EQ(HPSetTime(proto.get()), halv::kUnexpectedReply);
  // Once setClock is cleared, the type is refused before anything is sent, so the count stays at
  // the one line from the refused try.
  proto->instrumentInfo.setClock = 0;
  EXPECT_EQ(HPSetTime(proto.get()), halv::kNotForThisType);
  EXPECT_EQ(sim->CountLines("set -sec"), 1u);
}

TEST_F(Protocol, GetValueStringTakesTheFirstLineCutToItsLength) {
  StartType(7);
  Ready();
  char value[9];
  sim->SetSetting("sample", "123456789012");
  EXPECT_EQ(GetValueString(proto.get(), "get -sample", 2000, value, 8), 1);
  // The 12-character setting read with a length of 8 into a 9-byte buffer comes back as its first
  // 8 characters and a terminating NUL.
  EXPECT_STREQ(value, "12345678");
  // A value on the first line, without the CR before it, is read as well.
  sim->AddFault(Fault(halvsim::LineFault::kReply, "get -adc", 1, "51.2\r>"));
  EXPECT_EQ(GetValueString(proto.get(), "get -adc", 2000, value, 8), 1);
  EXPECT_STREQ(value, "51.2");
}

TEST_F(Protocol, GetValueStringRefusesWhatIsNoValue) {
  StartType(7);
  Ready();
  char value[33];
  struct Row {
    const char* reply;
  } rows[] = {{"\r>\r>"}, {"\rError 7\r>"}, {"\r\r>"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    sim->ClearFaults();
    sim->AddFault(Fault(halvsim::LineFault::kReply, "get -adc", -1, row.reply));
    const size_t before = sim->CountLines("get -adc");
    // The short 300 ms timeout keeps each row's three tries quick.
    EXPECT_LT(GetValueString(proto.get(), "get -adc", 300, value, 32), 0);
    // Each row is tried three times before a negative result is returned.
    EXPECT_EQ(sim->CountLines("get -adc") - before, 3u);
  }
  EXPECT_EQ(Count(LogText(), "GetValueString found a leading prompt character"), 3u);
}

TEST_F(Protocol, CommandsWithAControlCharacterAreNeverSent) {
  StartType(7);
  Ready();
  char value[33];
  int32_t number = 5;
  const size_t before = sim->Lines().size();
  // A CR or LF inside the text would split it into several commands, so every one of these sends
  // is refused with kOutOfRange.
  EXPECT_EQ(GetValueString(proto.get(), "get -adc\rset -sn X", 2000, value, 32), halv::kOutOfRange);
  EXPECT_EQ(GetValueLong(proto.get(), "get -contr\n", 2000, &number), halv::kOutOfRange);
  EXPECT_EQ(HPCommandOK(proto.get(), "reset -eqn\rreset -users\r"), halv::kOutOfRange);
  // The refused read leaves its output untouched.
  EXPECT_EQ(number, 5);
  usleep(50000);
  // After the pause, no new line has reached the simulator.
  EXPECT_EQ(sim->Lines().size(), before);
}

TEST_F(Protocol, GetValueLongReadsTheSecondLineOnly) {
  StartType(7);
  Ready();
  int32_t v = 0;
  EXPECT_EQ(GetValueLong(proto.get(), "get -contr", 2000, &v), 1);
  // 12 is the simulator's default contr value.
  EXPECT_EQ(v, 12);
  sim->AddFault(Fault(halvsim::LineFault::kReply, "get -contr", -1, "13\r>"));
  v = 4;
  EXPECT_EQ(GetValueLong(proto.get(), "get -contr", 2000, &v), halv::kUnexpectedReply);
  EXPECT_EQ(v, 4);
  sim->ClearFaults();
  sim->SetSetting("contr", "4294967308");  // beyond 32 bits: unreadable, not wrapped to 12
  EXPECT_EQ(GetValueLong(proto.get(), "get -contr", 2000, &v), halv::kUnexpectedReply);
  EXPECT_EQ(v, 4);
}

TEST_F(Protocol, CommandOKTriesThreeTimesWithPauses) {
  halvsim::InstrumentProfile profile = halvsim::DefaultInstrumentProfile(15);
  profile.crlf = true;
  Start(profile);
  Ready();
  EXPECT_EQ(HPCommandOK(proto.get(), "reset -eqn\r"), 1);
  // A single line means "OK" came on the first try.
  EXPECT_EQ(sim->CountLines("reset -eqn"), 1u);
  // Answered without "OK": three tries a second apart, and the positive result stands.
  sim->AddFault(Fault(halvsim::LineFault::kReply, "reset -users", -1, "\rdone\r>"));
  const uint32_t start = HSMilliseconds();
  // Here the result is still positive after three tries without "OK".
  EXPECT_GT(HPCommandOK(proto.get(), "reset -users\r"), 0);
  // Three tries taking at least 3000 ms means a pause of a second follows the last try as well.
  EXPECT_GE(HSMilliseconds() - start, 3000u);
  EXPECT_EQ(sim->CountLines("reset -users"), 3u);
  // Each failure is one log line, the command's CR shown, not written.
  std::istringstream lines(LogText());
  std::string line;
  int failed = 0;
  while (std::getline(lines, line))
    if (line.find("failed with error") != std::string::npos) {
      ++failed;
      // The logged command shows its CR as the escaped pair \r.
      EXPECT_NE(line.find("\"reset -users\\r\" failed"), std::string::npos) << line;
    }
  EXPECT_EQ(failed, 3);
}

}  // namespace
