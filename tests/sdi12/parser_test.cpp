// The answer parsers on short, exact and over-long answers, the command-text guard and the
// conversion of the old calibration format. None of these needs a line.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "base/codes.h"
#include "comm/halv_sdi12.h"

namespace {

// An answer as it lies in the reused reply buffer: the bytes of this answer, and behind them
// what a longer, earlier answer left (never part of this one).
struct Buffer {
  // The buffer is zeroed and filled with an earlier identification answer, and the new answer is
  // then copied over its start with no terminator. For "0 \r\n" the bytes from index 4 on still
  // read "ALVORN 7KR   356SN42...". length holds only the new answer's size, so a parser that
  // reads past it or waits for a NUL picks up those leftovers.
  explicit Buffer(const std::string& answer) : length(answer.size()) {
    memset(bytes, 0, sizeof bytes);
    const std::string stale = "013HALVORN 7KR   356SN42 +1.0 +2.0 +3.0 +4.0\r\n";
    memcpy(bytes, stale.data(), stale.size());
    memcpy(bytes, answer.data(), answer.size());
  }
  char bytes[kSdiReplySize];
  size_t length;
};

// ReadAnswerValue skips the address character and at most one blank, copies up to the first CR and
// returns the count copied. An answer with no CR, no address, or a value longer than the capacity
// gives kUnexpectedReply and an empty output. The rows show that 32 characters fit kSdiSerialSize
// and 33 do not.
TEST(Sdi12Parsers, AnswerValue) {
  const std::string sn32(32, '7');
  struct Row {
    const char* what;
    std::string answer;
    size_t capacity;
    int result;
    const char* value;
  } rows[] = {
      {"value after one blank", "0 SN0042\r\n", kSdiSerialSize, 6, "SN0042"},
      {"value right after the address", "0SN0042\r\n", kSdiSerialSize, 6, "SN0042"},
      {"only one blank is skipped", "0  SN1\r\n", kSdiSerialSize, 4, " SN1"},
      {"only the address", "0\r\n", kSdiSerialSize, 0, ""},
      {"address and blank", "0 \r\n", kSdiSerialSize, 0, ""},
      {"the LF of an earlier answer first", "\n0 SN1\r\n", kSdiSerialSize, 3, "SN1"},
      {"cut at the first CR", "0 a\rb\r\n", kSdiSerialSize, 1, "a"},
      {"exactly the field", "0 " + sn32 + "\r\n", kSdiSerialSize, 32, sn32.c_str()},
      {"one more than the field", "0 " + sn32 + "7\r\n", kSdiSerialSize, halv::kUnexpectedReply,
       ""},
      {"no CR: cut short or over-long", "0 SN0042", kSdiSerialSize, halv::kUnexpectedReply, ""},
      {"nothing", "", kSdiSerialSize, halv::kUnexpectedReply, ""},
      {"no address", "\r\n", kSdiSerialSize, halv::kUnexpectedReply, ""},
      {"a CR LF where the address was", "\n\r\n", kSdiSerialSize, halv::kUnexpectedReply, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Buffer b(r.answer);
    char out[kSdiCalibrationSize];
    // Filling with 'x' makes a missing terminator visible, because EXPECT_STREQ would then read
    // the x's. Every row, failures included, therefore checks that the parser writes one.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(sdi::ReadAnswerValue(b.bytes, b.length, out, r.capacity), r.result);
    EXPECT_STREQ(out, r.value);
  }
}

// ReadIdentification takes the address from the first character and the identity from after the
// two SDI-12 version digits up to the CR, at most 36 characters. The version is the number 14
// characters into the identity, after the 8-character vendor and 6-character model fields. So
// "HALVORN RL-KV 401" gives 401, and a non-number there gives 0.
TEST(Sdi12Parsers, Identification) {
  struct Row {
    const char* what;
    std::string answer;
    int result;
    char address;
    const char* identity;
    uint32_t version;
  } rows[] = {
      {"address, SDI-12 version, vendor, model, version and a tail", "013HALVORN 7KR   356SN42\r\n",
       1, '0', "HALVORN 7KR   356SN42", 356},
      {"ends with the version", "513HALVORN RL-KV 401\r\n", 1, '5', "HALVORN RL-KV 401", 401},
      {"one version digit short", "013HALVORN 7KR   35\r\n", 1, '0', "HALVORN 7KR   35", 35},
      {"version field not a number", "013HALVORN 7KR   x56\r\n", 1, '0', "HALVORN 7KR   x56", 0},
      {"vendor only", "013HALVORN\r\n", 1, '0', "HALVORN", 0},
      {"only the address", "0\r\n", 1, '0', "", 0},
      {"identity cut at 36 characters", "013HALVORN 7KR   356" + std::string(40, 'T') + "\r\n", 1,
       '0', "HALVORN 7KR   356TTTTTTTTTTTTTTTTTTT", 356},
      {"the LF of an earlier answer first", "\n013HALVORN 7KR   356\r\n", 1, '0',
       "HALVORN 7KR   356", 356},
      {"no CR", "013HALVORN 7KR   356", halv::kUnexpectedReply, '?', "", 0},
      {"nothing", "", halv::kUnexpectedReply, '?', "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Buffer b(r.answer);
    // The sentinels '?' and 999 show what gets written: the address stays '?' on failure, while
    // the version comes back 0 in every row without a number, failures included.
    char address = '?';
    char identity[kSdiIdentitySize];
    uint32_t version = 999;
    EXPECT_EQ(sdi::ReadIdentification(b.bytes, b.length, &address, identity, &version), r.result);
    EXPECT_EQ(address, r.address);
    EXPECT_STREQ(identity, r.identity);
    EXPECT_EQ(version, r.version);
  }
}

// ReadTypeLetter takes the character after the address, or after one blank. It returns 1 for a
// printable letter up to and including DEL and 0 otherwise, never an error code. '!', a blank, CR
// and control characters are no letter, and an answer without a CR yields 0.
TEST(Sdi12Parsers, TypeLetter) {
  struct Row {
    const char* what;
    std::string answer;
    int result;
    uint8_t letter;
  } rows[] = {
      {"letter after the address", "0z\r\n", 1, 'z'},
      {"letter after a blank", "0 z\r\n", 1, 'z'},
      {"the DEL letter", "0\x7f\r\n", 1, 0x7F},
      {"only the address: the CR is no blank and the LF no letter", "0\r\n", 0, 0},
      {"address and blank", "0 \r\n", 0, 0},
      {"a control character", "0\x01\r\n", 0, 0},
      {"'!'", "0!\r\n", 0, 0},
      {"no CR", "0z", 0, 0},
      {"the LF of an earlier answer first", "\n0k\r\n", 1, 'k'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Buffer b(r.answer);
    uint8_t letter = 0;
    EXPECT_EQ(sdi::ReadTypeLetter(b.bytes, b.length, &letter), r.result);
    EXPECT_EQ(letter, r.letter);
  }
}

// IsCommandSafe has a text form and a character form. The empty text and '~' pass. '!' (which ends
// a command), '|' (the adapter's break), CR, LF, DEL and ESC are refused, and so is NUL in the
// character form.
TEST(Sdi12Parsers, CommandSafeText) {
  EXPECT_TRUE(sdi::IsCommandSafe("+1.0 -2.5e-1 3"));
  EXPECT_TRUE(sdi::IsCommandSafe(""));
  EXPECT_TRUE(sdi::IsCommandSafe('~'));
  for (const char* bad : {"1.0!0A5", "1|2", "1\r2", "1\n", "\x7f", "\x1b[0m"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(sdi::IsCommandSafe(bad));
  }
  for (char bad : {'!', '|', '\0', '\r', '\x7f'}) EXPECT_FALSE(sdi::IsCommandSafe(bad));
}

// ---- Conversion of the old nine-number X4 ----

struct ConvertRow {
  const char* what;
  uint32_t version;
  const char* before;
  int result;
  const char* after;
};

// The sensor object gets no log and no connection, since conversion works on the held fields
// alone. strcpy needs each row's text to fit the calibration field.
void RunConvert(const ConvertRow& r) {
  SCOPED_TRACE(r.what);
  HalvSDI12 s(nullptr, nullptr);
  s.firmwareNumber = r.version;
  s.typeLetter = 'u';
  strcpy(s.calibration, r.before);
  // The result is 1 when the text was rewritten and 0 when it was left as it was.
  EXPECT_EQ(SDIConvertCalibration(&s), r.result);
  EXPECT_STREQ(s.calibration, r.after);
}

// kNine is the old nine-number X4, and kSix is what conversion makes of it: the first number with
// three decimals, the next three in exponent form, and the last two with one decimal.
const char* const kNine = "0 10 20 0 30 50 0 0 7";
const char* const kSix = "0.000 -1.000000e+03 1.000000e+02 0.000000e+00 40.0 7.0";

// Only a version below 340 together with exactly nine readable numbers leads to a rewrite. Every
// other row comes back unchanged with 0, including a zero divisor, an overflowing quotient and the
// six-number form. The signs row shows the '+' signs dropped and the last two numbers printed with
// one decimal.
TEST(Sdi12Convert, OldFormatRewrittenNeverCorrupted) {
  const ConvertRow rows[] = {
      {"nine numbers below version 340", 339, kNine, 1, kSix},
      {"version 340 keeps its X4", 340, kNine, 0, kNine},
      {"signs and decimals", 100, "+1.5 +10 +20 0 +30.5 +50 0 0 -7.25", 1,
       "1.500 -1.000000e+03 1.000000e+02 0.000000e+00 40.2 -7.2"},
      {"equal second and third: no division by zero", 339, "1 5 5 0 30 50 0 0 7", 0,
       "1 5 5 0 30 50 0 0 7"},
      {"a quotient beyond single precision", 339, "0 -3e38 3e38 0 1 1 0 0 7", 0,
       "0 -3e38 3e38 0 1 1 0 0 7"},
      {"already the six-number form: not nine numbers", 339, kSix, 0, kSix},
      {"an unreadable number", 339, "0 10 20 0 x 50 0 0 7", 0, "0 10 20 0 x 50 0 0 7"},
      {"nothing read", 0, "", 0, ""},
  };
  for (const auto& r : rows) RunConvert(r);
}

// Numbers must be read and written with '.' whatever the process locale. The test tries both
// common spellings of a German comma-decimal locale and skips if neither is installed. The
// expected -1.050000e+03 and 7.5 show that 10.5 and 7.5 were read whole, not cut at the point.
TEST(Sdi12Convert, NumbersInCConventionsWhateverTheLocale) {
  if (!setlocale(LC_ALL, "de_DE.utf8") && !setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "no comma-decimal locale here";
  RunConvert({"comma locale", 339, "0.5 10.5 20.5 0 30 50 0 0 7.5", 1,
              "0.500 -1.050000e+03 1.000000e+02 0.000000e+00 40.0 7.5"});
  // The locale goes back to C so that later tests in the same process are unaffected. RunConvert
  // only uses EXPECT checks, so this line is reached even when they fail.
  setlocale(LC_ALL, "C");
}

}  // namespace
