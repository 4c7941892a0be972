// The sensor operations against the simulated sensor: read everything, write it back and read
// it again; the calibration rules by type and version; the write results; the type; and the
// faults, each ending in its own code without anything written to the sensor.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "comm/waits.h"
#include "tests/sdi12/sdi12_fixture.h"

using halvsim::SdiFault;
using halvsim::SdiSensorProfile;
using ::testing::ElementsAre;
using ::testing::Ge;

namespace {

using Sdi12Sensor = Sdi12Fixture;

// These are the default Xa tables the read may put in place of the sensor's answer. kOldTable
// serves older firmware, kNewerZx newer firmware of letters 'z' and 'x', and kNewerW newer
// firmware of letter 'w'.
constexpr const char* kOldTable = "1 1.44832 1.91683 2.35961 2.991";
constexpr const char* kNewerZx = "1 1.39619 2.03054 2.54573 2.9907";
constexpr const char* kNewerW = "1 1.4724 2.03944 2.5652 2.9907";

TEST_F(Sdi12Sensor, ReadWriteAndReadBackEqual) {
  SdiSensorProfile p;
  p.version = "420";  // past the default Xa tables: what is written is what comes back
  Start(p);
  // A full read asks, each time after a break, for the identification, the type letter (X8), the
  // serial number, the address, X4 and Xa, as the transcript check below lists.
  ASSERT_EQ(SDIGetSensorInfo(sensor.get()), 1);
  EXPECT_EQ(sensor->address, '0');
  // The identity is everything after the address and the two SDI-12 version digits, and
  // firmwareNumber is the version field parsed from it.
  EXPECT_STREQ(sensor->identity, "HALVORN 7KR   420SN42");
  EXPECT_EQ(sensor->firmwareNumber, 420u);
  EXPECT_EQ(sensor->typeLetter, 'z');
  EXPECT_STREQ(sensor->sn, "SN0042");
  EXPECT_STREQ(sensor->calibration, "+1.0 +0.5 +2.5 +3.0");
  // At version 420 the Xa answer is kept as read, so kOldTable here is the simulated sensor's own
  // table.
  EXPECT_STREQ(sensor->calibration2, kOldTable);
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?I!", "|", "?X8!", "|", "?X#!", "|", "?!", "|",
                                        "?X4!", "|", "?Xa!"));

  strcpy(sensor->sn, "SN7777");
  strcpy(sensor->calibration, "+1.5 +0.25 +2.0 +3.5");
  strcpy(sensor->calibration2, "1 1.5 2.0 2.5 3.0");
  // Emptying the transcript leaves HostUnits with only the write's commands.
  peer.ClearTranscript();
  const uint32_t start = HSMilliseconds();
  ASSERT_EQ(SDISetSensorInfo(sensor.get()), 1);
  // Each of the four commands below follows a break and its kBreakPauseMs pause, so the call
  // cannot take less than four of those pauses.
  EXPECT_GE(HSMilliseconds() - start, 4 * kBreakPauseMs);  // break to command, four times
  // The write goes in this order: serial number, address (0A0! re-sends the held '0'), X5 for
  // calibration and Xb for calibration2. Reads use X4 and Xa for the same texts.
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?X#SN7777!", "|", "0A0!", "|",
                                        "?X5+1.5 +0.25 +2.0 +3.5!", "|", "?Xb1 1.5 2.0 2.5 3.0!"));
  EXPECT_EQ(sim->Sn(), "SN7777");
  EXPECT_EQ(sim->X4(), "+1.5 +0.25 +2.0 +3.5");
  EXPECT_EQ(sim->Xa(), "1 1.5 2.0 2.5 3.0");
  // Each successful write logs its own line with the value in quotes, and the checks below look
  // for those lines.
  std::string text = LogText();
  EXPECT_NE(text.find("SDISetSensorSN successfully set sensor serial number to \"SN7777\""),
            std::string::npos);
  EXPECT_NE(text.find("SDISetSensorAddress successfully set sensor address to '0'"),
            std::string::npos);
  EXPECT_NE(text.find("SDISetSensorCalibration successfully set sensor X5 calibration to \"+1.5 "
                      "+0.25 +2.0 +3.5\""),
            std::string::npos);
  EXPECT_NE(text.find("SDISetSensorCalibration successfully set sensor Xb calibration to \"1 1.5 "
                      "2.0 2.5 3.0\""),
            std::string::npos);

  // A second read must return exactly what was written, which shows the simulated sensor stored
  // each text unchanged.
  ASSERT_EQ(SDIGetSensorInfo(sensor.get()), 1);
  EXPECT_STREQ(sensor->sn, "SN7777");
  EXPECT_STREQ(sensor->calibration, "+1.5 +0.25 +2.0 +3.5");
  EXPECT_STREQ(sensor->calibration2, "1 1.5 2.0 2.5 3.0");
}

