#include "instrument/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "platform/regular_file.h"

namespace settingsfile {
namespace {

WriteFn gWrite = nullptr;

ssize_t DoWrite(int fd, const void* data, size_t n) {
  return gWrite ? gWrite(fd, data, n) : ::write(fd, data, n);
}

int OpenErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return halv::kSettingsFileMissing;
    case EACCES:
    case EPERM:
      return halv::kSettingsFileDenied;
    case EBADF:
      return halv::kSettingsFileBadHandle;
    default:
      return err > 0 ? -err : halv::kUnexpectedReply;
  }
}

// A value is held unchanged, so only what would end its line early is unsafe in it (a NUL ends
// the text before it gets here). A '"' is safe: the reader takes the value to the last one.
bool BreaksLine(char c) { return c == '\r' || c == '\n'; }
// Keys are the program's own words.
bool BadKeyChar(char c) { return text::IsControl(c) || c == '"'; }

// The line of key: where a line begins with key=" and holds a closing quote. value and length
// give the text between that quote and the last quote of the line.
bool FindValue(const char* text, const char* key, const char** value, size_t* length) {
  if (!text || !key || !*key) return false;
  // One search for "\nkey=\"" goes straight to the next line that begins with the key: a look-up
  // costs one pass over the text, whatever its lines hold.
  const std::string probe = std::string("\n") + key + "=\"";
  const char* line = strncmp(text, probe.c_str() + 1, probe.size() - 1) == 0 ? text : nullptr;
  for (const char* from = text; line || from;) {
    if (!line) {
      const char* at = strstr(from, probe.c_str());
      if (!at) return false;
      line = at + 1;
    }
    const char* start = line + probe.size() - 1;
    const char* end = strchr(start, '\n');
    if (!end) end = start + strlen(start);
    const char* last = end;
    while (last > start && last[-1] != '"') --last;
    if (last > start) {  // last[-1] is the closing quote
      *value = start;
      *length = static_cast<size_t>(last - 1 - start);
      return true;
    }
    from = *end ? end : nullptr;
    line = nullptr;
  }
  return false;
}

// A decimal integer filling the whole value, surrounding blanks allowed; clamped to [lo, hi].
bool ParseInteger(const char* p, size_t n, int64_t lo, int64_t hi, int64_t* out) {
  const char* end = p + n;
  while (p < end && text::IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p >= end || !text::IsDigit(*p)) return false;
  int64_t v = 0;
  for (; p < end && text::IsDigit(*p); ++p) {
    if (v < INT64_MAX / 100) v = v * 10 + (*p - '0');
  }
  while (p < end && text::IsSpace(*p)) ++p;
  if (p != end) return false;
  if (negative) v = -v;
  *out = v < lo ? lo : v > hi ? hi : v;
  return true;
}

}  // namespace

void SetWriteForTest(WriteFn fn) { gWrite = fn; }

