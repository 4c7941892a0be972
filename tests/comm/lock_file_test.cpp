// Lock files that other programs leave for a port, in every form they come in, against the port
// list and the open: a fake device tree whose node leads to a real pseudo-terminal, a lock folder
// of the test's own, a child process as the live holder.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/codes.h"
#include "comm/comm_port_enum.h"
#include "comm/halvlog.h"
#include "comm/serial.h"
#include "fake_device_tree.h"
#include "platform/port_holders.h"
#include "tests/support/test_files.h"

namespace {

using faketree::DeviceTree;
using faketree::LockForm;

std::string Ascii10(pid_t pid) { return faketree::LockText(pid, LockForm::kAscii); }
std::string Bare(pid_t pid) { return faketree::LockText(pid, LockForm::kAsciiBare); }
std::string Binary(pid_t pid) { return faketree::LockText(pid, LockForm::kBinary); }

// As some terminal programs write it: the pid, then the program's name and its user.
std::string WithOwner(pid_t pid) {
  char text[64];
  snprintf(text, sizeof text, "%10d prog someuser\n", static_cast<int>(pid));
  return text;
}

std::string Forty(pid_t pid) {
  std::string s = WithOwner(pid);
  s.insert(s.size() - 1, std::string(40 - s.size(), 'x'));
  return s;
}

// Which name the lock file has: the node's own, or the path of the pseudo-terminal below the
// device folder with '/' turned into '_' ("pts_5").
enum class LockName { kNode, kPtsPath };
// How the port is opened: by the node's name, or by the pseudo-terminal's own path.
enum class OpenedAs { kNode, kPty };

struct LockFileCase {
  const char* what;
  std::string (*content)(pid_t pid);
  bool live;        // the pid written is a live process's (else one that has ended)
  bool unreadable;  // the file is closed to the updater's user
  LockName name;
  OpenedAs opened;
  bool busy;
  const char* logSays;  // of the lock file, when busy
};

constexpr const char* kNames = " names process ";
constexpr const char* kNoPid = " gives no process number";

const LockFileCase kCases[] = {
    {"10-character", Ascii10, true, false, LockName::kNode, OpenedAs::kNode, true, kNames},
    {"bare", Bare, true, false, LockName::kNode, OpenedAs::kNode, true, kNames},
    {"binary", Binary, true, false, LockName::kNode, OpenedAs::kNode, true, kNames},
    {"trailing text", WithOwner, true, false, LockName::kNode, OpenedAs::kNode, true, kNames},
    {"40 bytes", Forty, true, false, LockName::kNode, OpenedAs::kNode, true, kNames},
    {"empty", [](pid_t) { return std::string(); }, true, false, LockName::kNode, OpenedAs::kNode,
     true, kNoPid},
    {"no number", [](pid_t) { return std::string("locked\n"); }, true, false, LockName::kNode,
     OpenedAs::kNode, true, kNoPid},
    {"pid 0", [](pid_t) { return Ascii10(0); }, true, false, LockName::kNode, OpenedAs::kNode, true,
     kNoPid},
    {"unreadable", Ascii10, true, true, LockName::kNode, OpenedAs::kNode, true, kNoPid},
    {"dead pid", Ascii10, false, false, LockName::kNode, OpenedAs::kNode, false, nullptr},
    {"dead pid, 40 bytes", Forty, false, false, LockName::kNode, OpenedAs::kNode, false, nullptr},
    {"path below the device folder", Ascii10, true, false, LockName::kPtsPath, OpenedAs::kNode,
     true, kNames},
    {"path below the device folder, opened by it", Ascii10, true, false, LockName::kPtsPath,
     OpenedAs::kPty, true, kNames},
    {"path below the device folder, dead pid", Ascii10, false, false, LockName::kPtsPath,
     OpenedAs::kPty, false, nullptr},
};

void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.what; }

class LockFileTest : public testing::TestWithParam<LockFileCase> {};

