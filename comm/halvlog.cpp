#include "comm/halvlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/regular_file.h"

namespace {

time_t (*gNow)() = nullptr;

time_t Now() { return gNow ? gNow() : time(nullptr); }

bool ValidLevel(uint32_t level) {
  return level == 0 || level == kLogError || level == kLogSummary || level == kLogProgress ||
         level == kLogTraffic;
}

// Opens the log only when it is a regular file.
FILE* OpenRegular(const char* name, int flags, const char* mode) {
  const int fd = platform::OpenRegularFile(name, flags);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

// The log holds serial numbers and device settings: new files are private to the user.
FILE* OpenForAppend(const char* name) {
  return OpenRegular(name, O_WRONLY | O_APPEND | O_CREAT, "ab");
}

// From minSize bytes on, keeps the text after the first line feed of the last keepBytes bytes. The tail goes to a
// fresh temporary file that replaces the log in one rename, so a failure leaves the log whole.
bool CutToTail(const char* name, uint32_t minSize, uint32_t keepBytes) {
  FILE* in = OpenRegular(name, O_RDONLY, "rb");
  if (!in) return false;
  if (fseek(in, 0, SEEK_END) != 0) {
    fclose(in);
    return false;
  }
  long size = ftell(in);
  if (size < 0) {
    fclose(in);
    return false;
  }
  if (static_cast<unsigned long>(size) < minSize) {
    fclose(in);
    return true;
  }
  fseek(in, size - static_cast<long>(keepBytes), SEEK_SET);
  int c;
  while ((c = fgetc(in)) != EOF && c != '\n') {
  }
  std::string tail;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) tail.append(chunk, n);
  bool readOk = !ferror(in);
  fclose(in);
  if (!readOk) return false;

  std::string temp = std::string(name) + ".tempXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < tail.size();) {
    ssize_t w = write(fd, tail.data() + done, tail.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), name) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

HalvLog::HalvLog(const char* name, uint32_t level, bool deleteExisting)
    : fileName(strdup(name ? name : "error.txt")),
      threshold(ValidLevel(level) ? level : kLogError),
      sizeLimit(0) {
  // Only a regular file is the old log: a device node, a FIFO or a folder given as the log's name
  // is left as it is (deleting /dev/null would leave a plain file in its place).
  struct stat st {};
  if (deleteExisting && fileName && stat(fileName, &st) == 0 && S_ISREG(st.st_mode)) remove(fileName);
  if (sizeLimit > 0) LogTrim(this);
}

HalvLog::~HalvLog() { free(fileName); }

bool LogSetLevel(HalvLog* log, uint32_t level) {
  if (!log || !ValidLevel(level)) return false;
  log->threshold = level;
  return true;
}

long LogFileSize(HalvLog* log) {
  FILE* f = OpenRegular(log->fileName, O_RDONLY, "rb");
  if (!f) return -errno;
  fflush(f);
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  int err = errno;
  fclose(f);
  return size < 0 ? -err : size;
}

std::string FormatLogStamp(const std::tm& t) {
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  int month = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
  snprintf(buf, sizeof buf, "%d %s %d %d:%02d:%02d", t.tm_mday, kMonths[month], t.tm_year + 1900,
           t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

int LogMessage(HalvLog* log, uint32_t level, const char* tag, const char* format, ...) {
  if (!log || log->threshold < level || !log->fileName) return 0;
  FILE* f = OpenForAppend(log->fileName);
  if (!f) return 0;
  time_t now = Now();
  tzset();  // localtime_r alone may keep a zone that changed since the first line
  std::tm local{};
  localtime_r(&now, &local);
  int total = 0;
  int n = fprintf(f, "%s - %s: ", FormatLogStamp(local).c_str(), tag ? tag : "");
  if (n > 0) total += n;
  va_list args;
  va_start(args, format);
  n = vfprintf(f, format, args);
  va_end(args);
  if (n > 0) total += n;
  n = fprintf(f, "\r\n");
  if (n > 0) total += n;
  long size = ftell(f);
  fclose(f);
  if (log->sizeLimit > 0 && size > static_cast<long>(log->sizeLimit)) LogTrim(log);
  return total;
}

void LogTrim(HalvLog* log) {
  if (!log || log->sizeLimit == 0) return;
  CutToTail(log->fileName, log->sizeLimit, static_cast<uint32_t>(log->sizeLimit * 0.33));
}

bool LogKeepTail(HalvLog* log, uint32_t keepBytes) {
  if (!log || !log->fileName) return false;
  return CutToTail(log->fileName, keepBytes, keepBytes);
}

void HalvLogSetClockForTest(time_t (*now)()) { gNow = now; }
