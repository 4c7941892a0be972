// Instrument settings across a firmware replacement: read what the type keeps, reset the simulated
// instrument to its factory values, write it back, and find the instrument holding what it held.
// Then the rules of single bits and of the run, seen from the simulator's side.
#include <algorithm>
#include <cstring>

#include "instrument_fixture.h"

namespace {

// What each type keeps across an update (the save masks), and its record sets in name order.
struct RoundTrip {
  // Label for this case; the name generator at the end of the instantiation turns it into the
  // test's suffix, so each label must be unique and use only letters and digits.
  const char* name;
  int type;
  // Setting bits handed to both GetInstInfo and SetInstInfo. For type 7, 0x100192 has five bits
  // set, which matches the five "get" lines the priority-order test expects for it.
  uint32_t mask;
  // Equation records the instrument must hold after the write-back. They are compared element by
  // element with s.Eqn(), so their order matters.
  std::vector<std::string> eqnSorted;
  std::vector<std::string> userNamesSorted;  // the names of the user records, in order
  bool crlf = false;  // the instrument frames its replies "\r\n" value "\r\n>"
};

// Recovers the display name of one encoded user record. It wraps the value in a one-entry record
// set, lets ExtractNames fill the entry's name (with no protocol and kRecordsUser), then copies
// the name out and frees the set.
std::string UserName(const std::string& base64) {
  RecordSet set{};
  AllocateRecords(&set, 1);
  set.count = 1;
  // snprintf cuts a value longer than the entry's field rather than writing past it.
  snprintf(set.entries[0].value, sizeof set.entries[0].value, "%s", base64.c_str());
  ExtractNames(nullptr, &set, kRecordsUser);
  std::string name = set.entries[0].name;
  FreeRecords(&set);
  return name;
}

class SettingsRoundTrip : public InstrumentFixture,
                          public ::testing::WithParamInterface<RoundTrip> {};

// Snapshots the simulated instrument, reads the type's bits, resets the simulator to factory
// values, writes the bits back and compares every store. The snapshot comes before GetInstInfo, so
// it reflects the instrument itself and not what the host read.
TEST_P(SettingsRoundTrip, TheInstrumentHoldsWhatItHeldBefore) {
  const RoundTrip& c = GetParam();
  halvsim::InstrumentProfile profile = halvsim::DefaultInstrumentProfile(c.type);
  profile.crlf = c.crlf;
  auto& s = Start(profile);
  Ready();
  // Only types whose info asks for a battery check get one, and the simulator's default profile is
  // expected to report 85 percent.
  if (info.checkBattery) {
    int percent = -1;
    EXPECT_EQ(HPCheckBattery(proto.get(), &percent), 1);
    EXPECT_EQ(percent, 85);
  }
  // These four copies are what the write-back must restore.
  const auto settings = s.Settings();
  const auto cal = s.Cal();
  const auto eqn = s.Eqn();
  const auto user = s.User();

  // The read must record exactly the requested mask and the type it ran against. On failure,
  // LogText() prints the exchange.
  ASSERT_EQ(GetInstInfo(proto.get(), c.mask), 1) << LogText();
  EXPECT_EQ(proto->instSettings.settingMask, c.mask);
  EXPECT_EQ(proto->instSettings.settingsType, c.type);

  // The reset must visibly change the settings; otherwise the equality after SetInstInfo would
  // pass without anything having been written.
  s.ResetToFactory();
  ASSERT_NE(s.Settings(), settings);
  if (info.needsLogin) {
    ASSERT_EQ(HPLogin(proto.get()), 1);
  }
  ASSERT_EQ(SetInstInfo(proto.get(), c.mask), 1) << LogText();

  EXPECT_EQ(s.Settings(), settings);
  EXPECT_EQ(s.Cal(), cal);
  // Equation records are compared in place against the sorted list, so the write-back must leave
  // them in that order.
  EXPECT_EQ(s.Eqn(), c.eqnSorted);
  std::vector<std::string> names;
  // User records are held encoded, so their extracted names are compared to keep the expected list
  // readable.
  for (const auto& u : s.User()) names.push_back(UserName(u));
  EXPECT_EQ(names, c.userNamesSorted);
  // Sorted, but the same records.
  auto sortedEqn = eqn, sortedUser = user, afterUser = s.User();
  std::sort(sortedEqn.begin(), sortedEqn.end());
  std::sort(sortedUser.begin(), sortedUser.end());
  std::sort(afterUser.begin(), afterUser.end());
  auto afterEqn = s.Eqn();
  std::sort(afterEqn.begin(), afterEqn.end());
  // Sorting both sides removes order from the comparison. Both record sets therefore come back
  // with the same entries as before, none dropped and none duplicated.
  EXPECT_EQ(afterEqn, sortedEqn);
  EXPECT_EQ(afterUser, sortedUser);
}

// Each type runs with its own mask, and the two Crlf entries repeat types 7 and 15 with the "\r\n"
// reply framing. Types 15 and 22 share record lists, but their masks differ in bit 0x40
// (0x38000842 against 0x38000802).
INSTANTIATE_TEST_SUITE_P(
    Types, SettingsRoundTrip,
    ::testing::Values(
        RoundTrip{"Type7", 7, 0x100192, {}, {}}, RoundTrip{"Type14", 14, 0x2C0013, {}, {}},
        RoundTrip{
            "Type15", 15, 0x38000842, {"a x`2", "Ab 3*x", "b_x 1.5*x+2"}, {"Attic", "Kitchen s"}},
        RoundTrip{"Type16", 16, 0x28400802, {}, {"Alpha", "beta", "Zeta"}},
        RoundTrip{"Type21", 21, 0x8002, {}, {}},
        RoundTrip{
            "Type22", 22, 0x38000802, {"a x`2", "Ab 3*x", "b_x 1.5*x+2"}, {"Attic", "Kitchen s"}},
        RoundTrip{"Type7Crlf", 7, 0x100192, {}, {}, true},
        RoundTrip{"Type15Crlf",
                  15,
                  0x38000842,
                  {"a x`2", "Ab 3*x", "b_x 1.5*x+2"},
                  {"Attic", "Kitchen s"},
                  true}),
    [](const auto& i) { return std::string(i.param.name); });

// Checks the settings table against both command orders. Every bit in the get order needs a row
// with a get command or a record kind, and every bit in the set order needs a set format and must
// lie outside kNoSetCommand.
TEST(SettingTable, EveryBitOfBothOrdersHasItsRowAndFieldsFit) {
  for (size_t i = 0; i < instset::kGetOrderCount; ++i) {
    const instset::Setting* row = instset::FindSetting(instset::kGetOrder[i]);
    ASSERT_NE(row, nullptr) << std::hex << instset::kGetOrder[i];
    EXPECT_TRUE(row->getCommand || row->kind == instset::Kind::kRecords);
  }
  for (size_t i = 0; i < instset::kSetOrderCount; ++i) {
    const instset::Setting* row = instset::FindSetting(instset::kSetOrder[i]);
    ASSERT_NE(row, nullptr) << std::hex << instset::kSetOrder[i];
    EXPECT_NE(row->setFormat, nullptr);
    EXPECT_EQ(instset::kSetOrder[i] & instset::kNoSetCommand, 0u);
  }
  // Each order names each bit once; only the bits without a command are missing from Get.
  uint32_t get = 0, set = 0;
  for (size_t i = 0; i < instset::kGetOrderCount; ++i) get |= instset::kGetOrder[i];
  for (size_t i = 0; i < instset::kSetOrderCount; ++i) set |= instset::kSetOrder[i];
  EXPECT_EQ(instset::kGetOrderCount, 30u);
  EXPECT_EQ(instset::kSetOrderCount, 29u);
  // Get covers every bit except the type bit and the unused one; Set covers every bit that has a
  // set command.
  EXPECT_EQ(get, ~(instset::kSettingsType | instset::kUnused10000));
  EXPECT_EQ(set, ~instset::kNoSetCommand);
  // Text widths are the record's fields less the NUL.
  InstrumentSettings s{};
  for (size_t i = 0; i < instset::kSettingCount; ++i) {
    const instset::Setting& row = instset::kSettings[i];
    // TextField returns a pointer only for text rows. Writing the NUL at index width touches the
    // last byte the row claims, so this write and the offset check together cover the whole field.
    if (char* t = instset::TextField(&s, row)) {
      EXPECT_LE(row.offset + row.width + 1, sizeof s) << row.field;
      t[row.width] = '\0';
    }
  }
  // The pairs are two consecutive rows of one bit: hadj then tau, -p then -pv.
  EXPECT_STREQ(instset::FindSetting(instset::kHadjTau)[1].field, "tau");
  EXPECT_EQ(instset::FindSetting(instset::kHadjTau)[1].bit, instset::kHadjTau);
  EXPECT_STREQ(instset::FindSetting(instset::kP)[1].getCommand, "get -pv");
  EXPECT_EQ(instset::FindSetting(instset::kP)[1].bit, instset::kP);
  // By the rule above, these widths mean a 64-byte adccal field and a 16-byte sn field.
  EXPECT_EQ(instset::FindField("adccal")->width, 63u);
  EXPECT_EQ(instset::FindField("sn")->width, 15u);
}

using Settings = InstrumentFixture;

// A zero mask returns 0 from both directions, while a mask holding only command-less bits reads
// successfully; in no case does any line reach the instrument.
TEST_F(Settings, EmptyMaskSendsNothing) {
  StartType(7);
  Ready();
  const size_t before = sim->Lines().size();
  EXPECT_EQ(GetInstInfo(proto.get(), 0), 0);
  EXPECT_EQ(SetInstInfo(proto.get(), 0), 0);
  // Bits without a command: nothing to read.
  EXPECT_EQ(GetInstInfo(proto.get(), instset::kSettingsType | instset::kUnused10000), 1);
  // The pause gives any line the calls might have sent time to reach the simulator's log before
  // counting.
  usleep(50000);
  EXPECT_EQ(sim->Lines().size(), before);
}

// Each row lists the exact get lines one read sends. The bit order fixes their sequence and the
// type picks the command, so the kUvals bit is "get -pvuser" on type 15 and "get -uvals" on type
// 7.
TEST_F(Settings, GetsInPriorityOrderWithTheTypesOptions) {
  struct Row {
    int type;
    uint32_t mask;
    std::vector<std::string> lines;
  } rows[] = {
      {7, 0x100192, {"get -sn", "get -contr", "get -units", "get -adc", "get -sample"}},
      {15, instset::kUvals, {"get -pvuser"}},
      {7, instset::kUvals, {"get -uvals"}},
      {7, instset::kUnits | instset::kZRUnits, {"get -units", "get -units"}},
      {16, instset::kP, {"get -p", "get -pv"}},
  };
  // Each row restarts the instrument as its type. Both names of the user values are given a value,
  // so whichever command the type uses gets an answer.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    StartType(row.type);
    Ready();
    sim->SetSetting("uvals", "1 2");
    sim->SetSetting("pvuser", "1 2");
    // Lines from start-up and Ready are dropped, so only this read's queries are compared. For
    // example, type 7 with kUnits|kZRUnits sends "get -units" twice, once per bit.
    const size_t skip = sim->Lines().size();
    GetInstInfo(proto.get(), row.mask);
    auto lines = sim->Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(skip));
    EXPECT_EQ(lines, row.lines);
  }
  // "-units" both ways: a number into units and a text into ZRUnits.
  EXPECT_EQ(proto->instSettings.units, 1);
  EXPECT_STREQ(proto->instSettings.ZRUnits, "1");
}

