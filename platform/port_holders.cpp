#include "platform/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env_folder.h"
#include "platform/serial_port.h"

namespace platform {

namespace {

constexpr unsigned kPtySlaveMajor = 136;  // /dev/pts/N is 136:N
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;
constexpr int32_t kPidLimit = 1 << 22;  // the kernel's largest pid_max

std::vector<std::string>& LockDirOverride() {
  static std::vector<std::string> dirs;
  return dirs;
}

std::string& ProcRootOverride() {
  static std::string dir;
  return dir;
}

std::string LastPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The lock folders that exist, each once.
std::vector<std::string> ExistingLockDirs() {
  std::vector<std::string> out;
  for (const std::string& dir : LockDirs()) {
    char buf[PATH_MAX];
    if (!realpath(dir.c_str(), buf)) continue;
    struct stat st {};
    if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool seen = false;
    for (const std::string& d : out) seen = seen || d == buf;
    if (!seen) out.push_back(buf);
  }
  return out;
}

}  // namespace

LockFileState ReadLockFile(const std::string& file) {
  LockFileState st;
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return st;
    // There but closed to us (another user's lock): the port is taken all the same. A folder
    // closed to us hides whether there is a lock at all: that check cannot run, and is skipped.
    struct stat ls {};
    if (lstat(file.c_str(), &ls) != 0) return st;
    st.kind = LockFileState::kNoPid;
    st.dev = ls.st_dev;
    st.ino = ls.st_ino;
    return st;
  }
  struct stat fs {};
  if (fstat(fd, &fs) == 0) {
    st.dev = fs.st_dev;
    st.ino = fs.st_ino;
  }
  char buf[64];
  size_t n = 0;
  while (n < sizeof buf) {
    ssize_t r = read(fd, buf + n, sizeof buf - n);
    if (r > 0) {
      n += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  // Empty (another program between its create and its write), no number: still a lock.
  st.kind = LockFileState::kNoPid;
  if (n == sizeof(int32_t)) {
    int32_t pid = 0;
    memcpy(&pid, buf, sizeof pid);
    // Four bytes of text ("123\n") read as an int give more than any pid can be.
    if (pid > 0 && pid <= kPidLimit) {
      st.kind = LockFileState::kPid;
      st.pid = pid;
      return st;
    }
  }
  size_t i = 0;
  while (i < n && (buf[i] == ' ' || buf[i] == '\t')) ++i;
  long long pid = 0;
  size_t digits = 0;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i, ++digits) {
    if (digits == 10) return st;  // more than any pid has
    pid = pid * 10 + (buf[i] - '0');
  }
  if (digits > 0 && pid > 0 && pid <= INT_MAX) {
    st.kind = LockFileState::kPid;
    st.pid = static_cast<pid_t>(pid);
  }
  return st;
}

bool RemoveLockFileIfSame(const std::string& file, const LockFileState& read) {
  struct stat now {};
  if (lstat(file.c_str(), &now) != 0) return errno == ENOENT;
  // Another program may have found it stale too and put its own lock in its place.
  if (now.st_dev != read.dev || now.st_ino != read.ino) return false;
  return unlink(file.c_str()) == 0 || errno == ENOENT;
}

std::string DescribeHolder(const PortHolder& holder) {
  if (!holder.held) return "";
  if (holder.lockFile.empty()) return "process " + std::to_string(holder.pid) + " has it open";
  if (holder.pid > 0)
    return "lock file " + holder.lockFile + " names process " + std::to_string(holder.pid);
  return "lock file " + holder.lockFile +
         " gives no process number (remove it if no program uses the port)";
}

namespace {

bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Whether a lock file read says the port is held by someone other than this process.
bool HeldBy(const LockFileState& l) {
  if (l.kind == LockFileState::kNoPid) return true;
  return l.kind == LockFileState::kPid && l.pid != getpid() && Alive(l.pid);
}

// The path below the device folder with '/' turned into '_' ("pts_5"), as some programs name
// their lock; empty when the path is not below it.
std::string BelowDevFolder(const std::string& path) {
  for (const std::string& dir : {DevDir(), std::string("/dev")}) {
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    if (prefix.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix))
      continue;
    std::string rest = path.substr(prefix.size());
    for (char& c : rest)
      if (c == '/') c = '_';
    return rest;
  }
  return "";
}

// The names a lock of the port may have: for the path as opened and for the device its links
// lead to, the last part and the path below the device folder.
std::vector<std::string> LockNames(const std::string& path) {
  const std::string resolved = Resolved(path);
  std::vector<std::string> names;
  for (const std::string& n :
       {LastPart(path), LastPart(resolved), BelowDevFolder(path), BelowDevFolder(resolved)})
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  return names;
}

PortHolder LockHolder(const std::string& path, const std::vector<std::string>& dirs) {
  const std::vector<std::string> names = LockNames(path);
  for (const std::string& dir : dirs) {
    for (const std::string& name : names) {
      const std::string file = dir + "/LCK.." + name;
      const LockFileState l = ReadLockFile(file);
      if (HeldBy(l)) return {true, l.pid, file};
    }
  }
  return {};
}

bool IsPtySlave(const struct stat& st) { return major(st.st_rdev) == kPtySlaveMajor; }

// The same device: the device number, and for a pseudo-terminal also its devpts instance
// (each container may have its own, numbered from 0).
bool SameDevice(const struct stat& a, const struct stat& b) {
  if (a.st_rdev != b.st_rdev) return false;
  return !IsPtySlave(a) || a.st_dev == b.st_dev;
}

// The "tty-index:" of a pseudo-terminal master's fdinfo, or -1.
long MasterIndex(const std::string& fdinfo) {
  int fd = open(fdinfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  const char* p = strstr(buf, "tty-index:");
  if (!p) return -1;
  char* end = nullptr;
  long index = strtol(p + strlen("tty-index:"), &end, 10);
  return end == p + strlen("tty-index:") ? -1 : index;
}

// Walks the open files of every process we may look at, once, and notes for each query the
// first other process that has its device open.
void FindOpeners(const std::vector<HeldQuery>& queries, std::vector<PortHolder>* holders) {
  const std::string& root = ProcRoot();
  DIR* proc = opendir(root.c_str());
  if (!proc) return;
  const pid_t self = getpid();
  std::vector<size_t> held;
  std::vector<std::string> masters;
  while (dirent* pe = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(pe->d_name, &end, 10);
    if (pe->d_name[0] < '1' || pe->d_name[0] > '9' || *end != '\0' || pid == self) continue;
    const std::string base = root + "/" + pe->d_name;
    // Another user's processes are closed to us (unless we are root): skipped, not fatal.
    int dfd = open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) continue;
    DIR* fds = fdopendir(dfd);
    if (!fds) {
      close(dfd);
      continue;
    }
    held.clear();
    masters.clear();
    while (dirent* fe = readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      // One call per descriptor, from the attributes the kernel has at hand: a file on a
      // network file system that does not answer must not stall the list.
      struct statx sx {};
      if (statx(dfd, fe->d_name, AT_STATX_DONT_SYNC, STATX_TYPE, &sx) != 0) continue;
      if (!S_ISCHR(sx.stx_mode)) continue;
      struct stat st {};
      st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
      st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      if (major(st.st_rdev) == kPtmxMajor && minor(st.st_rdev) == kPtmxMinor) {
        masters.push_back(fe->d_name);
        continue;
      }
      for (size_t i = 0; i < queries.size(); ++i)
        if (!(*holders)[i].held && SameDevice(st, queries[i].node)) held.push_back(i);
    }
    closedir(fds);
    for (size_t i : held) {
      if ((*holders)[i].held) continue;
      bool farEnd = false;
      if (IsPtySlave(queries[i].node)) {
        const long index = static_cast<long>(minor(queries[i].node.st_rdev));
        for (const std::string& m : masters)
          if (MasterIndex(base + "/fdinfo/" + m) == index) farEnd = true;
      }
      if (!farEnd) (*holders)[i] = {true, static_cast<pid_t>(pid), ""};
    }
  }
  closedir(proc);
}

}  // namespace

