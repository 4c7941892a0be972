// Who else holds a serial device. Opening a tty that another program has open succeeds on Linux
// unless that program took a lock, so beside flock and TIOCEXCL two more signs are read: the open
// files of the other processes (as far as /proc shows them to us), and UUCP lock files
// ("LCK..ttyUSB0", the pid inside as 10-character ASCII or as a binary int) in the lock folder.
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

// A device node to look for: its path as opened and what stat says of it.
struct HeldQuery {
  std::string path;
  struct stat node;
};

// For each query, a process other than this one that holds the device (a live lock file names
// it, or the process has it open), or 0 when none is seen. The processes are read once for all
// queries. A process that holds a pseudo-terminal's master may also hold its slave: it is the
// device at the far end of the line, not another user.
void FindHolders(const std::vector<HeldQuery>& queries, std::vector<pid_t>* holders);

// Leaves LCK..name (name: the device's own name, the last part of the path its links lead to)
// naming this process in the first lock folder there is, replacing a stale one. 1 and *lockPath
// set; 0 when no lock could be left (no folder, not writable: nothing to stop others then);
// -1 when a live process of another program holds the lock.
int TakeLockFile(const std::string& path, std::string* lockPath);
// Removes the lock file again when it still names this process.
void ReleaseLockFile(const std::string& lockPath);

}  // namespace platform
