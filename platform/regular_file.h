// Opening a file that must be a regular one (a log, a settings file): a FIFO, a device or a
// folder in its place is refused rather than read, written or waited on.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform {

// open(path, flags | O_CLOEXEC, 0600) without blocking: a FIFO would otherwise hold the open
// until its other end came. The descriptor comes back, blocking again, only for a regular file;
// otherwise -1 with errno from open or fstat, or EINVAL for anything that is no regular file.
// st, when given, receives the status once fstat has succeeded (the size, or the type of what
// was refused).
int OpenRegularFile(const char* path, int flags, struct stat* st = nullptr);

// The user name of the owner of the file at path, its number when it has no name, "" when the
// file cannot be looked at.
std::string OwnerName(const char* path);

}  // namespace platform
