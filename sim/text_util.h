// Small text helpers shared by the simulated devices.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace halvsim {

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// "\r", "\n" and "\\" in option values, so that a reply can be written on a command line.
inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A whole option value as a number from -1 (for ever, all) to 10,000,000; false otherwise.
inline bool ParseInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < -1 || v > 10000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// A whole option or command value of one to eight hex digits, as the 32 bits they spell.
inline bool ParseHex32(const std::string& s, int32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 16);
  if (*end != '\0') return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// A firmware version "d.dd" in the four characters at v, as major * 100 + minor; -1 otherwise.
inline int ParseVersionAt(const char* v) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(v[0]) || v[1] != '.' || !digit(v[2]) || !digit(v[3])) return -1;
  return (v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
}

// Hex digits as the simulated devices read them: their own, so that a fault in the host's
// reading is not copied into the peer that judges it.
inline bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

}  // namespace halvsim
