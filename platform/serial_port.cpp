#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "base/codes.h"
#include "platform/clock.h"
#include "platform/env_folder.h"
#include "platform/port_holders.h"

namespace platform {

namespace {

struct SpeedRow {
  int32_t baud;
  speed_t constant;
};

constexpr SpeedRow kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Raw 8N1, no flow control, breaks ignored (a BREAK would otherwise read as a NUL), reads that
// never block inside read() itself: waiting is done by poll().
int Configure(int fd, speed_t speed, int* err) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    *err = errno;
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD | CS8;
  tio.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_iflag |= IGNBRK;
  // With MIN 1 a non-blocking read says EAGAIN when nothing waits, so 0 only means a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    *err = errno;
    return -1;
  }
  // tcsetattr reports success when any change took: check the speed.
  termios check{};
  if (tcgetattr(fd, &check) != 0 || cfgetospeed(&check) != speed) {
    *err = EINVAL;
    return -1;
  }
  return 0;
}

void SetModemLines(int fd, bool on, int bits) {
  // A pseudo-terminal has no modem lines and refuses these: nothing to do then.
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

// The lock files of the open ports, by descriptor, removed when the port closes.
std::mutex gLocksMutex;
std::vector<std::pair<int, std::string>> gLocks;

void KeepLockFile(int fd, std::string lockPath) {
  if (lockPath.empty()) return;
  std::lock_guard<std::mutex> hold(gLocksMutex);
  gLocks.emplace_back(fd, std::move(lockPath));
}

std::string TakeKeptLockFile(int fd) {
  std::lock_guard<std::mutex> hold(gLocksMutex);
  for (auto it = gLocks.begin(); it != gLocks.end(); ++it) {
    if (it->first == fd) {
      std::string lockPath = std::move(it->second);
      gLocks.erase(it);
      return lockPath;
    }
  }
  return {};
}

}  // namespace

unsigned SpeedConstant(int32_t baud) {
  for (const auto& row : kSpeeds)
    if (row.baud == baud) return row.constant;
  return 0;
}

int32_t SpeedFromConstant(unsigned speed) {
  for (const auto& row : kSpeeds)
    if (row.constant == speed) return row.baud;
  return 0;
}

namespace {
std::string& DevDirOverride() {
  static std::string dir;
  return dir;
}
}  // namespace

void SetDevDirForTest(const char* dir) { DevDirOverride() = dir ? dir : ""; }

const std::string& DevDir() {
  if (!DevDirOverride().empty()) return DevDirOverride();
  static const std::string dir = EnvFolder("HALVBSL_DEV_DIR", "/dev");
  return dir;
}

std::string PortPath(const char* name) {
  if (name[0] == '/') return name;
  return DevDir() + "/" + name;
}

int MapOpenErrno(int err) {
  switch (err) {
    case EBUSY:
    case EWOULDBLOCK: return halv::kPortInUse;
    case EACCES:
    case EPERM: return halv::kNoPermission;
    case EINVAL: return halv::kOutOfRange;
    default:  // ENOENT, ENXIO, ENODEV, EIO, ENOTTY and whatever else makes the port unusable
      return halv::kNoSuchPort;
  }
}

int PortOpen(const char* path, int32_t baud, int* err, std::string* inUseBy) {
  *err = 0;
  if (inUseBy) inUseBy->clear();
  // No controlling tty (a hang-up must not send SIGHUP), no wait for carrier, not inherited by
  // programs started later (they would keep the port locked).
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return MapOpenErrno(*err);
  }
  if (fd == 0) {  // 0 stands for "closed" in the serial records
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    if (moved < 0) {
      *err = saved;
      return MapOpenErrno(*err);
    }
    fd = moved;
  }
  bool exclusive = false;
  std::string lockPath;
  auto fail = [&](int e) {
    *err = e;
    // The flag belongs to the tty, not to this fd: clear it only when it is ours, never the
    // holder's whose lock we just ran into.
    if (exclusive) ioctl(fd, TIOCNXCL);
    ReleaseLockFile(lockPath);
    close(fd);
    return MapOpenErrno(e);
  };
  auto busy = [&](const std::string& who) {
    if (inUseBy) *inUseBy = who;
    return fail(EBUSY);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISCHR(st.st_mode) || !isatty(fd)) return fail(ENOTTY);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return busy("another program has locked it (flock)");
    return fail(errno);
  }
  // Root gets past another program's exclusive flag: that program holds the port all the same.
  int othersFlag = 0;
  if (ioctl(fd, TIOCGEXCL, &othersFlag) == 0 && othersFlag != 0)
    return busy("another program holds it exclusively");
  // Exclusive before the look for holders, which may take a while: a (non-root) program that
  // opens the port meanwhile is kept out instead of sharing the line unseen.
  if (ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  exclusive = true;
  // A program that took no lock (a terminal program, a script reading the port) or only left a
  // lock file shares the line all the same: refused before the line's settings are touched.
  std::vector<PortHolder> holders;
  FindHolders({{path, st}}, &holders);
  if (holders[0].held) return busy(DescribeHolder(holders[0]));
  PortHolder lockHolder;
  if (TakeLockFile(path, &lockPath, &lockHolder) < 0) return busy(DescribeHolder(lockHolder));
  // The speed is checked on the open port, as applying it would be: a missing port stays missing.
  speed_t speed = SpeedConstant(baud);
  if (speed == 0) return fail(EINVAL);
  if (Configure(fd, speed, err) != 0) return fail(*err);
  SetModemLines(fd, true, TIOCM_DTR | TIOCM_RTS);
  KeepLockFile(fd, std::move(lockPath));
  return fd;
}

