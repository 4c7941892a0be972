// An advisory lock on a lock file (flock), for "one process at a time" rules between copies of
// the program. The system drops it when the process ends, however it ends, so a killed or
// crashed holder never leaves it taken. The lock file itself stays: removing it would let a
// process that opened it just before lock a name nobody else sees.
#pragma once

#include <string>

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens (or makes, mode 0600) the lock file at path and takes its lock without waiting.
  // 1 taken; 0 another holder has it, or the lock file is there and this user may not open it
  // (another user's: whether its holder runs cannot be told, so it counts as held; *why is then
  // its owner's name, and empty for a plain holder); -errno when no lock file can be made
  // or locked (*why says why in words). A lock already held here is released first.
  int TryTake(const std::string& path, std::string* why = nullptr);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
