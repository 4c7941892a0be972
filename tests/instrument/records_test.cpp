// Record sets: names, the sort order and Base64 without an instrument; reading and writing
// against a simulated one, where a list not read whole must fail the read.
#include <cstring>
#include <string>
#include <vector>

#include "instrument_fixture.h"

namespace {

// Copies each entry's value in set order, for comparing against the simulator's lists.
std::vector<std::string> Values(const RecordSet& set) {
  std::vector<std::string> v;
  for (int i = 0; i < set.count; ++i) v.push_back(set.entries[i].value);
  return v;
}

// Allocates one entry per string and copies each with snprintf, which cuts a too-long value to the
// field and always terminates it; the caller frees the set.
RecordSet Make(const std::vector<std::string>& values) {
  RecordSet set{};
  EXPECT_EQ(AllocateRecords(&set, static_cast<int32_t>(values.size())), 1);
  set.count = static_cast<int32_t>(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    snprintf(set.entries[i].value, sizeof set.entries[i].value, "%s", values[i].c_str());
  return set;
}

TEST(RecordNames, EqnNamesAndTheirOrder) {
  RecordSet set = Make({"b_x 1", "Ab 2", "a 3", "sum`avg_all 4", "averyveryverylongname12345 5"});
  // The null first argument shows that no protocol object is needed. The sort goes by name without
  // regard to case, so "a", "Ab", "averyvery..." and "b x" come out in that order.
  ASSERT_EQ(AlphabetizeRecords(nullptr, &set, kRecordsEqn), 1);
  EXPECT_EQ(Values(set), (std::vector<std::string>{"a 3", "Ab 2", "averyveryverylongname12345 5",
                                                   "b_x 1", "sum`avg_all 4"}));
  // In names, an underscore becomes a space and a backquote becomes a comma.
  EXPECT_STREQ(set.entries[3].name, "b x");
  EXPECT_STREQ(set.entries[4].name, "sum,avg all");
  EXPECT_STREQ(set.entries[2].name, "averyveryverylongnam");  // 20 characters
  FreeRecords(&set);
}

TEST(RecordNames, EqualNamesComeOutReversed) {
  RecordSet set = Make({"a first", "a second", "B x"});
  ASSERT_EQ(AlphabetizeRecords(nullptr, &set, kRecordsEqn), 1);
  // The two "a" names tie, and the tie ends up reversed from the input order.
  EXPECT_EQ(Values(set), (std::vector<std::string>{"a second", "a first", "B x"}));
  FreeRecords(&set);
}

TEST(RecordNames, UserNamesFromTheFourthField) {
  struct Row {
    const char* base64;
    const char* name;
  } rows[] = {
      // "1\t2\t3\tKitchen scale\t9"
      {"MQkyCTMJS2l0Y2hlbiBzY2FsZQk5", "Kitchen s"},
      // "1\t2\t3\tAttic" (no field after it)
      {"MQkyCTMJQXR0aWM=", "Attic"},
      // "1\t2" (fewer than three TABs): an empty name, nothing read past the text
      {"MQky", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base64);
    RecordSet set = Make({row.base64});
    // The name is taken from each Base64 value after decoding; the first row shows it cut to nine
    // characters.
    ASSERT_EQ(ExtractNames(nullptr, &set, kRecordsUser), 1);
    EXPECT_STREQ(set.entries[0].name, row.name);
    FreeRecords(&set);
  }
}

TEST(RecordNames, Base64Blocks) {
  struct Row {
    const char* in;
    unsigned char out[3];
  } rows[] = {{"TQ==", {0x4D, 0, 0}},
              {"TWFu", {'M', 'a', 'n'}},
              {"////", {0xFF, 0xFF, 0xFF}},
              {"+A!*", {0xF8, 0, 0}}};
  for (const Row& row : rows) {
    unsigned char out[3] = {1, 1, 1};
    // out is preset to 1s so that any byte the decoder leaves unwritten fails the compare; short
    // input must zero the rest.
    DecodeBase64Block(row.in, out);
    EXPECT_EQ(0, memcmp(out, row.out, 3)) << row.in;
  }
}

TEST(RecordNames, NameOrderRules) {
  RecordEntry a{}, b{};
  strcpy(a.name, "abc");
  strcpy(b.name, "ABD");
  EXPECT_TRUE(RecordNameLess(a, b));
  EXPECT_FALSE(RecordNameLess(b, a));
  strcpy(b.name, "ab");
  EXPECT_TRUE(RecordNameLess(b, a));  // a prefix sorts first
  EXPECT_TRUE(RecordNameLess(a, a));  // equal names count as "before"
  strcpy(a.name, "\xE9");
  strcpy(b.name, "z");
  EXPECT_FALSE(RecordNameLess(a, b));  // bytes compare unsigned
}

TEST(RecordNames, BadKindTouchesNothing) {
  RecordSet set = Make({"b 1", "a 2"});
  // 3 and 0 are not valid kinds, and both calls leave the set's order unchanged.
  EXPECT_EQ(AlphabetizeRecords(nullptr, &set, 3), halv::kOutOfRange);
  EXPECT_EQ(ExtractNames(nullptr, &set, 0), halv::kOutOfRange);
  EXPECT_EQ(Values(set), (std::vector<std::string>{"b 1", "a 2"}));
  RecordSet empty{};
  // A set with no entries is a missing argument.
  EXPECT_EQ(ExtractNames(nullptr, &empty, kRecordsEqn), halv::kMissingArgument);
  FreeRecords(&set);
}

using Records = InstrumentFixture;

TEST_F(Records, ReadsTheWholeListAndSendsItBackInNameOrder) {
  auto& s = StartType(15);
  Ready();
  ASSERT_EQ(GetRecords_Serial(proto.get(), &proto->eqnRecords, kRecordsEqn), 1);
  // The read list matches the simulator's list in the same order.
  EXPECT_EQ(Values(proto->eqnRecords), s.Eqn());
  // A value of the full 100 characters comes back whole.
  const std::string longValue = "L" + std::string(99, 'x');
  // A single user record of exactly 100 characters is used.
  s.SetUser({longValue});
  ASSERT_EQ(GetRecords_Serial(proto.get(), &proto->userRecords, kRecordsUser), 1);
  EXPECT_EQ(Values(proto->userRecords), (std::vector<std::string>{longValue}));

  s.ResetToFactory();
  // After the factory reset, the login comes before the writes, since type 15 needs one.
  ASSERT_EQ(HPLogin(proto.get()), 1);
  EXPECT_EQ(SetRecords_Serial(proto.get(), &proto->eqnRecords, kRecordsEqn), 1);
  // The records arrive in name order, with each value as it was read.
  EXPECT_EQ(s.Eqn(), (std::vector<std::string>{"a x`2", "Ab 3*x", "b_x 1.5*x+2"}));
  EXPECT_EQ(Values(proto->eqnRecords), s.Eqn());  // the numbering in memory is the sorted one
  EXPECT_EQ(SetRecords_Serial(proto.get(), &proto->userRecords, kRecordsUser), 1);
  EXPECT_EQ(s.User(), (std::vector<std::string>{longValue}));
}

TEST_F(Records, AListReadOnlyInPartFailsTheRead) {
  auto& s = StartType(15);
  Ready();
  s.SetCountReply("eqn", "3");
  // The count claims 3, but only two records exist.
  s.SetEqn({"a 1", "b 2"});  // record 2 is missing
  const int r = GetRecords_Serial(proto.get(), &proto->eqnRecords, kRecordsEqn);
  EXPECT_LT(r, 0);
  // The two records that were read stay in the set even though the result is negative.
  EXPECT_EQ(proto->eqnRecords.count, 2);
  // ... so the settings read leaves the bit clear, and a restore never resets the list.
  ClearInstrumentSettings(&proto->instSettings);
  EXPECT_LT(GetInstInfo(proto.get(), instset::kEqnRecords), 0);
  // The failed read leaves the bit for the list clear in the settings mask.
  EXPECT_FALSE(proto->instSettings.settingMask & instset::kEqnRecords);
  SetInstInfo(proto.get(), proto->instSettings.settingMask | instset::kTadj);
  EXPECT_EQ(s.CountLines("reset -eqn"), 0u);
  EXPECT_EQ(s.Eqn().size(), 2u);
}

TEST_F(Records, ACountThatDoesNotAnswerFailsTheRead) {
  auto& s = StartType(15);
  Ready();
  s.AddFault(Fault(halvsim::LineFault::kReject, "get -user", 1, "ERROR"));
  EXPECT_EQ(GetRecords_Serial(proto.get(), &proto->userRecords, kRecordsUser),
            halv::kDeviceRejected);
  // The rejected count leaves the set empty.
  EXPECT_EQ(proto->userRecords.count, 0);
  EXPECT_EQ(s.CountLines("get -user "), 0u);  // no record asked for under a guessed count
}

TEST_F(Records, CountsThatHoldNoRecords) {
  auto& s = StartType(15);
  Ready();
  struct Row {
    const char* reply;
    int result;
  } rows[] = {{"0", 0}, {"none", 0}, {"-4", 0}, {"999999", halv::kUnexpectedReply}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    s.SetCountReply("eqn", row.reply);
    EXPECT_EQ(GetRecords_Serial(proto.get(), &proto->eqnRecords, kRecordsEqn), row.result);
    EXPECT_EQ(proto->eqnRecords.count, 0);
    // No entries are allocated for any of these counts.
    EXPECT_EQ(proto->eqnRecords.entries, nullptr);
  }
  EXPECT_EQ(s.CountLines("get -eqn "), 0u);
  // Kind 7 is out of range.
  EXPECT_EQ(GetRecords_Serial(proto.get(), &proto->eqnRecords, 7), halv::kOutOfRange);
  RecordSet empty{};
  // Writing an empty set sends nothing and returns 0.
  EXPECT_EQ(SetRecords_Serial(proto.get(), &empty, kRecordsUser), 0);
}

TEST_F(Records, AListWithAControlCharacterIsNeitherResetNorSent) {
  auto& s = StartType(15);
  Ready();
  FreeRecords(&proto->eqnRecords);
  // The eqn list is replaced with one whose second value holds a CR followed by another command.
  proto->eqnRecords = Make({"a 1", "b 2\rreset -users", "c 3"});
  EXPECT_EQ(SetRecords_Serial(proto.get(), &proto->eqnRecords, kRecordsEqn), halv::kOutOfRange);
  // The settings restore refuses the same list before sending anything.
  EXPECT_EQ(SetInstInfo(proto.get(), instset::kEqnRecords), halv::kOutOfRange);
  EXPECT_EQ(s.CountLines("reset -"), 0u);
  EXPECT_EQ(s.CountLines("set -eqn "), 0u);
  EXPECT_EQ(s.Eqn().size(), 3u);
}

}  // namespace
