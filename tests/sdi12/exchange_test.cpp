// The exchange through the cable adapter: breaks, pauses, the recovery after silence, retries,
// and the loader and firmware commands, checked by what crossed the wire.
#include <gmock/gmock.h>

#include <cstdio>

#include "comm/waits.h"
#include "sim/personalities.h"
#include "tests/sdi12/sdi12_fixture.h"

using halvsim::SdiFault;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Sdi12Exchange = Sdi12Fixture;

TEST_F(Sdi12Exchange, IdentificationOnTheWire) {
  Start();
  const uint32_t start = HSMilliseconds();
  EXPECT_EQ(SDIGetSensorVersion(sensor.get()), 356);
  EXPECT_GE(HSMilliseconds() - start, kBreakPauseMs);
  EXPECT_EQ(sensor->address, '0');
  EXPECT_STREQ(sensor->identity, "HALVORN 7KR   356SN42");
  EXPECT_EQ(sensor->firmwareNumber, 356u);

  // A break, 175 ms for the adapter, then the command with no line end.
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?I!"));
  EXPECT_EQ(peer.PeerBytes(), "013HALVORN 7KR   356SN42\r\n");
  std::string text = LogText();
  EXPECT_NE(text.find("HalvSDI12: SDISendCommand sent \"?I!\""), std::string::npos) << text;
  // The reply's line feed is quoted, so the message stays one line of the log.
  EXPECT_NE(text.find("SDISendCommand recieved \"013HALVORN 7KR   356SN42\r\\n\""),
            std::string::npos);
  EXPECT_NE(text.find("SDIGetSensorVersion found sensor info: HALVORN 7KR   356SN42"),
            std::string::npos);
}

// The five attempts of a command the sensor stays silent to, with the recovery after each.
std::vector<std::string> FiveSilentAttempts(const std::string& command) {
  const std::vector<std::string> recovery = {"|", "|", "|", "?!"};
  std::vector<std::string> units;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (attempt % 2 == 1) units.push_back("|");
    units.push_back(command);
    units.insert(units.end(), recovery.begin(), recovery.end());
  }
  return units;
}

