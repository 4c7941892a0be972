/*
 * Turns an OsVersion into the one-line system description of a feedback, and fills one in for the
 * running Linux system from uname and /etc/os-release. OsName picks the name from the platform and
 * major.minor; DescribeWindowsVersion appends the service-pack text and the numbers.
 */
#include "web/os_description.h"

#include <sys/utsname.h>

#include <fstream>

#include "base/text_scan.h"

namespace web {

namespace {

// Each known name ends in a space so the service-pack text follows it directly; unlisted Windows
// 9x or 5.x minors give an empty name.
std::string OsName(const OsVersion& v) {
  const unsigned major = v.major, minor = v.minor;
  switch (v.platform) {
    case kPlatformWin9x:
      if (major != 4) return "Unknown Win32 ";
      if (minor == 0) return "Windows 95 ";
      if (minor == 10) return "Windows 98 ";
      if (minor == 90) return "Windows ME ";
      return "";
    case kPlatformWinNT:
      if (major <= 4)
        return "Windows NT " + std::to_string(major) + "." + std::to_string(minor) + " ";
      if (major == 5) {
        if (minor == 0) return "Windows 2000 ";
        if (minor == 1) return "Windows XP ";
        if (minor == 2) return "Windows Server 2003 ";
        return "";
      }
      if (major == 6) return "Windows Vista ";
      return "Unknown WinNT ";
    case kPlatformLinux:
      return "Linux ";
    default:
      return "Unknown Windows Platform ";
  }
}

// One number of a kernel release such as "6.1.0-18-amd64"; 0 where none is.
unsigned ReleaseNumber(const char*& p) {
  unsigned n = 0;
  while (text::IsDigit(*p) && n < 100000) n = n * 10 + static_cast<unsigned>(*p++ - '0');
  while (text::IsDigit(*p)) ++p;
  if (*p == '.') ++p;
  return n;
}

}  // namespace

std::string DescribeWindowsVersion(const OsVersion& v) {
  // For the 9x platform only the low 16 bits of build are shown.
  unsigned build = v.platform == kPlatformWin9x ? (v.build & 0xFFFFu) : v.build;
  return OsName(v) + v.servicePack + " (Version " + std::to_string(v.major) + "." +
         std::to_string(v.minor) + " build " + std::to_string(build) + ")";
}

OsVersion RunningOsVersion() {
  OsVersion v;
  v.platform = kPlatformLinux;
  utsname u{};
  if (uname(&u) == 0) {
    const char* p = u.release;
    v.major = ReleaseNumber(p);
    v.minor = ReleaseNumber(p);
    v.build = ReleaseNumber(p);
  }
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME="; matching outer quotes are removed, control characters
    // dropped, and only the first such line is used.
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    for (char c : value) {
      if (!text::IsControl(c)) v.servicePack += c;
    }
    break;
  }
  return v;
}

}  // namespace web
