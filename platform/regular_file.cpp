/*
 * Opens a file without blocking, keeps the descriptor only when fstat shows a regular file, and
 * then turns blocking back on; OwnerName turns a file's owner uid into a user name.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenRegularFile(const char* path, int flags, struct stat* st) {
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat own {};
  struct stat* s = st ? st : &own;
  // The errno is saved here because close would overwrite it; EINVAL marks a FIFO, device or
  // folder.
  const int err = ::fstat(fd, s) != 0 ? errno : S_ISREG(s->st_mode) ? 0 : EINVAL;
  if (err) {
    ::close(fd);
    errno = err;
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

std::string OwnerName(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0) return {};
  char buffer[1024];
  passwd entry {};
  passwd* result = nullptr;
  // When getpwuid_r fails or finds no entry, the uid comes back as a number, as "1001".
  if (getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &result) != 0 || !result)
    return std::to_string(st.st_uid);
  return result->pw_name;
}

}  // namespace platform