// ---- Faults: each ends in its own code, quickly, and the sensor keeps what it held ----

TEST_F(Sdi12Sensor, FaultsEndInTheirOwnCodeWithNothingWritten) {
  struct Row {
    const char* what;
    std::vector<SdiFault> faults;
    bool refuseAddress;
    std::function<int(HalvSDI12*)> run;
    int result;
    bool commandsWritten;  // write commands reached the wire (refused by the sensor)
  } rows[] = {
      {"silent to X4",
       {Fault(SdiFault::kSilent, "X4")},
       false,
       SDIGetSensorCalibration,
       halv::kNoAnswersAfterTries,
       false},
      {"silent to everything",
       {Fault(SdiFault::kSilent, "*")},
       false,
       SDIGetSensorInfo,
       halv::kNoAnswer,
       false},
      {"answers only its address",
       {Fault(SdiFault::kAddressOnly, "*")},
       false,
       SDIGetSensorInfo,
       halv::kUnexpectedReply,
       false},
      {"over-long X4",
       {Fault(SdiFault::kLong, "X4", 300)},
       false,
       SDIGetSensorCalibration,
       halv::kUnexpectedReply,
       false},
      {"X4 without its end",
       {Fault(SdiFault::kReply, "X4", 0, -1, "0 +1.0 +2.0")},
       false,
       SDIGetSensorCalibration,
       halv::kUnexpectedReply,
       false},
      {"over-long serial number",
       {Fault(SdiFault::kLong, "X#", 60)},
       false,
       SDIGetSensorSN,
       halv::kUnexpectedReply,
       false},
      {"address change answered with the old address",
       {},
       true,
       [](HalvSDI12* s) { return SDISetSensorAddress(s, '5'); },
       halv::kUnexpectedReply,
       true},
      {"'!' inside the calibration",
       {Fault(SdiFault::kBang, "X4")},
       false,
       [](HalvSDI12* s) {
         // The set runs only when the read succeeded. The '!' read back from the sensor therefore
         // reaches SDISetSensorCalibration, which must refuse it with kOutOfRange before any write
         // goes out.
         int r = SDIGetSensorCalibration(s);
         return r == 1 ? SDISetSensorCalibration(s, nullptr) : r;
       },
       halv::kOutOfRange,
       false},
      {"'!' inside the serial number",
       {Fault(SdiFault::kBang, "X#")},
       false,
       [](HalvSDI12* s) {
         // The serial number works the same way: the read keeps the '!', and SDISetSensorSN must
         // refuse it without sending.
         int r = SDIGetSensorSN(s);
         return r == 1 ? SDISetSensorSN(s) : r;
       },
       halv::kOutOfRange,
       false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    SdiSensorProfile p;
    p.typeLetter = 'l';  // X4 and Xa read, no Xb
    auto& s = Start(p, r.faults);
    s.SetRefuseAddressChange(r.refuseAddress);
    // A fresh object per row carries no value over from an earlier row. Two tries and the short
    // wait keep the silent rows quick.
    HalvSDI12 fresh(log, conn.get());
    fresh.tries = 2;
    fresh.sensorTimeoutMs = kQuickTimeoutMs;
    // With letter 'l' the read asks for X4 and Xa, which matches the simulated sensor's letter.
    fresh.typeLetter = 'l';
    EXPECT_EQ(r.run(&fresh), r.result);
    // It gives up after its tries: no command goes out more often.
    std::map<std::string, int> sent;
    for (const auto& unit : HostUnits())
      if (unit != "|" && unit != "?!") ++sent[unit];  // "?!" is also the recovery's query
    for (const auto& [unit, n] : sent) EXPECT_LE(n, static_cast<int>(fresh.tries)) << unit;
    // The simulated sensor's Writes stay empty unless the row expects the command to reach it, as
    // the refused address change does.
    EXPECT_EQ(s.Writes().empty(), !r.commandsWritten);
    // Whatever the fault, the simulated sensor still holds every value of its profile.
    EXPECT_EQ(s.Address(), p.address);
    EXPECT_EQ(s.Sn(), p.sn);
    EXPECT_EQ(s.X4(), p.x4);
    EXPECT_EQ(s.Xa(), p.xa);
    // Nothing of a broken answer stays behind to be written back later.
    if (r.result == halv::kUnexpectedReply) {
      EXPECT_STREQ(fresh.calibration, "");
      EXPECT_STREQ(fresh.sn, "");
      // The LF of a CR LF must never be taken for a type letter.
      EXPECT_NE(fresh.typeLetter, '\n');
    }
  }
}

// When every answer is the address alone, the full read fails with kUnexpectedReply. It leaves the
// type letter, identity, version, serial number and calibration empty. The log line is matched
// exactly as it is written.
TEST_F(Sdi12Sensor, AnAddressOnlySensorGivesNoLetterSerialOrCalibration) {
  Start({}, {Fault(SdiFault::kAddressOnly, "*")});
  EXPECT_EQ(SDIGetSensorInfo(sensor.get()), halv::kUnexpectedReply);
  EXPECT_EQ(sensor->typeLetter, 0);
  EXPECT_STREQ(sensor->identity, "");
  EXPECT_EQ(sensor->firmwareNumber, 0u);
  EXPECT_STREQ(sensor->sn, "");
  EXPECT_STREQ(sensor->calibration, "");
  EXPECT_NE(LogText().find("SDIGetSensorType couldn't detirmine sensor type"), std::string::npos);
}

TEST_F(Sdi12Sensor, ShortIdentificationReadsNothingAnEarlierAnswerLeft) {
  Start({}, {Fault(SdiFault::kShort, "I", 10)});
  // The short identification overlays only the start of this longer text. A reader that went past
  // the new answer's end would find the model and version 356 here.
  strcpy(sensor->sensorReply, "013HALVORN 7KR   356SN42\r\n");  // an earlier, longer answer
  // SDIGetSensorVersion returns the firmware version, which is 0 here because the cut answer holds
  // only the vendor.
  EXPECT_EQ(SDIGetSensorVersion(sensor.get()), 0);
  EXPECT_EQ(sensor->firmwareNumber, 0u);
  EXPECT_STREQ(sensor->identity, "HALVORN");
}

// ---- Calibration read ----

TEST_F(Sdi12Sensor, XaDefaultTablesByTypeAndVersion) {
  // For 'z' and 'x', below 356 an empty or failed Xa becomes kOldTable while another answer stays.
  // From 356 to 399 an empty or other answer becomes kNewerZx, but kOldTable stays. From 400 on
  // the answer is kept, even nothing. For 'w' kNewerW applies from 353 to 401, answers are kept
  // from 402, and 'l' keeps an empty answer.
  enum XaAnswer { kShort, kOld, kOther, kFailed };
  struct Row {
    uint8_t letter;
    uint32_t version;
    XaAnswer xa;
    const char* calibration2;
    const char* verb;
  } rows[] = {
      {'z', 345, kShort, kOldTable, "set"},         {'z', 355, kOther, "2 3 4 5 6 7 8", "found"},
      {'z', 356, kShort, kNewerZx, "set"},          {'z', 360, kOld, kOldTable, "found"},
      {'z', 360, kOther, kNewerZx, "set"},          {'x', 399, kOther, kNewerZx, "set"},
      {'z', 400, kOther, "2 3 4 5 6 7 8", "found"}, {'z', 420, kFailed, "", "found"},
      {'x', 345, kFailed, kOldTable, "set"},        {'w', 352, kShort, kOldTable, "set"},
      {'w', 353, kShort, kNewerW, "set"},           {'w', 401, kOther, kNewerW, "set"},
      {'w', 402, kOther, "2 3 4 5 6 7 8", "found"}, {'l', 360, kShort, "", "found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.letter << " " << r.version << " " << r.xa);
    SdiSensorProfile p;
    p.xa = r.xa == kShort ? "" : r.xa == kOld ? kOldTable : "2 3 4 5 6 7 8";
    std::vector<SdiFault> faults;
    if (r.xa == kFailed) faults.push_back(Fault(SdiFault::kSilent, "Xa"));
    Start(p, faults);
    // Each row gets one try, with the full default wait for answers that do come and the quick
    // wait only where Xa is silenced.
    Quick(1, r.xa == kFailed ? kQuickTimeoutMs : kSdiDefaultTimeoutMs);
    sensor->typeLetter = r.letter;
    sensor->firmwareNumber = r.version;
    EXPECT_EQ(SDIGetSensorCalibration(sensor.get()), 1);
    EXPECT_STREQ(sensor->calibration2, r.calibration2);
    // "set" marks a default table put in place of the answer and "found" an answer that was kept.
    // Each row logs its Xa line exactly once.
    std::string line = std::string("SDIGetSensorCalibration ") + r.verb + " calibration Xa \"" +
                       r.calibration2 + "\"";
    EXPECT_EQ(Count(LogText(), line), 1u) << line;
    // Removing the log file keeps the next row's count to its own line.
    std::remove(logPath.c_str());
  }
}

// With letter 'y' a silent Xa fails the whole calibration read, and the log carries the code. The
// 'z' 420 row above instead ends with 1 and an empty table.
TEST_F(Sdi12Sensor, FailedXaFailsTheReadOfATwx2Only) {
  Start({}, {Fault(SdiFault::kSilent, "Xa")});
  Quick(1);
  sensor->typeLetter = 'y';
  EXPECT_EQ(SDIGetSensorCalibration(sensor.get()), halv::kNoAnswersAfterTries);
  EXPECT_NE(LogText().find("SDIGetSensorCalibration recieved error -22 looking for Xa"),
            std::string::npos);
}

// Letter '^' has no calibration. Both the read and the write return 0 without sending anything,
// even when a calibration text is held.
TEST_F(Sdi12Sensor, RainGaugeHasNoCalibration) {
  Start();
  sensor->typeLetter = '^';
  EXPECT_EQ(SDIGetSensorCalibration(sensor.get()), 0);
  strcpy(sensor->calibration, "1 2 3");
  EXPECT_EQ(SDISetSensorCalibration(sensor.get(), nullptr), 0);
  EXPECT_TRUE(HostUnits().empty());
}

TEST_F(Sdi12Sensor, X4MinusOneRepair) {
  struct Row {
    uint8_t letter;
    const char* x4;
    const char* calibration;
  } rows[] = {
      {'k', "-1 +2 -1", "+0 +2 +0"},
      {'z', "+2.5e-1 -1 -1.5 -10", "+2.5e-1 +0 -1.5 -10"},
      {'l', "-1 +2 -1", "-1 +2 -1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.x4);
    SdiSensorProfile p;
    p.x4 = r.x4;
    p.version = "420";
    Start(p);
    sensor->typeLetter = r.letter;
    sensor->firmwareNumber = 420;
    EXPECT_EQ(SDIGetSensorCalibration(sensor.get()), 1);
    EXPECT_STREQ(sensor->calibration, r.calibration);
    // A calibration read on its own starts with the address query before X4 and Xa.
    EXPECT_THAT(HostUnits(), ElementsAre("|", "?!", "|", "?X4!", "|", "?Xa!"));
    EXPECT_EQ(Count(LogText(), "SDIGetSensorCalibration updated X4 to remove '-1'"),
              r.letter == 'l' ? 0u : 1u);
    std::remove(logPath.c_str());
  }
}

// A K5 at version 339 with letter 'u' has its X4 converted during the full read only when it holds
// nine numbers. The six-number form is kept as read.
TEST_F(Sdi12Sensor, OldX4ConvertedOnReadOnlyWhenItHoldsNineNumbers) {
  struct Row {
    const char* x4;
    const char* calibration;
  } rows[] = {
      {"0 10 20 0 30 50 0 0 7", "0.000 -1.000000e+03 1.000000e+02 0.000000e+00 40.0 7.0"},
      {"0.1 -1.0e+03 1.0e+02 0 40.0 7.0", "0.1 -1.0e+03 1.0e+02 0 40.0 7.0"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.x4);
    SdiSensorProfile p;
    p.model = "K5    ";
    p.version = "339";
    p.typeLetter = 'u';
    p.x4 = r.x4;
    Start(p);
    EXPECT_EQ(SDIGetSensorInfo(sensor.get()), 1);
    EXPECT_STREQ(sensor->calibration, r.calibration);
  }
}

// ---- Calibration write ----

TEST_F(Sdi12Sensor, CalibrationWriteResults) {
  // Xb is sent even when X5 failed. The result is 1 when X5 succeeds and Xb succeeds or is not
  // sent. When both fail, Xb's code wins if Xb answered ERROR or nothing; otherwise X5's code is
  // returned.
  enum Ack { kOk, kError, kSilent, kOther, kNotSent };
  struct Row {
    Ack x5, xb;
    int result;
  } rows[] = {
      {kOk, kOk, 1},
      {kOk, kError, halv::kDeviceRejected},
      {kError, kOk, halv::kDeviceRejected},
      {kSilent, kOk, halv::kNoAnswersAfterTries},
      {kError, kSilent, halv::kNoAnswersAfterTries},  // both failed: Xb ended on a failed exchange
      {kSilent, kError, halv::kDeviceRejected},       // both failed: Xb answered ERROR
      {kError, kOther, halv::kDeviceRejected},        // both failed: Xb neither, so the X5 code
      {kError, kNotSent, halv::kDeviceRejected},
      {kOk, kNotSent, 1},
  };
  // kError answers ERROR, kSilent answers nothing and kOther answers with the address alone. kOk
  // and kNotSent add no fault.
  auto faultFor = [](Ack a, const char* command, std::vector<SdiFault>& out) {
    if (a == kError) out.push_back(Fault(SdiFault::kReply, command, 0, -1, "0ERROR\r\n"));
    if (a == kSilent) out.push_back(Fault(SdiFault::kSilent, command));
    if (a == kOther) out.push_back(Fault(SdiFault::kAddressOnly, command));
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "X5 " << r.x5 << " Xb " << r.xb);
    std::vector<SdiFault> faults;
    faultFor(r.x5, "X5", faults);
    faultFor(r.xb, "Xb", faults);
    Start({}, faults);
    Quick(1, r.x5 == kSilent || r.xb == kSilent ? kQuickTimeoutMs : kSdiDefaultTimeoutMs);
    sensor->typeLetter = 'z';
    strcpy(sensor->calibration, "1 2 3");
    // An empty calibration2 keeps Xb from being sent, as the CountCommands check confirms.
    strcpy(sensor->calibration2, r.xb == kNotSent ? "" : "4 5 6");
    EXPECT_EQ(SDISetSensorCalibration(sensor.get(), nullptr), r.result);
    EXPECT_EQ(sim->CountCommands("?Xb"), r.xb == kNotSent ? 0u : 1u);
    // Every failing row logs this one line, and a successful row logs none.
    EXPECT_EQ(Count(LogText(), "SDISetSensorCalibration did not set sensor calibration"),
              r.result == 1 ? 0u : 1u);
    std::remove(logPath.c_str());
  }
}

// A text given to the set is written instead of the held one, and the simulated sensor stores it
// as its X4. With the held text empty and none given, the set returns 0, sends nothing and logs
// why.
TEST_F(Sdi12Sensor, CalibrationTextGivenOrHeld) {
  Start();
  sensor->typeLetter = 'l';  // no Xb
  EXPECT_EQ(SDISetSensorCalibration(sensor.get(), "9 8 7"), 1);
  EXPECT_EQ(sim->X4(), "9 8 7");
  sensor->calibration[0] = '\0';
  peer.ClearTranscript();
  EXPECT_EQ(SDISetSensorCalibration(sensor.get(), nullptr), 0);
  EXPECT_TRUE(HostUnits().empty());
  EXPECT_NE(LogText().find("SDISetSensorCalibration doesn't have a valid X5 calibration string"),
            std::string::npos);
}

TEST_F(Sdi12Sensor, TextsThatWouldBreakTheCommandAreRefusedBeforeAnythingIsSent) {
  Start();
  sensor->typeLetter = 'z';
  strcpy(sensor->calibration, "1 2 3");
  strcpy(sensor->calibration2, "4 5!0A5");  // would send "?Xb4 5!" and then "0A5!!"
  EXPECT_EQ(SDISetSensorCalibration(sensor.get(), nullptr), halv::kOutOfRange);
  // A text given to the set is checked just as a held one is.
  EXPECT_EQ(SDISetSensorCalibration(sensor.get(), "1|2"), halv::kOutOfRange);
  strcpy(sensor->calibration2, "4 5 6");
  // Xb is made valid again so that only the given X5 text with its CR is at fault.
  EXPECT_EQ(SDISetSensorCalibration(sensor.get(), "1\r2"), halv::kOutOfRange);
  // A serial number containing an LF is refused in the same way.
  strcpy(sensor->sn, "SN\n1");
  EXPECT_EQ(SDISetSensorSN(sensor.get()), halv::kOutOfRange);
  // '!' and NUL are no address, and '|' is no type letter.
  EXPECT_EQ(SDISetSensorAddress(sensor.get(), '!'), halv::kOutOfRange);
  EXPECT_EQ(SDISetSensorAddress(sensor.get(), '\0'), halv::kOutOfRange);
  EXPECT_EQ(SDISetSensorType(sensor.get(), '|'), halv::kOutOfRange);
  EXPECT_TRUE(HostUnits().empty());
}

// What the settings save asks before it keeps the values: would the write send each of them, or
// would its set function refuse one? Nothing is sent.
TEST_F(Sdi12Sensor, SendableIsWhatTheSetFunctionsWouldSend) {
  // SDISensorInfoSendable checks, without sending, the same texts the set functions would. Bytes
  // above DEL pass, and an empty serial number or X5 is simply not sent. Xb counts only for a
  // letter that writes it ('z' but not 'u'), and letter '^' has no calibration checked.
  struct Row {
    const char* what;
    char address;
    uint8_t letter;
    const char* sn;
    const char* x5;
    const char* xb;
    bool sendable;
  };
  const Row rows[] = {
      {"as read", '0', 'z', "SN0042", "+1.0 +0.5", "1 1.5 2.0", true},
      {"bytes above DEL", '0', 'z', "SN\xe9\x80", "+1.0 \xff", "1 1.5 2.0", true},
      {"no serial number, no calibration", '0', 'z', "", "", "1\x1b", true},
      {"TAB in the serial number", '0', 'z', "SN\t42", "+1.0", "1", false},
      {"'!' in the serial number", '0', 'z', "SN!42", "+1.0", "1", false},
      {"DEL in the X5 text", '0', 'z', "SN42", "+1.0\x7f", "1", false},
      {"'|' in the X5 text", '0', 'u', "SN42", "+1.0|", "1", false},
      {"ESC in the Xb table of a type that writes it", '0', 'z', "SN42", "+1.0", "1\x1b", false},
      {"ESC in the Xb table of a type that does not", '0', 'u', "SN42", "+1.0", "1\x1b", true},
      {"a ZUB-4 gets no calibration", '0', '^', "SN42", "+1.0\x1b", "1\x1b", true},
      {"TAB as the address", '\t', 'z', "SN42", "+1.0", "1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The fixture's sensor is reused across rows. Each row sets every field that is checked, so no
    // earlier value leaks in.
    sensor->address = row.address;
    sensor->typeLetter = row.letter;
    strcpy(sensor->sn, row.sn);
    strcpy(sensor->calibration, row.x5);
    strcpy(sensor->calibration2, row.xb);
    EXPECT_EQ(SDISensorInfoSendable(sensor.get()), row.sendable);
  }
  // Across all the rows, Sendable sent nothing.
  EXPECT_TRUE(HostUnits().empty());
}

// ---- Serial number ----

TEST_F(Sdi12Sensor, SerialNumberReadAndWrite) {
  // For a sensor without a serial number, the read returns 0. The write then returns 0 without
  // sending, so only the read's break and ?X# appear.
  SdiSensorProfile p;
  p.sn = "";
  Start(p);
  EXPECT_EQ(SDIGetSensorSN(sensor.get()), 0);  // the sensor has none
  EXPECT_STREQ(sensor->sn, "");
  EXPECT_EQ(SDISetSensorSN(sensor.get()), 0);
  EXPECT_NE(LogText().find("SDISetSensorSN didn't find a valid serial number"), std::string::npos);
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?X#!"));
}

// An ERROR answer does not stop the serial-number write. The command is sent on each of the three
// tries, the call ends with kDeviceRejected, and the sensor keeps SN0042.
TEST_F(Sdi12Sensor, SerialNumberWriteKeepsTryingAfterError) {
  Start({}, {Fault(SdiFault::kReply, "X#", 0, -1, "0ERROR\r\n")});
  sensor->tries = 3;
  strcpy(sensor->sn, "SN1");
  EXPECT_EQ(SDISetSensorSN(sensor.get()), halv::kDeviceRejected);
  EXPECT_EQ(sim->CountCommands("?X#SN1!"), 3u);
  EXPECT_EQ(sim->Sn(), "SN0042");
}

// ---- Address and everything written back ----

TEST_F(Sdi12Sensor, SetInfoReportsTheFailedAddressChangeThoughTheCalibrationWasWritten) {
  // The address change is refused, yet the calibration after it in the write order still reaches
  // the sensor's X4. The call returns the address failure.
  Start();
  sim->SetRefuseAddressChange(true);
  sensor->typeLetter = 'l';
  sensor->address = '3';
  strcpy(sensor->calibration, "5 6 7");
  EXPECT_EQ(SDISetSensorInfo(sensor.get()), halv::kUnexpectedReply);
  EXPECT_EQ(sim->X4(), "5 6 7");
  EXPECT_EQ(sim->Address(), '0');
  EXPECT_NE(LogText().find("SDISetSensorAddress could not set sensor address to '3'"),
            std::string::npos);
}

// The address command goes out on address '0' and moves the sensor to '4'.
TEST_F(Sdi12Sensor, AddressChangeGoesToAddressZero) {
  Start();
  EXPECT_EQ(SDISetSensorAddress(sensor.get(), '4'), 1);
  EXPECT_EQ(sim->Address(), '4');
  EXPECT_THAT(HostUnits(), ElementsAre("|", "0A4!"));
  // The wildcard still reaches it; '0' no longer does.
  EXPECT_EQ(SDIGetSensorVersion(sensor.get()), 356);
  // The held address follows the one the sensor now answers with.
  EXPECT_EQ(sensor->address, '4');
}

// ---- Type ----

TEST_F(Sdi12Sensor, TypeLetterFromTheSensorOrItsModelName) {
  // A letter from X8, with or without a blank before it, is taken as it is. Without one, the model
  // name from the identification decides: 7KR gives 'z', RL-KV gives '}', RL-KR gives DEL, and
  // TWX-2 gives none, with kNotSupported.
  struct Row {
    char letter;
    bool space;
    const char* model;
    int result;
    uint8_t typeLetter;
  } rows[] = {
      {'k', false, "12KV  ", 1, 'k'}, {'w', true, "HB4   ", 1, 'w'},
      {0, false, "7KR   ", 1, 'z'},   {0, false, "RL-KV ", 1, '}'},
      {0, false, "RL-KR ", 1, 0x7F},  {0, false, "TWX-2 ", halv::kNotSupported, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.model);
    SdiSensorProfile p;
    p.typeLetter = r.letter;
    p.spaceBeforeLetter = r.space;
    p.model = r.model;
    Start(p);
    // Clearing the identity and the letter makes SDIGetSensorType ask for the identification
    // itself.
    sensor->identity[0] = '\0';
    sensor->typeLetter = 0;
    EXPECT_EQ(SDIGetSensorType(sensor.get()), r.result);
    EXPECT_EQ(sensor->typeLetter, r.typeLetter);
    // Without a letter the model name comes from the identification.
    if (r.letter)
      EXPECT_THAT(HostUnits(), ElementsAre("|", "?X8!"));
    else
      EXPECT_THAT(HostUnits(), ElementsAre("|", "?X8!", "|", "?I!"));
  }
}

// A sensor that gives no letter and whose model name gives none leaves the letter held before.
TEST_F(Sdi12Sensor, TypeLetterHeldStaysWhenNoneIsFound) {
  // Whether X8 answers with the address alone or not at all, a model name with no letter leaves
  // the held 'y' in place. The result is still 1, and the log reports 'y'.
  struct Row {
    const char* what;
    std::vector<SdiFault> faults;
  } rows[] = {
      {"X8 answered with the address alone", {Fault(SdiFault::kAddressOnly, "X8")}},
      {"X8 not answered", {Fault(SdiFault::kSilent, "X8")}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    SdiSensorProfile p;
    p.model = "TWX-2 ";  // no letter from the model name
    Start(p, r.faults);
    Quick(1);
    sensor->typeLetter = 'y';
    EXPECT_EQ(SDIGetSensorType(sensor.get()), 1);
    EXPECT_EQ(sensor->typeLetter, 'y');
    EXPECT_EQ(Count(LogText(), "SDIGetSensorType found sensor type as \"y\""), 1u);
    std::remove(logPath.c_str());
  }
}

// The type is either a letter, sent as ?X9 followed by the letter, or a family constant, which
// re-sends the present letter only when it belongs to that family. A family mismatch ends with
// kUnexpectedReply and an invalid value with kOutOfRange, both before anything is sent.
TEST_F(Sdi12Sensor, SetType) {
  struct Row {
    const char* what;
    uint32_t type;
    uint8_t present;
    int result;
    const char* sent;  // null: nothing on the wire
  } rows[] = {
      {"a letter", 'q', 'z', 1, "?X9 q!"},
      {"TWX family keeps a TWX letter", kSdiFamilyTwx, 'l', 1, "?X9 l!"},
      {"QLM family keeps a QLM letter", kSdiFamilyQlm, 'o', 1, "?X9 o!"},
      {"TWX family refuses another letter", kSdiFamilyTwx, 'z', halv::kUnexpectedReply, nullptr},
      {"HLX family refuses another letter", kSdiFamilyHlx, 'y', halv::kUnexpectedReply, nullptr},
      {"BR-x family refuses no letter", kSdiFamilyBr, 0, halv::kUnexpectedReply, nullptr},
      {"0", 0, 'z', halv::kOutOfRange, nullptr},
      {"255", 255, 'z', halv::kOutOfRange, nullptr},
      {"not a letter or a family", 300, 'z', halv::kOutOfRange, nullptr},
      // DEL is the TAV3N-KR sensor's letter.
      {"DEL", 0x7F, 'z', 1, "?X9 \x7f!"},
      {"the adapter's break", '|', 'z', halv::kOutOfRange, nullptr},
      {"a control character", 0x01, 'z', halv::kOutOfRange, nullptr},
      {"LF", '\n', 'z', halv::kOutOfRange, nullptr},
      {"ESC", 0x1B, 'z', halv::kOutOfRange, nullptr},
      {"'!'", '!', 'z', halv::kOutOfRange, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto& s = Start();
    sensor->typeLetter = r.present;
    EXPECT_EQ(SDISetSensorType(sensor.get(), r.type), r.result);
    if (r.sent) {
      EXPECT_THAT(HostUnits(), ElementsAre("|", r.sent));
      // The letter stands at index 4 of a sent command such as "?X9 q!", and the simulated sensor
      // must hold it afterwards.
      EXPECT_EQ(s.TypeLetter(), r.sent[4]);
    } else {
      EXPECT_TRUE(HostUnits().empty());
    }
  }
  // A sensor that answers X9 with its address alone does not confirm the change, so the call ends
  // with kUnexpectedReply and a log line.
  Start({}, {Fault(SdiFault::kAddressOnly, "X9")});
  EXPECT_EQ(SDISetSensorType(sensor.get(), 'q'), halv::kUnexpectedReply);
  EXPECT_NE(LogText().find("SDISetSensorType could not set sensor type to \"q\""),
            std::string::npos);
}

}  // namespace