int PortClose(int fd, int* err) {
  *err = 0;
  SetModemLines(fd, false, TIOCM_DTR);
  ioctl(fd, TIOCNXCL);
  const std::string lockPath = TakeKeptLockFile(fd);
  // Never retried: on Linux the descriptor is gone even when close reports EINTR.
  int r = close(fd);
  int closeErr = errno;
  // The lock goes only after the port: nobody finds the port unlocked while we still hold it.
  ReleaseLockFile(lockPath);
  if (r != 0 && closeErr != EINTR) {
    *err = closeErr;
    return -1;
  }
  return 0;
}

int PortSetBaud(int fd, int32_t baud, int* err) {
  *err = 0;
  speed_t speed = SpeedConstant(baud);
  if (speed == 0) {
    *err = EINVAL;
    return halv::kOutOfRange;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    *err = errno;
    return halv::kNoAnswer;
  }
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  // Output still queued leaves at the old speed.
  if (tcsetattr(fd, TCSADRAIN, &tio) != 0) {
    *err = errno;
    return *err == EINVAL ? halv::kOutOfRange : halv::kNoAnswer;
  }
  termios check{};
  if (tcgetattr(fd, &check) != 0 || cfgetospeed(&check) != speed) {
    *err = EINVAL;
    return halv::kOutOfRange;
  }
  return 0;
}

long PortRead(int fd, void* buf, size_t max, int waitMs, int* err) {
  *err = 0;
  if (fd < 0) {
    *err = EBADF;
    return -1;
  }
  if (max == 0) return 0;
  uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(waitMs < 0 ? 0 : waitMs);
  for (;;) {
    uint64_t now = MonotonicMs();
    int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return -1;
    }
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) {
      *err = EBADF;
      return -1;
    }
    if (p.revents & POLLIN) {
      ssize_t n = read(fd, buf, max);
      if (n > 0) return n;
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // End of file on a tty, or EIO: the far end hung up (an adapter pulled, a peer gone).
      *err = n < 0 ? errno : EIO;
      return -1;
    }
    if (p.revents & (POLLHUP | POLLERR)) {
      *err = EIO;
      return -1;
    }
  }
}

int PortWaitHangup(int fd, int waitMs, int* err) {
  *err = 0;
  if (fd < 0) {
    *err = EBADF;
    return -1;
  }
  pollfd p{fd, 0, 0};  // no events asked: only hang-up and errors wake us
  int r = poll(&p, 1, waitMs);
  if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    *err = (p.revents & POLLNVAL) ? EBADF : EIO;
    return -1;
  }
  return 0;
}

long PortWrite(int fd, const void* data, size_t count, int* err) {
  *err = 0;
  if (fd < 0) {
    *err = EBADF;
    return -1;
  }
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  uint64_t deadline = MonotonicMs() + 100 + 10 * static_cast<uint64_t>(count);
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errno;
      return -1;
    }
    uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    pollfd pf{fd, POLLOUT, 0};
    int r = poll(&pf, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno != EINTR) {
      *err = errno;
      return -1;
    }
    if (r > 0 && (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      *err = EIO;
      return -1;
    }
  }
  // Synchronous like the comm port it stands for: answer waits start after the bytes left.
  while (tcdrain(fd) != 0) {
    if (errno == EINTR) continue;
    *err = errno;
    return -1;
  }
  return static_cast<long>(done);
}

void PortFlushInput(int fd) {
  if (fd > 0) tcflush(fd, TCIFLUSH);
}

int32_t PortGetBaud(int fd) {
  termios tio{};
  if (fd <= 0 || tcgetattr(fd, &tio) != 0) return 0;
  return SpeedFromConstant(cfgetospeed(&tio));
}

}  // namespace platform
