// The serial link over real pseudo-terminals against scripted peers.
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/serial.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"
#include "fake_device_tree.h"
#include "platform/port_holders.h"
#include "sim/instrument_sim.h"
#include "sim/pty_peer.h"
#include "sim/script.h"
#include "tests/support/test_files.h"

using namespace halvsim;

namespace {

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    logPath = testsupport::TempPath("serial", ".log");
    std::remove(logPath.c_str());
    log = new HalvLog(logPath.c_str(), kLogTraffic, true);
    port.log = log;
    // Lock files go to a folder of the test's own, never to the system's.
    lockDir = testsupport::ProcessFolder() + "/lock_" + testsupport::TestName();
    std::filesystem::create_directories(lockDir);
    platform::SetLockDirForTest(lockDir.c_str());
  }
  void TearDown() override {
    HSClose(&port);
    peer.Stop();
    delete log;
    platform::SetLockDirForTest(nullptr);
  }
  // The lock file of the peer's port: LCK.. and the device's own name.
  std::string LockFile() const {
    const std::string& slave = peer.SlavePath();
    return lockDir + "/LCK.." + slave.substr(slave.rfind('/') + 1);
  }
  bool LockFileThere() const { return access(LockFile().c_str(), F_OK) == 0; }
  std::string LogText() { return testsupport::ReadFile(logPath); }
  void Open(int32_t baud = 9600) { ASSERT_EQ(HSOpen(&port, peer.SlavePath().c_str(), baud), 1); }
  std::string ReadAll(uint32_t max = ReceiveBufferSize) {
    std::string out(max, '\0');
    uint32_t got = 0;
    int r = HSRead(&port, out.data(), max, &got);
    EXPECT_EQ(r, static_cast<int>(got));
    out.resize(got);
    return out;
  }
  int Exchange(const std::string& cmd, uint32_t timeoutMs, char term) {
    HSPurge(&port, kPurgeDriver);
    uint32_t written = 0;
    EXPECT_EQ(HSWrite(&port, cmd.data(), static_cast<uint32_t>(cmd.size()), &written),
              static_cast<int>(cmd.size()));
    return HSWait(&port, timeoutMs, term);
  }

  PtyPeer peer;
  HalvSerial port;
  HalvLog* log = nullptr;
  std::string logPath;
  std::string lockDir;
};

// The speed the device side sees (opening the slave again would be refused to a non-root user
// while the host holds it).
int32_t PeerSpeed(PtyPeer& peer) { return PeerLink(peer).HostBaud(); }

// Whether the tty is held exclusively: others get EBUSY; root is let in and asks the flag.
bool HeldExclusively(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == EBUSY;
  int excl = 0;
  bool ok = ioctl(fd, TIOCGEXCL, &excl) == 0;
  close(fd);
  return ok && excl != 0;
}

}  // namespace

TEST_F(SerialTest, OpenConfiguresRawLineAtRequestedSpeedZeroMeaning9600) {
  Open(0);
  EXPECT_EQ(port.hostBaud, 9600);
  EXPECT_EQ(PeerSpeed(peer), 9600);
  EXPECT_EQ(port.bufferOwned, 1);
  EXPECT_NE(LogText().find(": HSOpen successfully opened and configured comm port at 9600 baud\r\n"),
            std::string::npos);

  // Raw: CR, LF and XON/XOFF pass unchanged both ways, and nothing is echoed back to the device.
  peer.Start(Script({Send(std::string("a\rb\n\x11\x13>", 7)), Pause(200)}));
  ASSERT_EQ(HSWait(&port, 1000, '>'), '>');
  EXPECT_EQ(ReadAll(), std::string("a\rb\n\x11\x13>", 7));
  peer.WaitDone(1000);
  uint32_t written = 0;
  EXPECT_EQ(HSWrite(&port, "x\ny\r", 4, &written), 4);
  EXPECT_EQ(peer.HostBytes(), "x\ny\r");
}