// Type 14's default profile holds three entries. Queries 0 to 2 succeed, and query 3 is sent but
// finds nothing, which ends the series; so cal[3] stays empty and "get -cal 4" never goes out.
TEST_F(Settings, CalibrationSeriesEndsAtTheFirstMissingEntry) {
  StartType(14);
  Ready();
  EXPECT_EQ(GetInstInfo(proto.get(), instset::kCal), 1);
  for (const char* n : {"0", "1", "2", "3"})
    EXPECT_GE(sim->CountLines(std::string("get -cal ") + n), 1u) << n;
  EXPECT_EQ(sim->CountLines("get -cal 4"), 0u);
  EXPECT_STREQ(proto->instSettings.cal[2], "2 1.021 -0.204");
  EXPECT_STREQ(proto->instSettings.cal[3], "");
  EXPECT_TRUE(proto->instSettings.settingMask & instset::kCal);

  // None at all: a failure, and the bit stays clear.
  ClearInstrumentSettings(&proto->instSettings);
  sim->ResetToFactory();
  EXPECT_LT(GetInstInfo(proto.get(), instset::kCal), 0);
  EXPECT_FALSE(proto->instSettings.settingMask & instset::kCal);
}

// Type 21 numbers entries from 1 in its commands while the host keeps them from 0. Its profile
// here holds c1 and c2, which must come back after a factory reset.
TEST_F(Settings, TypeTwentyOneNumbersItsEntriesFromOne) {
  halvsim::InstrumentProfile profile = halvsim::DefaultInstrumentProfile(21);
  profile.cal = {"c1", "c2"};
  Start(profile);
  Ready();
  EXPECT_EQ(GetInstInfo(proto.get(), instset::kCal), 1);
  auto lines = sim->Lines();
  // The index follows "-cal" with no space, so entry 0 is queried as "get -cal1" and the spaced
  // form never appears.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "get -cal1"), lines.end());
  EXPECT_EQ(sim->CountLines("get -cal "), 0u);
  sim->ResetToFactory();
  EXPECT_EQ(SetInstInfo(proto.get(), instset::kCal), 1);
  EXPECT_EQ(sim->Cal(), (std::vector<std::string>{"c1", "c2"}));
  // The log shows the zero-based index, while the line sent is "set -cal1 c1".
  EXPECT_NE(LogText().find("SetInstInfo set cal 0 to \"c1\""), std::string::npos);
  EXPECT_EQ(sim->CountLines("set -cal1 c1"), 1u);
}