void SetLockDirForTest(const char* dir) {
  LockDirOverride().clear();
  if (dir && *dir) LockDirOverride().push_back(dir);
}

const std::vector<std::string>& LockDirs() {
  static const std::vector<std::string> defaults = [] {
    const std::string env = EnvFolder("HALVBSL_LOCK_DIR", "");
    if (!env.empty()) return std::vector<std::string>{env};
    return std::vector<std::string>{"/run/lock", "/var/lock"};
  }();
  return LockDirOverride().empty() ? defaults : LockDirOverride();
}

void SetProcRootForTest(const char* dir) { ProcRootOverride() = dir ? dir : ""; }

const std::string& ProcRoot() {
  if (!ProcRootOverride().empty()) return ProcRootOverride();
  static const std::string root = EnvFolder("HALVBSL_PROC_ROOT", "/proc");
  return root;
}

void FindHolders(const std::vector<HeldQuery>& queries, std::vector<PortHolder>* holders) {
  holders->assign(queries.size(), PortHolder{});
  const std::vector<std::string> dirs = ExistingLockDirs();
  bool unlocked = false;
  for (size_t i = 0; i < queries.size(); ++i) {
    (*holders)[i] = LockHolder(queries[i].path, dirs);
    unlocked = unlocked || !(*holders)[i].held;
  }
  if (unlocked) FindOpeners(queries, holders);
}

int TakeLockFile(const std::string& path, std::string* lockPath, PortHolder* holder) {
  lockPath->clear();
  *holder = {};
  const std::vector<std::string> dirs = ExistingLockDirs();
  if (dirs.empty()) return 0;
  const std::string lock = dirs[0] + "/LCK.." + LastPart(Resolved(path));
  // Written whole under another name, then linked into place: nobody reads half a lock, and of
  // two programs taking the lock at once only one link succeeds.
  std::string temp = dirs[0] + "/LTMP.XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return 0;
  char text[16];
  int len = snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  bool written = fchmod(fd, 0644) == 0 && write(fd, text, len) == len;
  written = close(fd) == 0 && written;
  int result = 0;
  // A stale lock that cannot be removed (a sticky folder, another user's file) leaves the port
  // without a lock of ours after the last attempt.
  for (int attempt = 0; written && attempt < 3; ++attempt) {
    if (link(temp.c_str(), lock.c_str()) == 0) {
      *lockPath = lock;
      result = 1;
      break;
    }
    if (errno != EEXIST) break;
    const LockFileState l = ReadLockFile(lock);
    if (HeldBy(l)) {
      *holder = {true, l.pid, lock};
      result = -1;
      break;
    }
    // Left by a dead process, or by us: replaced, unless another lock took its place meanwhile
    // (read again on the next attempt).
    if (l.kind != LockFileState::kNone) RemoveLockFileIfSame(lock, l);
  }
  unlink(temp.c_str());
  return result;
}

void ReleaseLockFile(const std::string& lockPath) {
  if (lockPath.empty()) return;
  const LockFileState l = ReadLockFile(lockPath);
  if (l.kind == LockFileState::kPid && l.pid == getpid()) RemoveLockFileIfSame(lockPath, l);
}

}  // namespace platform