TEST_F(SerialTest, OpenErrors) {
  std::string plain = ::testing::TempDir() + "not_a_port";
  std::ofstream(plain) << "x";
  struct Row {
    std::string path;
    int32_t baud;
    int result;
    const char* logged;
    int32_t hostBaudAfter;  // the speed is taken only once there is a port to apply it to
  } rows[] = {
      {"/nonexistent/ttyUSB9", 9600, halv::kNoSuchPort, "HSOpen failed to open comm port (error 2: ", 0},
      {"/nonexistent/ttyUSB9", 57600, halv::kNoSuchPort, "HSOpen failed to open comm port (error 2: ", 0},
      {"/nonexistent/ttyUSB9", 12345, halv::kNoSuchPort, "HSOpen failed to open comm port (error 2: ", 0},
      {plain, 9600, halv::kNoSuchPort, "HSOpen failed to open comm port (error 25: ", 0},
      {peer.SlavePath(), 12345, halv::kOutOfRange, "HSOpen failed to apply DCB on comm port (error 22: ",
       12345},
  };
  for (const auto& row : rows) {
    std::remove(logPath.c_str());
    HalvSerial failed;
    failed.log = log;
    char buffer[ReceiveBufferSize] = {};
    failed.gReadBuffer = buffer;
    EXPECT_EQ(HSOpen(&failed, row.path.c_str(), row.baud), row.result) << row.path << " " << row.baud;
    EXPECT_NE(LogText().find(std::string(row.path) + ": " + row.logged), std::string::npos) << LogText();
    EXPECT_EQ(failed.handle, kInvalidHandle);
    EXPECT_EQ(failed.hostBaud, row.hostBaudAfter);
    // Nothing open behind it: close has nothing to do, reads and writes fail on the dead handle.
    EXPECT_EQ(HSClose(&failed), 0);
    uint32_t got = 0;
    char dst[8];
    EXPECT_EQ(HSRead(&failed, dst, sizeof dst, &got), halv::kNoAnswer);
    EXPECT_NE(LogText().find("HSRead ReadFile failed (error 9)"), std::string::npos);
    EXPECT_EQ(HSWrite(&failed, "x", 1, &got), halv::kNoAnswer);
    // There is no port whose speed could be changed.
    EXPECT_EQ(HSHostBaud(&failed, 57600), halv::kNeverOpened);
  }

  // A name that does not fit is refused, never cut into another port's name.
  HalvSerial longName;
  std::string name(64, 'x');
  EXPECT_EQ(HSOpen(&longName, name.c_str(), 9600), halv::kOutOfRange);
  EXPECT_EQ(longName.portName[0], '\0');

  // The port refused at an unsupported speed is free afterwards.
  Open();
}

TEST_F(SerialTest, PortHeldByAnotherProcessIsInUse) {
  const std::string slave = peer.SlavePath();
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::string ok;
  const pid_t child = faketree::ForkAnswering(
      [&](int fd) {
        close(release[1]);
        HalvSerial other;
        char c = HSOpen(&other, slave.c_str(), 9600) == 1 ? 'y' : 'n';
        (void)!write(fd, &c, 1);
        (void)!read(release[0], &c, 1);
        HSClose(&other);
      },
      1, &ok);
  close(release[0]);
  ASSERT_EQ(ok, "y");
  EXPECT_EQ(HSOpen(&port, slave.c_str(), 9600), halv::kPortInUse);
  // The failed open leaves the holder's exclusive hold alone.
  EXPECT_TRUE(HeldExclusively(slave));
  close(release[1]);
  waitpid(child, nullptr, 0);
  // Once the holder is gone the port opens (the failed record is reopened with its note).
  EXPECT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
  EXPECT_NE(LogText().find("HalvSerial: HSOpen found port \"-1\" already open"), std::string::npos);
}