// An "OK" reply to "get -sn" is not taken as a value. The query goes out three times in all, then
// the read fails and the bit stays clear.
TEST_F(Settings, SerialNumberThatReadsOKIsNoSerialNumber) {
  StartType(7);
  Ready();
  sim->SetSetting("sn", "OK");
  EXPECT_LT(GetInstInfo(proto.get(), instset::kSn), 0);
  EXPECT_EQ(sim->CountLines("get -sn"), 3u);
  EXPECT_FALSE(proto->instSettings.settingMask & instset::kSn);
}

// With "get -p" rejected, the read fails and "get -pv" is never asked, because pv is only read
// once p has answered.
TEST_F(Settings, TypeSixteenAsksForPvOnlyAfterP) {
  StartType(16);
  Ready();
  sim->AddFault(Fault(halvsim::LineFault::kReject, "get -p", -1, "ERROR"));
  EXPECT_LT(GetInstInfo(proto.get(), instset::kP), 0);
  EXPECT_EQ(sim->CountLines("get -pv"), 0u);
}

TEST_F(Settings, NothingReadIsAFailureNotAPartialSave) {
  StartType(15);  // not logged in: every setting answers "ERROR"
  ASSERT_EQ(Connect(), 1);
  // Every bit fails here, so the result must be a plain failure and the mask stays empty.
  const int r = GetInstInfo(proto.get(), 0x38000842);
  EXPECT_LT(r, 0);
  EXPECT_NE(r, halv::kPartialSuccess);
  EXPECT_EQ(proto->instSettings.settingMask, 0u);

  // One setting read, one refused: that is a partial save.
  StartType(7);
  Ready();
  sim->AddFault(Fault(halvsim::LineFault::kReject, "get -adc", -1, "ERROR"));
  // contr is read, adc is refused and kSettingsType has no command. The result is kPartialSuccess,
  // and only kContr ends up in the mask, so the command-less bit is not recorded.
  EXPECT_EQ(GetInstInfo(proto.get(), instset::kAdc | instset::kContr | instset::kSettingsType),
            halv::kPartialSuccess);
  EXPECT_EQ(proto->instSettings.settingMask, instset::kContr);
}

