/*
 * Builds a multipart/form-data body from fields and whole files: each Add call appends a part
 * whose header lines are ready-made, and Finish joins the parts in order between boundary lines.
 * The boundary is fixed at construction from a local time and can only grow in Finish, so
 * Boundary() and ContentType() match the body only once Finish has run. File parts take their
 * content type from a table read once from /etc/mime.types, and field and file names pass through
 * the same quoting.
 */
#include "web/multipart.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace web {

namespace {

// A file name goes into a quoted header value: a quote or a line break in a Linux file name
// would end the value or the header, so they are written as the HTML form upload writes them.
std::string QuotedHeaderValue(const std::string& s) {
  // Example: a"b becomes a%22b; every other byte, non-ASCII ones included, is copied unchanged.
  std::string out;
  for (char c : s) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// ASCII-only and independent of the locale, so extension lookups match the table's lowercased
// keys.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

const std::map<std::string, std::string>& MimeTable() {
  static std::map<std::string, std::string> table;
  static std::once_flag once;
  // call_once reads the file a single time even when several threads ask first at once; without
  // the file the table stays empty and every lookup falls back to application/octet-stream.
  std::call_once(once, [] {
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, ext;
      if (!(words >> type)) continue;
      while (words >> ext) table.emplace(Lower(ext), type);  // the first mention wins
    }
  });
  return table;
}

}  // namespace

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MimeTypeForFile(const std::string& path) {
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  // A name ending in a dot has no extension; "Report.TXT" looks up "txt".
  if (dot != std::string::npos && dot + 1 < name.size()) {
    auto it = MimeTable().find(Lower(name.substr(dot + 1)));
    if (it != MimeTable().end()) return it->second;
  }
  return "application/octet-stream";
}

MultipartBody::MultipartBody(const std::tm& t, int milliseconds) {
  char text[40];
  // Example: tm_mon 2, tm_mday 7, tm_year 124, 14:05:09 and 42 ms give "--------030724140509042";
  // tm_year % 100 and milliseconds % 1000 keep those fields at their widths.
  std::snprintf(text, sizeof text, "--------%02d%02d%02d%02d%02d%02d%03d", t.tm_mon + 1, t.tm_mday,
                t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec, milliseconds % 1000);
  boundary_ = text;
}

static MultipartBody AtNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return MultipartBody(local, static_cast<int>(now.tv_usec / 1000));
}

MultipartBody::MultipartBody() : MultipartBody(AtNow()) {}

void MultipartBody::AddField(const std::string& name, const std::string& value) {
  parts_.push_back(
      {"Content-Disposition: form-data; name=\"" + QuotedHeaderValue(name) + "\"\r\n", value});
}

bool MultipartBody::AddFile(const std::string& path, FileError* error) {
  auto fail = [&](int e) {
    if (error) {
      error->errnum = e;
      error->message = std::strerror(e);
    }
    return false;
  };
  // O_NONBLOCK keeps open from hanging on a FIFO or device, which the S_ISREG test then turns
  // away; the lock and every read use this one descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A failed fstat leaves st zeroed, so it is reported as EINVAL like any other file that is
    // neither regular nor a directory.
    int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return fail(e);
  }
  // Others may read while the file is added; a program that locked it for itself wins.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    int e = errno;
    close(fd);
    return fail(e);
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; a zero read ends the file, and close also drops
    // the shared lock.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return fail(e);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  std::string name = BaseName(path);
  // The header block ends in CR LF here; Finish adds the empty line that separates it from the
  // content.
  parts_.push_back({"Content-Disposition: form-data; name=\"" + QuotedHeaderValue(name) +
                        "\"; filename=\"" + QuotedHeaderValue(path) + "\"\r\n" + "Content-Type: " +
                        MimeTypeForFile(path) + "\r\n" + "Content-Transfer-Encoding: binary\r\n",
                    std::move(content)});
  return true;
}

std::string MultipartBody::Finish() {
  auto collides = [&] {
    const std::string line = "--" + boundary_;
    for (const Part& p : parts_) {
      if (p.content.find(line) != std::string::npos) return true;
    }
    return false;
  };
  // Example: if any part holds "--" plus the boundary, "0" is appended and every part checked
  // again, then "1", and so on, until no part contains the line.
  for (unsigned extra = 0; collides(); ++extra) boundary_ += static_cast<char>('0' + extra % 10);

  std::string body;
  for (const Part& p : parts_) {
    body += "--" + boundary_ + "\r\n" + p.headers + "\r\n";
    body += p.content;
    body += "\r\n";
  }
  // The closing delimiter carries "--" after the boundary; each part's content was followed by CR
  // LF before the next delimiter.
  body += "--" + boundary_ + "--\r\n";
  return body;
}

}  // namespace web
