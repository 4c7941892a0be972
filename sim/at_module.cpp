/*
 * Simulates an AT module one byte at a time. In data mode Feed passes bytes to data, but holds
 * back pluses until three have come, which switches to command mode. In command mode it gathers
 * lines ending in CR, and Answer replies to each one. Answer reads or sets the channel and system
 * id in hexadecimal, and clears saved until the next ATWR.
 */
#include "sim/at_module.h"

#include <cstdio>
#include <cstdlib>

#include "sim/text_util.h"

namespace halvsim {

namespace {
bool ParseHex(const std::string& s, int32_t* out) {
  // At most eight hex digits, so the value fits in 32 bits; "FFFFFFFF" wraps to a negative
  // int32_t.
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 16);
  // Anything left after the digits refuses the whole argument, so "1G" gives ERROR.
  if (*end != '\0') return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}
std::string Hex(int32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(v));
  return buf;
}
}  // namespace

bool AtModule::Feed(char c, std::string* reply, std::string* data) {
  if (!commandMode) {
    if (c == '+') {
      pluses_ += c;
      if (pluses_.size() == 3) {
        pluses_.clear();
        // With refuseEscape the three pluses are swallowed: they neither reach data nor draw an
        // OK.
        if (refuseEscape) return true;
        commandMode = true;
        line_.clear();
        *reply += "OK\r";
      }
      return true;
    }
    // Pluses that were not an escape were data after all.
    *data += pluses_;
    pluses_.clear();
    *data += c;
    return false;
  }
  // LF is dropped, so both CR and CRLF end a line; an empty line draws no answer.
  if (c == '\n') return true;
  if (c != '\r') {
    line_ += c;
    return true;
  }
  std::string line = line_;
  line_.clear();
  if (line.empty()) return true;
  lines.push_back(line);
  *reply += Answer(line);
  return true;
}

std::string AtModule::Answer(const std::string& line) {
  if (!errorOn.empty() && StartsWith(line, errorOn)) return "ERROR\r";
  if (line == "ATCN") {
    if (stayInCommand) return "ERROR\r";
    commandMode = false;
    return "OK\r";
  }
  if (line == "ATWR") {
    saved = true;
    return "OK\r";
  }
  // A bare ATHP or ATDT reads the value, as channel 3 answers "3\r"; followed by hex digits, it
  // sets the value.
  if (line == "ATHP") return Hex(channel) + "\r";
  if (line == "ATDT") return Hex(systemId) + "\r";
  if (line == "ATVR") return version + "\r";
  int32_t v = 0;
  if (StartsWith(line, "ATHP") && ParseHex(line.substr(4), &v)) {
    channel = v;
    saved = false;
    return "OK\r";
  }
  if (StartsWith(line, "ATDT") && ParseHex(line.substr(4), &v)) {
    systemId = v;
    saved = false;
    return "OK\r";
  }
  return "ERROR\r";
}

}  // namespace halvsim