TEST_F(Sdi12Exchange, SilentToTheCommandGetsFiveAttemptsWithBreaksBeforeOddOnes) {
  struct Row {
    const char* what;
    std::vector<SdiFault> faults;
  } rows[] = {
      {"silent", {Fault(SdiFault::kSilent, "I")}},
      // The recovery's LF comes after the purge before an attempt without a break: a bare line
      // end is no answer.
      {"the recovery answer's LF lands in the next attempt",
       {Fault(SdiFault::kSilent, "I"), Fault(SdiFault::kHeldLf, "")}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start({}, r.faults);
    Quick(5, 200);
    const uint32_t start = HSMilliseconds();
    EXPECT_EQ(SDIGetSensorVersion(sensor.get()), halv::kNoAnswersAfterTries);
    const uint32_t took = HSMilliseconds() - start;

    EXPECT_THAT(HostUnits(), ElementsAreArray(FiveSilentAttempts("?I!")));
    // 175 ms after each of the three breaks before a command, 30 ms after each recovery break.
    EXPECT_GE(took, 3 * kBreakPauseMs + 5 * 3 * kRecoveryPauseMs);
    EXPECT_EQ(Count(LogText(), "SDIGetSensorVersion recieved error -22"), 1u);
    std::remove(logPath.c_str());
  }
}

TEST_F(Sdi12Exchange, SilentToEverythingEndsAfterTheFirstRecovery) {
  Start({}, {Fault(SdiFault::kSilent, "*")});
  Quick(5, 200);
  EXPECT_EQ(SDIGetSensorVersion(sensor.get()), halv::kNoAnswer);
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?I!", "|", "|", "|", "?!"));
}

TEST_F(Sdi12Exchange, RetryAnswerDoesNotStartWithTheRecoveryAnswersLineFeed) {
  // The first "?I!" is lost; the recovery's answer has its LF arrive late, while the retry
  // waits for its own answer.
  Start({}, {Fault(SdiFault::kSilent, "I", 0, 1), Fault(SdiFault::kStrayLf, "", 40, 1)});
  Quick(5);
  EXPECT_EQ(SDIGetSensorVersion(sensor.get()), 356);
  EXPECT_EQ(sensor->address, '0');
  EXPECT_STREQ(sensor->identity, "HALVORN 7KR   356SN42");
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?I!", "|", "|", "|", "?!", "?I!"));
}

// An answer to a command for one address counts only when it comes from there; another
// sensor's answer is retried like silence. The wildcard takes an answer from any address.
TEST_F(Sdi12Exchange, AnswerFromAnotherAddress) {
  const std::vector<std::string> onceRetried = {"|", "0I!", "|", "|", "|", "?!", "0I!"};
  struct Row {
    const char* what;
    const char* command;
    int times;  // answers from address 1 before the sensor's own
    int result;
    const char* reply;
    std::vector<std::string> units;
  } rows[] = {
      {"once", "0I!", 1, 26, "013HALVORN 7KR   356SN42\r\n", onceRetried},
      {"always", "0I!", -1, halv::kNoAnswersAfterTries, "", FiveSilentAttempts("0I!")},
      {"to the wildcard", "?I!", -1, 26, "113HALVORN 7KR   356SN42\r\n", {"|", "?I!"}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start({}, {Fault(SdiFault::kOtherAddress, "I", 0, r.times, "1")});
    Quick(5, 200);
    char reply[64] = "stale";
    uint32_t length = sizeof reply;
    EXPECT_EQ(SDISendCommand(sensor.get(), r.command, reply, &length, nullptr), r.result);
    EXPECT_STREQ(reply, r.reply);
    EXPECT_THAT(HostUnits(), ElementsAreArray(r.units));
  }
}

// The restore's address change: an answer from a third address is retried, and the sensor only
// moves when it took the command.
TEST_F(Sdi12Exchange, AddressChangeAnsweredFromAnotherAddress) {
  struct Row {
    const char* what;
    int times;
    int result;
    char address;  // the simulated sensor's afterwards
  } rows[] = {
      {"once", 1, 1, '5'},
      {"always", -1, halv::kNoAnswersAfterTries, '0'},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start({}, {Fault(SdiFault::kOtherAddress, "A", 0, r.times, "7")});
    Quick(5, 200);
    EXPECT_EQ(SDISetSensorAddress(sensor.get(), '5'), r.result);
    EXPECT_EQ(sim->Address(), r.address);
    EXPECT_EQ(sim->CountCommands("0A5!"), r.times > 0 ? 2u : 5u);
  }
}

TEST_F(Sdi12Exchange, ReplyCutToTheCallersCapacity) {
  Start();
  char reply[5];
  uint32_t length = sizeof reply, elapsed = 0;
  EXPECT_EQ(SDISendCommand(sensor.get(), "?I!", reply, &length, &elapsed), 26);
  EXPECT_STREQ(reply, "013H");
  EXPECT_EQ(length, 4u);
  EXPECT_GE(elapsed, 175u);
  EXPECT_NE(LogText().find("DeviceCommand got 22 more bytes than expected (?I!)"),
            std::string::npos);
}

TEST_F(Sdi12Exchange, FailureEmptiesTheReply) {
  Start({}, {Fault(SdiFault::kSilent, "*")});
  Quick(1, 100);
  char reply[16] = "stale";
  uint32_t length = sizeof reply;
  EXPECT_EQ(SDISendCommand(sensor.get(), "?I!", reply, &length, nullptr), halv::kNoAnswer);
  EXPECT_STREQ(reply, "");
  EXPECT_EQ(length, 0u);
}

TEST_F(Sdi12Exchange, NoTriesAllowedIsNeverSuccess) {
  Start();
  sensor->tries = 0;
  EXPECT_EQ(SDISendCommand(sensor.get(), "?I!", nullptr, nullptr, nullptr),
            halv::kNoAnswersAfterTries);
  EXPECT_EQ(SDISetSensorType(sensor.get(), 'q'), halv::kNoAnswersAfterTries);
  strcpy(sensor->sn, "SN1");
  EXPECT_EQ(SDISetSensorSN(sensor.get()), halv::kNoAnswersAfterTries);
  EXPECT_TRUE(HostUnits().empty());
}

// ---- Loader and firmware check ----

TEST_F(Sdi12Exchange, InvokeLoaderSendsTheAdapterKeysAndRestoresItsLimits) {
  Start();
  const uint32_t start = HSMilliseconds();
  EXPECT_EQ(SDIInvokeHalvBSL(sensor.get()), 1);
  EXPECT_GE(HSMilliseconds() - start, kBreakPauseMs + 2 * kLoaderKeyPauseMs);
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?B!", "]", "P"));
  EXPECT_TRUE(sim->LoaderStarted());
  EXPECT_EQ(sensor->tries, 5u);
  EXPECT_EQ(sensor->sensorTimeoutMs, 2000u);
}

TEST_F(Sdi12Exchange, InvokeLoaderOnASensorWithoutOne) {
  halvsim::SdiSensorProfile p;
  p.hasLoader = false;
  Start(p);
  EXPECT_EQ(SDIInvokeHalvBSL(sensor.get()), halv::kSensorNoLoader);
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?B!"));
  EXPECT_EQ(sensor->tries, 5u);
  EXPECT_EQ(sensor->sensorTimeoutMs, 2000u);
  EXPECT_NE(LogText().find("SDIInvokeHalvBSL: sensor reported a missing HalvBSL"),
            std::string::npos);
}

TEST_F(Sdi12Exchange, InvokeLoaderTriesOnceAndGoesOnWhateverTheAnswer) {
  Start({}, {Fault(SdiFault::kSilent, "*")});
  EXPECT_EQ(SDIInvokeHalvBSL(sensor.get()), 1);
  EXPECT_THAT(HostUnits(), ElementsAre("|", "?B!", "|", "|", "|", "?!", "]", "P"));
  EXPECT_EQ(sensor->tries, 5u);
  EXPECT_EQ(sensor->sensorTimeoutMs, 2000u);
}

TEST_F(Sdi12Exchange, FirmwareCheckVerdicts) {
  struct Row {
    const char* what;
    bool good;
    std::vector<SdiFault> faults;
    int result;
    const char* line;
  } rows[] = {
      {"good", true, {}, 1, "SDICheckBinary found good firmware"},
      {"corrupt", false, {}, halv::kSensorFirmwareCorrupt, "SDICheckBinary found corrupt firmware"},
      {"no verdict",
       true,
       {Fault(SdiFault::kReply, "post", 0, -1, "0busy\r\n")},
       halv::kNotSupported,
       "SDICheckBinary unable to check firmware"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    halvsim::SdiSensorProfile p;
    p.firmwareGood = r.good;
    Start(p, r.faults);
    EXPECT_EQ(SDICheckBinary(sensor.get()), r.result);
    EXPECT_THAT(HostUnits(), ElementsAre("|", "?post!"));
    EXPECT_NE(LogText().find(r.line), std::string::npos);
  }
}

}  // namespace

// ---- The simulator as halvsim presents it ----

TEST_F(Sdi12Exchange, HalvsimPersonalityTakesItsOptions) {
  const halvsim::Personality* p = halvsim::FindPersonality("sdi12");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->make({"colour=blue"}, peer));
  EXPECT_FALSE(p->make({"short=I"}, peer));         // needs its length
  EXPECT_FALSE(p->make({"otheraddr=I"}, peer));     // needs the other address
  EXPECT_FALSE(p->make({"otheraddr=I:12"}, peer));  // one character
  EXPECT_TRUE(p->make({"otheraddr=I:1", "heldlf=query"}, peer));
  halvsim::Behaviour b = p->make({"address=3", "model=K5    ", "ver=339", "letter=u",
                                  "x4=0 10 20 0 30 50 0 0 7", "silent=X#", "delay=5"},
                                 peer);
  ASSERT_TRUE(b);
  peer.Start(std::move(b));
  Quick(1);
  EXPECT_EQ(SDIGetSensorInfo(sensor.get()), 1);
  EXPECT_EQ(sensor->address, '3');
  EXPECT_EQ(sensor->firmwareNumber, 339u);
  EXPECT_EQ(sensor->typeLetter, 'u');
  EXPECT_STREQ(sensor->sn, "");
  EXPECT_STREQ(sensor->calibration, "0.000 -1.000000e+03 1.000000e+02 0.000000e+00 40.0 7.0");
}
