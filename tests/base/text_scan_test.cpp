// Scanning of device and file text: what every reader of numbers and identifications rests on.
#include "base/text_scan.h"

#include <clocale>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row of the ReadDecimal table: the text is read against the inclusive bounds lo and hi, read
// says whether a number is expected, and value and used are checked only when it is.
struct DecimalCase {
  const char* name;
  const char* text;
  int64_t lo, hi;
  bool read;
  int64_t value;
  size_t used;  // characters up to the one after the number
};

class ReadDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimalTest, ReadsWithinItsBoundsOrNotAtAll) {
  const DecimalCase& c = GetParam();
  // No case reads 12345, so a refused read that still wrote to the destination shows up as a
  // changed value.
  int64_t v = 12345;
  const char* end = text::ReadDecimal(c.text, c.lo, c.hi, &v);
  if (!c.read) {
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(v, 12345) << "a refused number leaves the destination alone";
    return;
  }
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(v, c.value);
  // The end points just past the last digit, and skipped leading white space counts: "-5 " gives
  // 2, leaving the space unread, and AllSixSpacesSkipped gives 7.
  EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
}

// The bounds reach the ends of int64, so OneBeyondInt64 must be refused without overflow;
// WrapsBackIntoRange is 2^64 + 1, which a wrapping unsigned sum would turn into 1, inside 0 to
// 100; LeadingZeros shows that a long text alone is not refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadDecimalTest,
    ::testing::Values(
        DecimalCase{"Plain", "42>", 0, 100, true, 42, 2},
        DecimalCase{"AllSixSpacesSkipped", " \t\r\n\v\f7", 0, 100, true, 7, 7},
        DecimalCase{"Signs", "+5", -10, 10, true, 5, 2}, DecimalCase{"Minus", "-5 ", -10, 10, true, -5, 2},
        DecimalCase{"SignWithoutDigit", "- 5", -10, 10, false, 0, 0},
        DecimalCase{"NoDigit", "x1", 0, 100, false, 0, 0}, DecimalCase{"Empty", "", 0, 100, false, 0, 0},
        DecimalCase{"BelowRange", "-1", 0, 100, false, 0, 0},
        DecimalCase{"AboveRange", "101", 0, 100, false, 0, 0},
        DecimalCase{"Int64Max", "9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX, 19},
        DecimalCase{"Int64Min", "-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN, 20},
        DecimalCase{"OneBeyondInt64", "9223372036854775808", INT64_MIN, INT64_MAX, false, 0, 0},
        // Digits that would wrap an unsigned 64-bit accumulator back into range.
        DecimalCase{"WrapsBackIntoRange", "18446744073709551617", 0, 100, false, 0, 0},
        DecimalCase{"LeadingZeros", "000000000000000000000000042", 0, 100, true, 42, 27}),
    [](const ::testing::TestParamInfo<DecimalCase>& i) { return std::string(i.param.name); });

// 2147483648 is one past INT32_MAX, and 4294967297 is 2^32 + 1, which a 32-bit wrap would turn
// into 1, inside the bounds.
TEST(ReadInt, KeepsToIntsBounds) {
  int v = 0;
  EXPECT_NE(text::ReadInt("2147483647", INT32_MIN, INT32_MAX, &v), nullptr);
  EXPECT_EQ(v, INT32_MAX);
  EXPECT_NE(text::ReadInt("-2147483648", INT32_MIN, INT32_MAX, &v), nullptr);
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_EQ(text::ReadInt("2147483648", INT32_MIN, INT32_MAX, &v), nullptr);
  EXPECT_EQ(text::ReadInt("4294967297", INT32_MIN, INT32_MAX, &v), nullptr);
}

// fields counts what was read in order: the word, the major number, then one digit each after the
// '.'. The value is compared only once at least the first digit was read.
struct VersionCase {
  const char* text;
  int fields;  // word included
  int64_t value;
  size_t wordLength;
};

class ScanVersionLineTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ScanVersionLineTest, ReadsAsPercentSPercentDDotOneDigitOneDigit) {
  const VersionCase& c = GetParam();
  const text::VersionLine line = text::ScanVersionLine(c.text);
  EXPECT_EQ(line.fields, c.fields);
  EXPECT_EQ(line.wordLength, c.wordLength);
  if (c.fields >= 3) {
    EXPECT_EQ(line.number.Value(), c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ScanVersionLineTest,
    ::testing::Values(VersionCase{"QP 1.26", 4, 126, 2}, VersionCase{"QP 1.2", 3, 120, 2},
                      // "%1d" skips white space before each digit.
                      VersionCase{"QP 1. 2 6", 4, 126, 2}, VersionCase{"  QP\t1.26 SN", 4, 126, 2},
                      VersionCase{"RK70 12.345", 4, 1234, 4}, VersionCase{"QP -1.26", 4, -74, 2},
                      VersionCase{"QP +1.26", 4, 126, 2},
                      // '.' must follow the major at once, as a literal in the format does.
                      VersionCase{"QP 1 .26", 2, 0, 2}, VersionCase{"QP 1.", 2, 0, 2},
                      VersionCase{"QP x.26", 1, 0, 2}, VersionCase{"QP126", 1, 0, 5},
                      VersionCase{"   ", 0, 0, 0}, VersionCase{"", 0, 0, 0},
                      // A major beyond an int is no number at all.
                      VersionCase{"QP 2147483648.00", 1, 0, 2},
                      VersionCase{"QP 2147483647.99", 4, 214748364799LL, 2}));

// Without a word, fields counts only the major and the digits, so 1.23 gives 3 and 1.2 gives 2,
// and a leading letter stops the scan at 0.
TEST(ScanVersionNumber, NumberWithoutWord) {
  text::VersionNumber v = text::ScanVersionNumber("1.23");
  EXPECT_EQ(v.fields, 3);
  EXPECT_EQ(v.Value(), 123);
  EXPECT_EQ(text::ScanVersionNumber("1.2").fields, 2);
  EXPECT_EQ(text::ScanVersionNumber("v1.23").fields, 0);
}

TEST(CharacterClasses, FollowTheCLocaleWhateverTheProcessLocale) {
  // A locale whose isspace or isdigit took more characters must not change what devices send.
  const char* set = setlocale(LC_ALL, "C.UTF-8");
  // All 256 byte values are checked; where char is signed, those from 128 on arrive negative. None
  // of them may count as space, digit, hex digit, control character or lower case.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    // White space is the space and codes 9 to 13: tab, line feed, vertical tab, form feed and
    // carriage return.
    const bool space = i == ' ' || (i >= '\t' && i <= '\r');
    EXPECT_EQ(text::IsSpace(c), space) << i;
    EXPECT_EQ(text::IsDigit(c), i >= '0' && i <= '9') << i;
    const bool hex = (i >= '0' && i <= '9') || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F');
    EXPECT_EQ(text::IsHex(c), hex) << i;
    EXPECT_EQ(text::HexValue(c) >= 0, hex) << i;
    EXPECT_EQ(text::IsControl(c), i < 0x20 || i == 0x7F) << i;
    EXPECT_EQ(text::Upper(c), i >= 'a' && i <= 'z' ? static_cast<char>(i - 32) : c) << i;
  }
  // The locale is set to "C" only if C.UTF-8 was set; without it, the loop ran under whatever
  // locale the process had.
  if (set) setlocale(LC_ALL, "C");
  EXPECT_EQ(text::HexValue('0'), 0);
  EXPECT_EQ(text::HexValue('9'), 9);
  EXPECT_EQ(text::HexValue('a'), 10);
  EXPECT_EQ(text::HexValue('F'), 15);
  EXPECT_TRUE(text::HasControl("ab\rc"));
  EXPECT_FALSE(text::HasControl("abc"));
  // A null string counts as having no control character.
  EXPECT_FALSE(text::HasControl(nullptr));
}

}  // namespace