// An echoed line or no reply at "contr" stops the run with its own code. "units", which follows
// contr in the type-7 order, is never sent, while "set -sn" still appears once because the serial
// number goes out before contr.
TEST_F(Settings, SilenceOrAnEchoEndsTheRun) {
  struct Row {
    halvsim::LineFault::Kind kind;
    int result;
  } rows[] = {{halvsim::LineFault::kEcho, halv::kEchoes},
              {halvsim::LineFault::kSilent, halv::kNoAnswer}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.result);
    StartType(7);
    Ready();
    sim->AddFault(Fault(row.kind, "get -contr"));
    EXPECT_EQ(GetInstInfo(proto.get(), 0x100192), row.result);
    EXPECT_EQ(sim->CountLines("get -units"), 0u);
    sim->ClearFaults();
    sim->AddFault(Fault(row.kind, "set -contr"));
    EXPECT_EQ(SetInstInfo(proto.get(), 0x100192), row.result);
    EXPECT_EQ(sim->CountLines("set -units"), 0u);
    EXPECT_EQ(sim->CountLines("set -sn"), 1u);
  }
}

// The command-less kSettingsType bit makes SetInstInfo return kUnexpectedReply, but only after all
// the ordinary settings have been written, as the restored adc shows.
TEST_F(Settings, SetEndsWithMinus30ForBitsWithoutASetCommand) {
  StartType(7);
  Ready();
  ASSERT_EQ(GetInstInfo(proto.get(), 0x100192), 1);
  sim->ResetToFactory();
  EXPECT_EQ(SetInstInfo(proto.get(), 0x100192 | instset::kSettingsType), halv::kUnexpectedReply);
  EXPECT_EQ(sim->Setting("adc"), "51.23");  // every setting went out first
  // A refused setting among them gives -35.
  sim->ResetToFactory();
  // A refused "units" does not stop the run: "sample", which comes after it, still reaches the
  // instrument, and the result becomes kPartialSuccess.
  sim->RefuseSet("units");
  EXPECT_EQ(SetInstInfo(proto.get(), 0x100192 | instset::kSettingsType), halv::kPartialSuccess);
  EXPECT_EQ(sim->Setting("sample"), "10 60 1");
  // The refused setting alone, as the last command: its own code.
  EXPECT_EQ(SetInstInfo(proto.get(), instset::kUnits), halv::kDeviceRejected);
}

