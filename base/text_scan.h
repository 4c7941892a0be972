// Scanning of device and file text: character classes in the "C" locale whatever the process
// locale, hex digits, and decimal numbers read with bounds (a number that does not fit is
// unreadable, never wrapped). No dependencies beyond the standard library.
#pragma once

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
  return IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}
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

}  // namespace text
