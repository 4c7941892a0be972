#include "comm/log_redact.h"

#include <cstring>

#include "build_settings.h"

namespace {

// Masks what follows each occurrence of key up to the end of its value: the end of the line for
// a setting (a password may hold blanks), the next blank for a login argument.
void MaskAfter(std::string& s, const char* key, bool stopAtBlank) {
  const size_t keyLen = strlen(key);
  size_t pos = 0;
  while ((pos = s.find(key, pos)) != std::string::npos) {
    size_t start = pos + keyLen;
    if (!stopAtBlank)
      while (start < s.size() && s[start] == ' ') ++start;
    size_t end = start;
    while (end < s.size() && s[end] != '\r' && s[end] != '\n' &&
           !(stopAtBlank && (s[end] == ' ' || s[end] == '\t')))
      ++end;
    if (end > start) {
      s.replace(start, end - start, kMaskedCredential);
      end = start + strlen(kMaskedCredential);
    }
    pos = end;
  }
}

}  // namespace

std::string RedactForLog(const char* text) {
  std::string s = text ? text : "";
  MaskAfter(s, "-passwd", false);
  MaskAfter(s, "-authkey", false);
  MaskAfter(s, "-teakey", false);
  MaskAfter(s, "login *", true);
  // The access code can also come back in a device's acknowledgement.
  const char* code = HALVBSL_ACCESS_CODE;
  const size_t codeLen = strlen(code);
  if (codeLen > 0) {
    size_t pos = 0;
    while ((pos = s.find(code, pos)) != std::string::npos) {
      s.replace(pos, codeLen, kMaskedCredential);
      pos += strlen(kMaskedCredential);
    }
  }
  return s;
}

std::string QuoteForLog(const char* text) {
  const std::string redacted = RedactForLog(text);
  std::string s;
  s.reserve(redacted.size());
  for (char c : redacted) {
    if (c == '\n')
      s += "\\n";
    else
      s += c;
  }
  return s;
}
