// Who else holds a serial device. Opening a tty that another program has open succeeds on Linux
// unless that program took a lock, so beside flock and TIOCEXCL two more signs are read: the open
// files of the other processes (as far as /proc shows them to us), and UUCP lock files
// ("LCK..ttyUSB0", the pid inside as ASCII or as a binary int) in the lock folder.
// And the lock file this process leaves while it has a port open, so that terminal programs see
// the port busy too. A check that cannot run (no /proc, no lock folder) is skipped.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// The lock folders: HALVBSL_LOCK_DIR when set (read once), otherwise /run/lock and /var/lock
// (the same folder twice on most systems: looked at once).
const std::vector<std::string>& LockDirs();
// Points the lock folder elsewhere (null: back to the default); for tests.
void SetLockDirForTest(const char* dir);
// The proc file system: HALVBSL_PROC_ROOT (default "/proc"), read once.
const std::string& ProcRoot();
void SetProcRootForTest(const char* dir);

// What a lock file says: nothing (no such file), the pid it names, or that it is there but gives
// no pid (unreadable, empty, no leading number). The file read is kept as device and inode, so
// that a stale lock is removed only while it is still the same file.
struct LockFileState {
  enum Kind { kNone, kPid, kNoPid } kind = kNone;
  pid_t pid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
// The pid is the file's leading number (blanks first, any text after it), or a binary int when
// the file is exactly four bytes long.
LockFileState ReadLockFile(const std::string& file);
// Removes a lock file (a stale one, or our own), unless another file has taken its place since
// it was read. true when it is gone.
bool RemoveLockFileIfSame(const std::string& file, const LockFileState& read);

// A device node to look for: its path as opened and what stat says of it.
struct HeldQuery {
  std::string path;
  struct stat node;
};

// Who holds a port: a live process that a lock file names or that has the device open, or a lock
// file that gives no pid (which counts as held: the port may be another user's, whose processes
// we cannot see).
struct PortHolder {
  bool held = false;
  pid_t pid = 0;         // 0 when the lock file gives none
  std::string lockFile;  // the lock file that says so; empty for a process seen with it open
};
// For the log: who holds the port, naming the lock file.
std::string DescribeHolder(const PortHolder& holder);

// For each query, whether another process or a lock file holds the device. The processes are read
// once for all queries. A process that holds a pseudo-terminal's master may also hold its slave:
// it is the device at the far end of the line, not another user. The lock files looked at are
// LCK.. and the last part of the path as opened and of the device its links lead to, and of the
// path below the device folder with '/' turned into '_' ("pts_5").
void FindHolders(const std::vector<HeldQuery>& queries, std::vector<PortHolder>* holders);

// Leaves LCK..name (name: the device's own name, the last part of the path its links lead to)
// naming this process in the first lock folder there is, replacing a stale one. 1 and *lockPath
// set; 0 when no lock could be left (no folder, not writable: nothing to stop others then);
// -1 with *holder when the lock is held (a live process, or a lock file that gives no pid).
int TakeLockFile(const std::string& path, std::string* lockPath, PortHolder* holder);
// Removes the lock file again when it still names this process.
void ReleaseLockFile(const std::string& lockPath);

}  // namespace platform