int Out::Put(const char* data, size_t n) {
  if (result_ <= 0) return result_;
  // The reader refuses a larger file: what it would refuse after the erase is never written.
  if (n > kMaxFileSize - size_) {
    oversize_ = true;
    result_ = halv::kOutOfRange;
    return result_;
  }
  size_ += n;
  while (n > 0) {
    const ssize_t w = DoWrite(fd_, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      result_ = w < 0 && errno > 0 ? -errno : halv::kNoAnswer;
      return result_;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 1;
}

int Out::Number(const char* key, const char* formatted) {
  if (result_ <= 0) return result_;
  std::string line = key;
  line += "=\"";
  line += formatted;
  line += "\"\r\n";
  return Put(line.data(), line.size());
}

int Out::Text(const char* key, const char* value) {
  if (result_ <= 0) return result_;
  const char* v = value ? value : "";
  for (const char* p = v; *p; ++p) {
    if (BreaksLine(*p)) {
      refusedKey_ = key;
      result_ = halv::kOutOfRange;
      return result_;
    }
  }
  return Number(key, v);
}

namespace {
constexpr const char kTempSuffix[] = ".tmp";  // and, for every write, "." and six random characters
}  // namespace

int WriteAtomicImpl(const char* path, HalvLog* log, int (*body)(void*, Out*), void* context) {
  if (!path || !*path) return halv::kMissingArgument;
  // A name of this write's own: another writer can neither remove it nor rename it over the
  // file, and a leftover of a killed one is never taken for this write.
  std::string tmp = std::string(path) + kTempSuffix + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    LogMessage(log, kLogError, kTag, "WriteInfoFile got error %d trying to open settings file %s",
               err, path);
    return err == EACCES || err == EPERM ? halv::kSettingsFileDenied : -err;
  }
  ::fchmod(fd, 0600);  // whatever the umask
  Out out(fd);
  static const char kHead[] =
      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";
  out.Put(kHead, sizeof kHead - 1);
  int result = out.result();
  if (result > 0) {
    result = body(context, &out);
    if (out.result() <= 0) result = out.result();
  }
  const char* step = "write";
  if (result > 0 && ::fsync(fd) != 0) {
    result = -errno;
    step = "sync";
  }
  if (::close(fd) != 0 && result > 0) {
    result = -errno;
    step = "close";
  }
  if (result > 0 && ::rename(tmp.c_str(), path) != 0) {
    result = -errno;
    step = "rename";
  }
  if (result > 0) {
    // The rename itself must reach the disk too; the file is whole either way.
    const size_t slash = tmp.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : tmp.substr(0, slash);
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  if (result <= 0) {
    ::unlink(tmp.c_str());
    if (!out.refusedKey().empty())
      LogMessage(log, kLogError, kTag,
                 "WriteInfoFile refused the value of \"%s\": it holds a line break",
                 out.refusedKey().c_str());
    else if (out.oversize())
      LogMessage(log, kLogError, kTag,
                 "WriteInfoFile refused to write settings file %s: it would be larger than %zu "
                 "bytes, which no reader takes",
                 path, kMaxFileSize);
    else
      LogMessage(log, kLogError, kTag, "WriteInfoFile got error %d (%s) writing settings file %s",
                 result, step, path);
    return result;
  }
  return result;
}

int ClearStaleTemporaries(const char* path, HalvLog* log) {
  if (!path || !*path) return halv::kMissingArgument;
  const std::string whole(path);
  const size_t slash = whole.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
  const std::string stem = (slash == std::string::npos ? whole : whole.substr(slash + 1)) + kTempSuffix;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno > 0 ? -errno : halv::kUnexpectedReply;
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // "<file>.tmp" of earlier versions, or "<file>.tmp." and the six characters of mkostemp.
    const bool ours = name == stem || (name.size() == stem.size() + 7 &&
                                       name.compare(0, stem.size(), stem) == 0 &&
                                       name[stem.size()] == '.');
    if (ours && ::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  if (removed > 0)
    LogMessage(log, kLogError, kTag, "Removed %d temporary file(s) that a broken-off write left beside %s",
               removed, path);
  return removed;
}

int ReadWhole(const char* path, std::string* text, std::string* why) {
  if (!path || !*path || !text) return halv::kMissingArgument;
  auto tell = [why](int code, const std::string& reason) {
    if (why) *why = reason;
    return code;
  };
  struct stat st {};
  const int fd = platform::OpenRegularFile(path, O_RDONLY, &st);
  if (fd < 0) {
    const int err = errno;
    // A type in st: opened, but no regular file.
    if (st.st_mode == 0) return tell(OpenErrorCode(err), std::generic_category().message(err));
    if (S_ISDIR(st.st_mode)) return tell(-EISDIR, "it is a folder, not a file");
    return tell(halv::kUnexpectedReply, "it is not a regular file");
  }
  const std::string tooLarge = "it is larger than " + std::to_string(kMaxFileSize) + " bytes";
  if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    return tell(halv::kUnexpectedReply, tooLarge);
  }
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      ::close(fd);
      return tell(-err, std::generic_category().message(err));
    }
    if (r == 0) break;
    text->append(buffer, static_cast<size_t>(r));
    if (text->size() > kMaxFileSize) {
      ::close(fd);
      return tell(halv::kUnexpectedReply, tooLarge);
    }
  }
  ::close(fd);
  return 1;
}

