#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/regular_file.h"

namespace platform {

int FileLock::TryTake(const std::string& path, std::string* why) {
  Release();
  auto fail = [why](int err) {
    if (why) *why = std::generic_category().message(err);
    return err > 0 ? -err : -EINVAL;
  };
  // O_NOFOLLOW: a link planted under the name would have us create or lock another file.
  if (why) why->clear();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    const int err = errno;
    // A lock needs only read access; a lock file this user cannot even read is another user's.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int readErr = errno;
      const std::string owner =
          readErr == EACCES || readErr == EPERM ? OwnerName(path.c_str()) : std::string();
      // None there (a folder this user cannot write), or none to be seen: no lock to be had.
      if (owner.empty()) return fail(err);
      if (why) *why = owner;
      return 0;
    }
  }
  if (fd < 0) return fail(errno);
  struct stat st {};
  const int statErr = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (statErr) {
    ::close(fd);
    return fail(statErr);
  }
  if (st.st_uid == ::geteuid()) ::fchmod(fd, 0600);  // whatever the umask made it
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return 0;
    return fail(err);
  }
  fd_ = fd;
  return 1;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
