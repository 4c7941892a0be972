// The "Computer Information" of a feedback: the operating system's name and version.
#pragma once

#include <string>

namespace web {

// The platform ids the description knows; Linux is this program's own.
constexpr int kPlatformWin9x = 1;
constexpr int kPlatformWinNT = 2;
constexpr int kPlatformLinux = 100;

struct OsVersion {
  int platform = 0;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
  std::string servicePack;  // on Linux: the distribution's name (PRETTY_NAME of os-release)
};

// Name, service-pack text, then " (Version major.minor build N)".
std::string DescribeWindowsVersion(const OsVersion& v);

// The running system: kernel release from uname, distribution from /etc/os-release.
OsVersion RunningOsVersion();

}  // namespace web