// A terminal program, a script reading the port or a modem manager probing it takes no lock: the
// port is in use all the same, and a connection must not send a byte over the shared line nor
// change its settings.
TEST_F(SerialTest, PortHeldWithoutAnyLockIsInUseAndNothingCrossesTheLine) {
  {
    int fd = open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfsetospeed(&tio, B1200);
    cfsetispeed(&tio, B1200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    close(fd);
  }
  const std::string slave = peer.SlavePath();
  char ok = 0;
  faketree::Child holder = faketree::StartChild(
      [&](std::vector<int>* keep) {
        faketree::CloseAllBut(*keep);
        return open(slave.c_str(), O_RDWR | O_NOCTTY) >= 0 ? '1' : '0';
      },
      &ok);
  ASSERT_EQ(ok, '1');
  InstrumentSim instrument;
  peer.Start(instrument.MakeBehaviour());

  EXPECT_EQ(HSOpen(&port, slave.c_str(), 9600), halv::kPortInUse);
  EXPECT_NE(LogText().find(slave + ": HSOpen failed to open comm port (error 16: "), std::string::npos)
      << LogText();
  HSClose(&port);
  {
    TAV3N_Protocol conn(log);
    ConnectParams p{};
    ASSERT_EQ(SetPortName(&p, slave.c_str()), 1);
    p.connectionType = kConnectionCable;
    p.baudIndex = 2;
    EXPECT_EQ(ConnectDevice(&conn, &p), halv::kPortInUse);
  }
  peer.Stop();
  EXPECT_EQ(peer.HostBytes(), "");
  EXPECT_EQ(PeerSpeed(peer), 1200);
  EXPECT_FALSE(LockFileThere());

  faketree::EndChild(holder);
  EXPECT_EQ(HSOpen(&port, slave.c_str(), 9600), 1);
}

// While the port is open it carries the locks other programs look for: a second process of ours
// and a terminal program's flock find it busy, and so does anyone reading the lock file. The
// lock file goes with the port, and a failed open leaves none.
TEST_F(SerialTest, OwnOpenPortIsSeenBusyByOtherProcesses) {
  const std::string slave = peer.SlavePath();
  Open();
  char pid[16];
  snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(testsupport::ReadFile(LockFile()), pid);
  struct stat st {};
  ASSERT_EQ(stat(LockFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  char seen = 0;
  faketree::Child other = faketree::StartChild(
      [&](std::vector<int>*) {
        HalvSerial second;
        if (HSOpen(&second, slave.c_str(), 9600) != halv::kPortInUse) return 'o';
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return 'n';
        bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return locked ? 'y' : 'f';
      },
      &seen);
  faketree::EndChild(other);
  EXPECT_EQ(seen, 'y');
  // Run as root the program gets past TIOCEXCL and meets the flock.
  if (geteuid() == 0 && access("/usr/bin/flock", X_OK) == 0) {
    int status = system(("/usr/bin/flock -n -E 7 " + slave + " true").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 7) << "the flock program";
  }

  EXPECT_EQ(HSClose(&port), 1);
  EXPECT_FALSE(LockFileThere());
  // Refused at a speed the port does not take: opened, locked, and left again without a trace.
  HalvSerial refused;
  EXPECT_EQ(HSOpen(&refused, slave.c_str(), 12345), halv::kOutOfRange);
  EXPECT_FALSE(LockFileThere());
  EXPECT_EQ(std::filesystem::directory_iterator(lockDir), std::filesystem::directory_iterator())
      << "no temporary file left";
}

// A program that opens the port without any lock while we look for holders must find the port
// already exclusive: the look takes long on a machine with many open files. The fake process
// table holds one process whose far-end check reads from a FIFO, so the look waits there until
// the other program has tried.
TEST_F(SerialTest, NoOpenerSlipsInWhileHoldersAreSought) {
  const std::string slave = peer.SlavePath();
  const std::string proc = lockDir + "/proc";
  const std::string fifo = proc + "/4000000/fdinfo/4";
  std::filesystem::create_directories(proc + "/4000000/fd");
  std::filesystem::create_directories(proc + "/4000000/fdinfo");
  std::filesystem::create_symlink(slave, proc + "/4000000/fd/3");
  std::filesystem::create_symlink("/dev/ptmx", proc + "/4000000/fd/4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  platform::SetProcRootForTest(proc.c_str());
  ASSERT_EQ(chmod(slave.c_str(), 0666), 0);

  int opened = 0;
  std::thread opener([&] { opened = HSOpen(&port, slave.c_str(), 9600); });
  int w = -1;
  for (int i = 0; i < 1000 && w < 0; ++i) {
    w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) usleep(5000);
  }
  // The look is under way: another user's program opens the port with a plain open.
  char other = 0;
  if (w >= 0) {
    faketree::Child c = faketree::StartChild(
        [&](std::vector<int>*) {
          if (geteuid() == 0 && (setgid(faketree::kNobody) != 0 || setuid(faketree::kNobody) != 0))
            return 's';
          int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
          if (fd >= 0) return 'o';
          return errno == EBUSY ? 'b' : 'e';
        },
        &other);
    faketree::EndChild(c);
    const std::string index = "tty-index:\t" + slave.substr(slave.rfind('/') + 1) + "\n";
    EXPECT_EQ(write(w, index.data(), index.size()), static_cast<ssize_t>(index.size()));
    close(w);
  }
  opener.join();
  platform::SetProcRootForTest(nullptr);
  ASSERT_GE(w, 0) << "the look for holders never read the process table";
  EXPECT_EQ(other, 'b') << "the other program got in";
  EXPECT_EQ(opened, 1);
}

// Root gets past another program's exclusive flag: the port is in use all the same, and the
// failed open must not clear the flag that program relies on.
TEST_F(SerialTest, AnotherProgramsExclusiveFlagIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root opens a port another program holds exclusively";
  const std::string slave = peer.SlavePath();
  char ok = 0;
  faketree::Child holder = faketree::StartChild(
      [&](std::vector<int>* keep) {
        faketree::CloseAllBut(*keep);
        int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        return fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? '1' : '0';
      },
      &ok);
  ASSERT_EQ(ok, '1');
  platform::SetProcRootForTest("/nonexistent-proc");  // the holder is not seen among the processes
  EXPECT_EQ(HSOpen(&port, slave.c_str(), 9600), halv::kPortInUse);
  platform::SetProcRootForTest(nullptr);
  EXPECT_TRUE(HeldExclusively(slave));
  EXPECT_FALSE(LockFileThere());
  faketree::EndChild(holder);
}

struct LockCase {
  const char* what;
  faketree::LockForm form;
  bool live;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class SerialLockFileTest : public SerialTest, public ::testing::WithParamInterface<LockCase> {};

// A lock file names the process that holds the port: a live one keeps us out and its file is
// left alone; one left by a process that has ended is taken over, and removed when we close.
TEST_P(SerialLockFileTest, LiveLockRefusesStaleLockIsTakenOver) {
  const LockCase& c = GetParam();
  char ok = 0;
  faketree::Child owner{};
  pid_t pid = faketree::DeadPid();
  if (c.live) {
    owner = faketree::StartChild(
        [](std::vector<int>* keep) {
          faketree::CloseAllBut(*keep);
          return '1';
        },
        &ok);
    pid = owner.pid;
  }
  faketree::WriteLockFile(LockFile(), pid, c.form);
  const std::string before = testsupport::ReadFile(LockFile());
  if (c.live) {
    EXPECT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), halv::kPortInUse);
    EXPECT_EQ(testsupport::ReadFile(LockFile()), before);
  } else {
    EXPECT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
    char mine[16];
    snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(testsupport::ReadFile(LockFile()), mine);
    HSClose(&port);
    EXPECT_FALSE(LockFileThere());
  }
  faketree::EndChild(owner);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SerialLockFileTest,
    ::testing::Values(LockCase{"LiveAscii", faketree::LockForm::kAscii, true},
                      LockCase{"LiveBareAscii", faketree::LockForm::kAsciiBare, true},
                      LockCase{"LiveBinary", faketree::LockForm::kBinary, true},
                      LockCase{"StaleAscii", faketree::LockForm::kAscii, false},
                      LockCase{"StaleBinary", faketree::LockForm::kBinary, false}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.what); });

// Without /proc or a lock folder the port still opens: the checks that cannot run are skipped.
TEST_F(SerialTest, ChecksThatCannotRunAreSkipped) {
  platform::SetProcRootForTest("/nonexistent-proc");
  platform::SetLockDirForTest("/nonexistent-lock");
  EXPECT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
  EXPECT_EQ(HSClose(&port), 1);
  platform::SetProcRootForTest(nullptr);
  // A lock folder we may not write to: no lock file, but the port opens.
  if (geteuid() != 0) return;  // the unprivileged user is had only from root
  ASSERT_EQ(chmod(lockDir.c_str(), 0555), 0);
  platform::SetLockDirForTest(lockDir.c_str());
  const std::string slave = peer.SlavePath();
  ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
  auto opensAsNobody = [&] {
    return faketree::RunAsNobody([&] {
      HalvSerial s;
      const std::string r = std::to_string(HSOpen(&s, slave.c_str(), 9600));
      HSClose(&s);
      return r;
    });
  };
  EXPECT_EQ(opensAsNobody(), "1");
  EXPECT_FALSE(LockFileThere());
  // A lock folder closed to the user hides whether the port has a lock: not taken for one.
  ASSERT_EQ(chmod(lockDir.c_str(), 0700), 0);
  EXPECT_EQ(opensAsNobody(), "1");
}

TEST_F(SerialTest, ReopenClosesPausesAndOpensAgain) {
  Open();
  int before = port.handle;
  uint32_t t0 = HSMilliseconds();
  Open(57600);
  EXPECT_GE(HSMilliseconds() - t0, 100u);
  EXPECT_EQ(PeerSpeed(peer), 57600);
  std::string text = LogText();
  char note[80];
  snprintf(note, sizeof note, "HalvSerial: HSOpen found port \"%d\" already open", before);
  EXPECT_NE(text.find(note), std::string::npos);
  EXPECT_NE(text.find("HSClose closed comm port"), std::string::npos);
  EXPECT_EQ(HSClose(&port), 1);
  EXPECT_EQ(HSClose(&port), 0);
  EXPECT_EQ(port.gReadBuffer, nullptr);
  EXPECT_EQ(port.hostBaud, 57600);  // kept after close
}

TEST_F(SerialTest, InstalledBufferStaysAcrossClose) {
  char buffer[ReceiveBufferSize];
  port.gReadBuffer = buffer;
  Open();
  EXPECT_EQ(port.bufferOwned, 0);
  HSClose(&port);
  EXPECT_EQ(port.gReadBuffer, buffer);
}

TEST_F(SerialTest, WaitFindsTerminatorInPiecesAndReadHandsOutExactlyTheAnswer) {
  Open();
  peer.Start(Script({ExpectUntil('\r'), SendPieces({"get", " -ver\r\nQP 1.", "26\r", ">"}, 30),
                     Pause(30), Send("Z")}));
  ASSERT_EQ(Exchange("get -ver\r", 1000, '>'), '>');
  EXPECT_EQ(port.answerComplete, 1);
  EXPECT_EQ(ReadAll(), "get -ver\r\nQP 1.26\r>");
  EXPECT_EQ(port.answerComplete, 0);
  peer.WaitDone(1000);
  EXPECT_EQ(peer.HostBytes(), "get -ver\r");
}

TEST_F(SerialTest, ReadHoldingMoreThanAskedReturnsExactlyMaxAndSkipsThePort) {
  Open();
  peer.Start(Script({Send("0123456789>"), Pause(50), Send("late")}));
  ASSERT_EQ(HSWait(&port, 1000, '>'), '>');
  EXPECT_EQ(ReadAll(4), "0123");
  EXPECT_EQ(port.gReadBuffer[0], '\0');  // the rest is dropped
  peer.WaitDone(1000);
  // The next read goes to the port.
  EXPECT_EQ(ReadAll(16), "late");
}

TEST_F(SerialTest, ReadAfterTimedOutWaitAddsOnePortRead) {
  Open();
  peer.Start(Script({Send("AB"), Pause(400), Send("CD")}));
  EXPECT_EQ(HSWait(&port, 250, '>'), 0);
  EXPECT_STREQ(port.gReadBuffer, "AB");
  platform::SleepMs(250);
  EXPECT_EQ(ReadAll(), "ABCD");
}

// Every wait lets the window run at least every 100 ms; only waits of more than 400 ms make the
// 200 ms pauses after the sixth empty read.
TEST_F(SerialTest, WaitTimesOutAndLetsTheWindowRunThroughout) {
  Open();
  struct Pumps {
    int calls = 0;
    int pauses = 0;  // calls for the 200 ms pauses
    uint32_t last = 0;
    uint32_t longestGap = 0;
  };
  static Pumps pumps;
  HSSetPumpHook(
      [](void*, uint32_t ms) {
        const uint32_t now = HSMilliseconds();
        pumps.longestGap = std::max(pumps.longestGap, now - pumps.last);
        ++pumps.calls;
        if (ms == 200) ++pumps.pauses;
        platform::SleepMs(ms);
        pumps.last = HSMilliseconds();
      },
      nullptr);
  peer.Start(Script({Pause(3000)}));
  struct Row {
    uint32_t timeoutMs;
    bool pauses;
  } rows[] = {{300, false}, {400, false}, {1000, true}};
  for (const auto& row : rows) {
    pumps = Pumps{};
    uint32_t t0 = HSMilliseconds();
    pumps.last = t0;
    EXPECT_EQ(HSWait(&port, row.timeoutMs, '>'), 0);
    uint32_t took = HSMilliseconds() - t0;
    EXPECT_GT(took, row.timeoutMs);
    EXPECT_LT(took, row.timeoutMs + 600);
    EXPECT_GT(pumps.calls, 0) << row.timeoutMs;
    EXPECT_LT(pumps.longestGap, 100u) << row.timeoutMs;
    EXPECT_EQ(pumps.pauses > 0, row.pauses) << row.timeoutMs;
  }
  HSSetPumpHook(nullptr, nullptr);
  EXPECT_NE(LogText().find("HSWait read 0 bytes, but never found '>' in "), std::string::npos);
}

TEST_F(SerialTest, WaitKeeps2047CharactersWithoutTerminator) {
  Open();
  peer.Start(Script({Send(std::string(3000, 'x'))}));
  EXPECT_EQ(HSWait(&port, 300, '>'), 0);
  EXPECT_EQ(strlen(port.gReadBuffer), 2047u);
  // The 2047 held plus what one port read brings; the rest stayed in the driver.
  std::string all = ReadAll(2048);
  EXPECT_EQ(all.size(), 2048u);
}

// A device that chatters one stray byte every 90 ms, never the terminator: the wait may go on
// past its time-out while bytes arrive, but not by more than a full buffer's line time.
TEST_F(SerialTest, TricklingPeerEndsTheWaitWithinAFullBuffersLineTime) {
  Open(9600);
  peer.Start([](PeerLink& link) {
    while (!link.Stopping()) {
      link.Send("x");
      if (!link.Sleep(90)) return;
    }
  });
  const uint32_t t0 = HSMilliseconds();
  EXPECT_EQ(HSWait(&port, 400, '>'), 0);
  const uint32_t took = HSMilliseconds() - t0;
  // 2048 characters of 10 bits at 9600 baud: 2134 ms beyond the 400 ms time-out. Without the
  // bound this wait lasted about three minutes; the check leaves a loaded machine room to spare.
  EXPECT_GT(took, 400u);
  EXPECT_LT(took, 4 * (400u + 2134u));
  EXPECT_NE(LogText().find("but never found '>' in "), std::string::npos);
}

// The bound cuts no reply that arrives at line speed, however long past the time-out it runs.
TEST_F(SerialTest, ReplyAtLineSpeedOutlastingTheTimeOutIsNotCut) {
  peer.SetPacing(true);
  Open(9600);
  const std::string reply = std::string(1500, 'r') + ">";
  // In pieces of 16 characters, each after its own line time, as the bytes of a real line come.
  peer.Start([&reply](PeerLink& link) {
    for (size_t at = 0; at < reply.size() && !link.Stopping(); at += 16) link.Send(reply.substr(at, 16));
  });
  const uint32_t t0 = HSMilliseconds();
  ASSERT_EQ(HSWait(&port, 400, '>'), '>');
  EXPECT_GE(HSMilliseconds() - t0, 1500u);  // 1501 characters at 9600 baud take 1564 ms
  EXPECT_EQ(ReadAll(), reply);
}

TEST_F(SerialTest, NulInTheAnswerDoesNotHideTheTerminator) {
  Open();
  peer.Start(Script({Send(std::string("OK\0\r>", 5))}));
  ASSERT_EQ(HSWait(&port, 1000, '>'), '>');
  EXPECT_EQ(ReadAll(), "OK\r>");
}

TEST_F(SerialTest, FarEndClosingFailsPromptly) {
  Open();
  peer.Start(Script({Send("partial"), Pause(100), HangUp()}));
  uint32_t t0 = HSMilliseconds();
  EXPECT_EQ(HSWait(&port, 5000, '>'), halv::kNoAnswer);
  EXPECT_LT(HSMilliseconds() - t0, 1000u);
  EXPECT_NE(LogText().find("HSWait ReadFile failed (error 5)"), std::string::npos);
  uint32_t written = 0;
  EXPECT_EQ(HSWrite(&port, "x\r", 2, &written), halv::kNoAnswer);
}

TEST_F(SerialTest, PurgeEmptiesBufferAndOptionallyTheDriver) {
  Open();
  peer.Start(Script({Send("stale>")}));
  peer.WaitDone(1000);
  platform::SleepMs(20);
  ASSERT_EQ(HSWait(&port, 300, '>'), '>');
  port.answerComplete = 0;
  // 0: only the held text goes; what is in the driver stays.
  peer.Start(Script({Send("queued")}));
  peer.WaitDone(1000);
  platform::SleepMs(20);
  EXPECT_EQ(HSPurge(&port, kPurgeBufferOnly), 0);
  EXPECT_EQ(port.gReadBuffer[0], '\0');
  EXPECT_EQ(ReadAll(), "queued");
  // 1: the driver's queue goes too.
  peer.Start(Script({Send("noise")}));
  peer.WaitDone(1000);
  platform::SleepMs(20);
  EXPECT_EQ(HSPurge(&port, kPurgeDriver), 0);
  EXPECT_EQ(ReadAll(), "");
}

TEST_F(SerialTest, ClosedRecordOperations) {
  char buf[ReceiveBufferSize];
  port.gReadBuffer = buf;
  buf[0] = '\0';
  uint32_t n = 0;
  EXPECT_EQ(HSRead(&port, buf, 10, &n), halv::kNoAnswer);
  EXPECT_EQ(HSWrite(&port, "x", 1, &n), halv::kNoAnswer);
  EXPECT_EQ(HSWait(&port, 10, '>'), halv::kNoAnswer);
  std::string text = LogText();
  EXPECT_NE(text.find("HalvSerial: HSRead tried to read from a closed port"), std::string::npos);
  EXPECT_NE(text.find("HalvSerial: HSWrite tried to write to a closed port"), std::string::npos);
  EXPECT_NE(text.find("HalvSerial: HSWait tried to operate on a closed port"), std::string::npos);
  // Speed: the same speed is "already" even when closed; a record never opened is -6.
  port.hostBaud = 9600;
  EXPECT_EQ(HSHostBaud(&port, 9600), 0);
  EXPECT_EQ(HSHostBaud(&port, 57600), halv::kNeverOpened);
  // No buffer at all.
  HalvSerial bare;
  EXPECT_EQ(HSRead(&bare, buf, 10, &n), halv::kOutOfMemory);
}

TEST_F(SerialTest, HostBaudChangesTheSpeedThePeerSees) {
  Open();
  EXPECT_EQ(HSHostBaud(&port, 9600), 0);
  EXPECT_EQ(HSHostBaud(&port, 57600), 1);
  EXPECT_EQ(port.hostBaud, 57600);
  EXPECT_EQ(PeerSpeed(peer), 57600);
  EXPECT_EQ(HSHostBaud(&port, 12345), halv::kOutOfRange);
  EXPECT_EQ(port.hostBaud, 57600);
  EXPECT_NE(LogText().find("HSHostBaud failed to apply new baud rate \"12345\""), std::string::npos);

  // A device listening at 9600 does not take what the host sends at 57600.
  peer.SetDeviceBaud(9600);
  peer.Start(Script({ExpectUntil('\r', 400), Send("OK>")}));
  EXPECT_EQ(Exchange("hello\r", 300, '>'), 0);
  peer.WaitDone(1000);
  auto t = peer.Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_TRUE(t[0].wrongSpeed);
  EXPECT_EQ(t[0].baud, 57600);
  // Back at 9600 the device answers.
  EXPECT_EQ(HSHostBaud(&port, 9600), 1);
  peer.Start(Script({ExpectUntil('\r', 1000), Send("OK>")}));
  EXPECT_EQ(Exchange("hello\r", 1000, '>'), '>');
}

TEST_F(SerialTest, LongFrameArrivesIntact) {
  Open();
  std::string frame(519, 'W');
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>('0' + i % 10);
  frame.back() = '\r';
  peer.Start(Script({ExpectUntil('\r', 2000), Send("+")}));
  ASSERT_EQ(Exchange(frame, 1000, '+'), '+');
  peer.WaitDone(1000);
  EXPECT_EQ(peer.HostBytes(), frame);
}
