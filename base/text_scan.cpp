/*
 * Reads signed decimals and version text from NUL-terminated strings: ReadDecimal parses a
 * range-checked int64 without overflow, ReadInt narrows it to int, and ScanVersionNumber and
 * ScanVersionLine build on ReadInt, recording in fields how far parsing got.
 */
#include "base/text_scan.h"

#include <cstdint>

namespace text {

// A null pointer counts as having no control character.
bool HasControl(const char* s) {
  for (; s && *s; ++s)
    if (IsControl(*s)) return true;
  return false;
}

const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

const char* ReadDecimal(const char* p, int64_t lo, int64_t hi, int64_t* out) {
  p = SkipSpace(p);
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!IsDigit(*p)) return nullptr;
  // The magnitude is capped at 2^63, so that no digit string can overflow; the rest is read.
  const uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
  uint64_t magnitude = 0;
  bool over = false;
  for (; IsDigit(*p); ++p) {
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // This tests magnitude * 10 + d <= 2^63 without overflowing; once over, the remaining digits
    // are still consumed.
    if (over || magnitude > (kLimit - d) / 10) {
      over = true;
      continue;
    }
    magnitude = magnitude * 10 + d;
  }
  // 2^63 is only valid with a minus sign, where it becomes INT64_MIN; negating it as int64 would
  // overflow.
  if (over || (!negative && magnitude == kLimit)) return nullptr;
  const int64_t v = !negative              ? static_cast<int64_t>(magnitude)
                    : magnitude == kLimit ? INT64_MIN
                                          : -static_cast<int64_t>(magnitude);
  if (v < lo || v > hi) return nullptr;
  *out = v;
  return p;
}

const char* ReadInt(const char* p, int lo, int hi, int* out) {
  int64_t v = 0;
  const char* end = ReadDecimal(p, lo, hi, &v);
  if (end) *out = static_cast<int>(v);
  return end;
}

VersionNumber ScanVersionNumber(const char* p) {
  VersionNumber v;
  p = ReadInt(p, INT32_MIN, INT32_MAX, &v.major);
  if (!p) return v;
  v.fields = 1;
  if (*p != '.') return v;
  p = SkipSpace(p + 1);
  if (!IsDigit(*p)) return v;
  // The parts after the dot are single digits: "3.12" gives major 3, first 1, second 2 and fields
  // 3.
  v.first = *p++ - '0';
  v.fields = 2;
  p = SkipSpace(p);
  if (!IsDigit(*p)) return v;
  v.second = *p - '0';
  v.fields = 3;
  return v;
}

VersionLine ScanVersionLine(const char* p) {
  VersionLine line;
  p = SkipSpace(p);
  const char* word = p;
  while (*p && !IsSpace(*p)) ++p;
  if (p == word) return line;
  line.word = word;
  line.wordLength = static_cast<size_t>(p - word);
  line.number = ScanVersionNumber(p);
  // One field for the word plus the number's fields; an empty word returns with fields 0.
  line.fields = 1 + line.number.fields;
  return line;
}

}  // namespace text