// The refused serial number is sent three times in all before kSettingRefused is returned.
TEST_F(Settings, RefusedSerialNumberIsMinus12) {
  StartType(7);
  Ready();
  strcpy(proto->instSettings.sn, "QP-9");
  sim->RefuseSet("sn");
  EXPECT_EQ(SetInstInfo(proto.get(), instset::kSn), halv::kSettingRefused);
  EXPECT_EQ(sim->CountLines("set -sn QP-9"), 3u);
}

// With no calibration entries held locally, the kCal bit sends nothing and does not count as a
// failure; the only new line is the contr setting.
TEST_F(Settings, EmptyCalibrationSendsNothing) {
  StartType(14);
  Ready();
  const size_t before = sim->Lines().size();
  EXPECT_EQ(SetInstInfo(proto.get(), instset::kCal | instset::kContr), 1);
  auto lines = sim->Lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "set -contr 0");
}

// A carriage return would end the line early and turn the rest into a line of its own. Such a
// value is refused with kOutOfRange, and neither its start nor the embedded "set -sn" reaches the
// instrument.
TEST_F(Settings, ValuesWithControlCharactersAreNeverSent) {
  StartType(7);
  Ready();
  strcpy(proto->instSettings.sample, "10\rset -sn X");
  strcpy(proto->instSettings.adc, "51.23");
  EXPECT_EQ(SetInstInfo(proto.get(), instset::kSample | instset::kAdc), halv::kOutOfRange);
  EXPECT_EQ(sim->CountLines("set -sample"), 0u);
  EXPECT_EQ(sim->CountLines("set -sn"), 0u);
  EXPECT_EQ(sim->Setting("adc"), "51.23");
}

TEST_F(Settings, RecordSetsAreResetEqnFirstAfterEveryPlainSetting) {
  StartType(15);
  Ready();
  ASSERT_EQ(GetInstInfo(proto.get(), 0x38000842), 1);
  const size_t skip = sim->Lines().size();
  ASSERT_EQ(SetInstInfo(proto.get(), 0x38000842), 1);
  auto lines = sim->Lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(skip));
  // at() returns the index of the first line starting with prefix, or lines.size() when none does,
  // so a missing earlier line makes its EXPECT_LT fail.
  auto at = [&](const std::string& prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
           lines.begin();
  };
  // Plain settings such as tadj come before the eqn reset, and each record set is reset before its
  // first record is written. Every eqn record (the third is index 2) comes before the users reset.
  EXPECT_LT(at("set -tadj"), at("reset -eqn"));
  EXPECT_LT(at("reset -eqn"), at("set -eqn 0"));
  EXPECT_LT(at("set -eqn 2"), at("reset -users"));
  EXPECT_LT(at("reset -users"), at("set -user 0"));
  // The serial number is the very first line of the write.
  EXPECT_EQ(lines.front().rfind("set -sn ", 0), 0u);
}

}  // namespace
