// Scanning of device and file text: character classes in the "C" locale whatever the process
// locale, hex digits, and decimal numbers read with bounds (a number that does not fit is
// unreadable, never wrapped). No dependencies beyond the standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace text {

// The six characters isspace gives in the "C" locale.
constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// The value of a hex digit, or -1 for any other character.
constexpr int HexValue(char c) {
  return IsDigit(c)               ? c - '0'
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                  : -1;
}
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Below 0x20 or DEL: what may never go into a device command or a settings-file value.
constexpr bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}
// True when the text (up to its NUL) holds a control character.
bool HasControl(const char* s);

const char* SkipSpace(const char* p);

// Reads a decimal number as scanf's "%d" would (white space skipped, an optional sign), but
// only within [lo, hi]. Returns the character after it, or null when no number in range was read.
const char* ReadDecimal(const char* p, int64_t lo, int64_t hi, int64_t* out);
// The same into an int (bounds within int's range).
const char* ReadInt(const char* p, int lo, int hi, int* out);

// A version number as "%d.%1d%1d" reads it: the major number (any value of an int), '.', one
// digit and an optional second one ("%1d" skips white space before each digit, takes no sign).
// fields counts what was read, as scanf's result would. Each caller checks that the number it
// makes of them fits its own field.
struct VersionNumber {
  int fields = 0;
  int major = 0;
  int first = 0;
  int second = 0;
  // major * 100 + first * 10 + second, wide enough for every major.
  int64_t Value() const { return static_cast<int64_t>(major) * 100 + first * 10 + second; }
};
VersionNumber ScanVersionNumber(const char* p);

// The "word d.dd" form of an identification ("%s %d.%1d%1d"): white space, a word of any length
// up to the next white space, then the version number. fields counts the word too (0..4).
struct VersionLine {
  const char* word = nullptr;
  size_t wordLength = 0;
  VersionNumber number;
  int fields = 0;
};
VersionLine ScanVersionLine(const char* p);

}  // namespace text