// A lock file that gives a live pid, or gives none at all, keeps the port: listed busy, the open
// refused before a byte or a setting reaches the line, the file left as it was and named in the
// log. Only a lock whose pid names no live process is stale: it is taken over.
TEST_P(LockFileTest, HeldUnlessItsPidNamesNoLiveProcess) {
  const LockFileCase& c = GetParam();
  DeviceTree tree;
  tree.OpenToOthers();
  tree.AddUsb("ttyUSB0", {});
  const std::string pty = tree.Pty("ttyUSB0");
  ASSERT_EQ(pty.rfind("/dev/", 0), 0u) << pty;
  const std::string lock =
      tree.Lock() + "/LCK.." +
      (c.name == LockName::kNode ? "ttyUSB0" : "pts_" + pty.substr(pty.rfind('/') + 1));
  const std::string opened = c.opened == OpenedAs::kNode ? "ttyUSB0" : pty;
  const std::string ours = tree.Lock() + "/LCK.." + pty.substr(pty.rfind('/') + 1);

  const pid_t pid = c.live ? tree.LiveOtherProcess() : faketree::DeadPid();
  const std::string content = c.content(pid);
  std::ofstream(lock, std::ios::binary) << content;
  // Root reads every file: the updater then runs as another user, for whom the file is closed.
  const bool asNobody = c.unreadable && geteuid() == 0;
  if (c.unreadable) {
    ASSERT_EQ(chmod(lock.c_str(), asNobody ? 0600 : 0), 0);
  }
  if (asNobody) {
    ASSERT_EQ(chmod(pty.c_str(), 0666), 0);
  }

  termios tio{};
  ASSERT_EQ(tcgetattr(tree.Slave("ttyUSB0"), &tio), 0);
  cfsetispeed(&tio, B1200);
  cfsetospeed(&tio, B1200);
  ASSERT_EQ(tcsetattr(tree.Slave("ttyUSB0"), TCSANOW, &tio), 0);

  testsupport::TempFolder logs;
  ASSERT_EQ(chmod(logs.Dir().c_str(), 0777), 0);
  const std::string logPath = logs.Path("serial.log");
  auto probe = [&] {
    CommPortEntry entries[4];
    int32_t count = 4;
    std::string r = CommPortEnum(nullptr, entries, &count, 0) == 1
                        ? std::string(entries[0].description) + (entries[0].busy ? " *" : "")
                        : "not listed";
    HalvLog log(logPath.c_str(), kLogTraffic, true);
    HalvSerial port;
    port.log = &log;
    const int opens = HSOpen(&port, opened.c_str(), 9600);
    r += "\n" + std::to_string(opens);
    // While we hold the port, the lock file other programs look for is ours.
    if (opens == 1) r += testsupport::ReadFile(ours) == Ascii10(getpid()) ? " ours" : " not ours";
    HSClose(&port);
    return r;
  };
  const std::string seen = asNobody ? faketree::RunAsNobody(probe) : probe();

  if (c.busy) {
    EXPECT_EQ(seen, "ttyUSB0 Communications Port (busy) *\n" + std::to_string(halv::kPortInUse));
    EXPECT_NE(testsupport::ReadFile(logPath).find("HSOpen found comm port in use: lock file " +
                                                  lock + c.logSays),
              std::string::npos)
        << "the log names the lock file\n"
        << testsupport::ReadFile(logPath);
    pollfd master{tree.Master("ttyUSB0"), POLLIN, 0};
    EXPECT_EQ(poll(&master, 1, 0), 0) << "nothing crossed the line";
    ASSERT_EQ(tcgetattr(tree.Slave("ttyUSB0"), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B1200)) << "the line's settings untouched";
  } else {
    EXPECT_EQ(seen, "ttyUSB0 Communications Port\n1 ours");
    EXPECT_NE(access(ours.c_str(), F_OK), 0) << "our lock goes with the port";
  }
  // A held lock is left as it was; a stale one of our own name was replaced (and went with the
  // port); one of another name is no business of ours.
  const bool stays = c.busy || lock != ours;
  if (stays) {
    if (!c.unreadable) {
      EXPECT_EQ(testsupport::ReadFile(lock), content);
    }
    EXPECT_EQ(access(lock.c_str(), F_OK), 0) << "the lock file is still there";
  }
}

// A stale lock is removed only while it is the file that was read: a lock that another program
// has put in its place meanwhile survives.
TEST(StaleLockFile, RemovedOnlyWhileItIsTheFileThatWasRead) {
  testsupport::TempFolder dir;
  const std::string lock = dir.Path("LCK..ttyUSB0");
  std::ofstream(lock) << Ascii10(faketree::DeadPid());
  const platform::LockFileState stale = platform::ReadLockFile(lock);
  ASSERT_EQ(stale.kind, platform::LockFileState::kPid);

  const std::string theirs = Ascii10(getppid());
  std::ofstream(dir.Path("new")) << theirs;
  ASSERT_EQ(rename(dir.Path("new").c_str(), lock.c_str()), 0);
  EXPECT_FALSE(platform::RemoveLockFileIfSame(lock, stale));
  EXPECT_EQ(testsupport::ReadFile(lock), theirs);

  const platform::LockFileState now = platform::ReadLockFile(lock);
  EXPECT_TRUE(platform::RemoveLockFileIfSame(lock, now));
  EXPECT_NE(access(lock.c_str(), F_OK), 0);
  EXPECT_EQ(platform::ReadLockFile(lock).kind, platform::LockFileState::kNone);
}

INSTANTIATE_TEST_SUITE_P(Contents, LockFileTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LockFileCase>& info) {
                           std::string n;
                           for (const char* p = info.param.what; *p; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) n += *p;
                           return n;
                         });

}  // namespace