int CheckText(const char* text) {
  if (!text) return halv::kMissingArgument;
  const size_t headerLength = strlen(kHeader);
  int badValue = 0;
  std::unordered_set<std::string_view> keys;
  for (const char* line = text; *line;) {
    const char* nl = strchr(line, '\n');
    if (!nl) return halv::kUnexpectedReply;  // cut short: the last line has no end
    const char* end = nl;
    if (end > line && end[-1] == '\r') --end;
    const size_t n = static_cast<size_t>(end - line);
    if (n == 0 || (n == headerLength && memcmp(line, kHeader, n) == 0)) {
      line = nl + 1;
      continue;
    }
    const char* eq = static_cast<const char*>(memchr(line, '=', n));
    if (!eq || eq == line || eq + 1 >= end || eq[1] != '"' || end - eq < 3 || end[-1] != '"')
      return halv::kUnexpectedReply;
    for (const char* k = line; k < eq; ++k)
      if (BadKeyChar(*k)) return halv::kUnexpectedReply;
    for (const char* v = eq + 2; v < end - 1; ++v)
      if (BreaksLine(*v)) badValue = halv::kOutOfRange;
    // The same key on an earlier line: only whole keys count ("adc" is not "adccal").
    if (!keys.emplace(line, static_cast<size_t>(eq - line)).second) return halv::kUnexpectedReply;
    line = nl + 1;
  }
  return badValue ? badValue : 1;
}

namespace {
constexpr const char kDamaged[] = "the file is damaged: it is not a settings file this updater wrote";

// The whole file, refused unless the writer can have written it. 0 no file there.
int ReadChecked(const char* path, std::string* text, std::string* why = nullptr,
                bool* damaged = nullptr) {
  const int r = ReadWhole(path, text, why);
  if (r == halv::kSettingsFileMissing) {
    if (why) why->clear();
    return 0;
  }
  if (r < 0) return r;
  const int checked = text->find('\0') != std::string::npos ? halv::kOutOfRange
                                                            : CheckText(text->c_str());
  if (checked < 0 && why) *why = kDamaged;
  if (checked < 0 && damaged) *damaged = true;
  return checked;
}

std::string ValueOf(const char* text, const char* key) {
  const char* value;
  size_t n;
  return FindValue(text, key, &value, &n) ? std::string(value, n) : std::string();
}

// Writes the file again with the lines of the keys in drop left out and, when key is given,
// key="value" at the end; every other byte stays as it was. Without key, a file that has none of
// those lines is left alone (1).
int RewriteKeys(const char* path, std::initializer_list<const char*> drop, const char* key,
                const char* value, HalvLog* log, const std::string* expected = nullptr) {
  std::string text;
  int r = ReadChecked(path, &text);
  if (r <= 0) return r;
  if (expected && text != *expected) {
    LogMessage(log, kLogError, kTag,
               "The settings file %s is no longer the one this run wrote: it is left as it is",
               path);
    return halv::kSettingsFileChanged;
  }
  // The header comes back with the write.
  static const std::string kHead = std::string(kHeader) + "\r\n\r\n";
  if (text.compare(0, kHead.size(), kHead) == 0) text.erase(0, kHead.size());
  std::vector<std::string> starts;
  for (const char* k : drop) starts.push_back(std::string(k) + "=\"");
  std::string kept;
  bool droppedAny = false;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const bool dropped = std::any_of(starts.begin(), starts.end(), [&](const std::string& s) {
      return text.compare(at, s.size(), s) == 0;
    });
    if (!dropped) kept.append(text, at, end - at);
    droppedAny = droppedAny || dropped;
    at = end;
  }
  if (!key && !droppedAny) return 1;
  return WriteAtomic(path, log, [&](Out* out) {
    out->Put(kept.data(), kept.size());
    return key ? out->Text(key, value) : out->result();
  });
}
}  // namespace

int SetFileKey(const char* path, const char* key, const char* value, HalvLog* log,
               const std::string* expected) {
  if (!key || !*key || !value) return halv::kMissingArgument;
  return RewriteKeys(path, {key}, key, value, log, expected);
}

int ClearMarks(const char* path, HalvLog* log) {
  return RewriteKeys(path, {kErasedKey, kNewSerialKey}, nullptr, nullptr, log);
}

int ReadRecord(const char* path, Record* record) {
  if (!record) return halv::kMissingArgument;
  *record = {};
  std::string text;
  const int r = ReadChecked(path, &text, &record->problem, &record->damaged);
  if (r <= 0) return r;
  record->type = ValueOf(text.c_str(), "type");
  record->sn = ValueOf(text.c_str(), "sn");
  record->erased = ValueOf(text.c_str(), kErasedKey) == "1";
  record->newSerial = ValueOf(text.c_str(), kNewSerialKey);
  return 1;
}

std::string FormatFixed5(double v) {
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer - 1, v, std::chars_format::fixed, 5);
  std::string s(buffer, r.ptr);
  if (s.empty() || s[0] != '-') s.insert(s.begin(), '+');
  return s;
}

bool GetFileUnsigned(const char* text, const char* key, uint32_t* destination) {
  const char* value;
  size_t n;
  int64_t v;
  if (!destination || !FindValue(text, key, &value, &n) || !ParseInteger(value, n, 0, UINT32_MAX, &v))
    return false;
  *destination = static_cast<uint32_t>(v);
  return true;
}

bool GetFileFive(const char* text, const char* key, uint8_t (&destination)[5]) {
  char scratch[64];
  GetFileString(text, key, scratch, sizeof scratch);
  uint8_t values[5];
  const char* p = scratch;
  for (int i = 0; i < 5; ++i) {
    p = text::SkipSpace(p);
    if (!text::IsDigit(*p)) return false;
    int64_t v = 0;
    p = text::ReadDecimal(p, 0, UINT32_MAX, &v);
    if (!p) return false;
    values[i] = static_cast<uint8_t>(v & 0xFF);
  }
  memcpy(destination, values, sizeof values);
  return true;
}

bool HasTypeLine(const char* text, const char* name) {
  const char* value;
  size_t n;
  return FindValue(text, "type", &value, &n) && n == strlen(name) && memcmp(value, name, n) == 0;
}

}  // namespace settingsfile

bool GetFileString(const char* text, const char* key, char* destination, unsigned capacity) {
  if (!destination || capacity == 0) return false;
  destination[0] = '\0';
  const char* value;
  size_t n;
  if (!settingsfile::FindValue(text, key, &value, &n)) return false;
  if (n > capacity - 1) n = capacity - 1;
  memcpy(destination, value, n);
  destination[n] = '\0';
  return n > 0;
}

bool GetFileLong(const char* text, const char* key, int32_t* destination) {
  const char* value;
  size_t n;
  int64_t v;
  if (!destination || !settingsfile::FindValue(text, key, &value, &n) ||
      !settingsfile::ParseInteger(value, n, INT32_MIN, INT32_MAX, &v))
    return false;
  *destination = static_cast<int32_t>(v);
  return true;
}

bool GetFileDouble(const char* text, const char* key, double* destination) {
  const char* value;
  size_t n;
  if (!destination || !settingsfile::FindValue(text, key, &value, &n)) return false;
  const char* p = value;
  const char* end = value + n;
  while (p < end && text::IsSpace(*p)) ++p;
  while (end > p && text::IsSpace(end[-1])) --end;
  const bool plus = p < end && *p == '+';
  if (plus) ++p;
  if (p == end || !(text::IsDigit(*p) || *p == '.' || (*p == '-' && !plus))) return false;
  double v = 0;
  const auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
  *destination = v;
  return true;
}
