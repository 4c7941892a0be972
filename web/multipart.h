// The multipart/form-data body of the feedback POST, built byte by byte: the maker's script reads
// exactly this boundary form and these part headers.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace web {

// The file's name without its folder.
std::string BaseName(const std::string& path);

// The content type /etc/mime.types gives for the file's extension (case ignored);
// "application/octet-stream" when it names none.
std::string MimeTypeForFile(const std::string& path);

// How a file could not be added.
struct FileError {
  int errnum = 0;       // errno of the failure
  std::string message;  // its text
};

class MultipartBody {
 public:
  // The boundary: eight hyphens and the local time as month, day, two-digit year, hour, minute,
  // second and milliseconds (15 digits).
  MultipartBody(const std::tm& localTime, int milliseconds);
  MultipartBody();  // at the present local time

  void AddField(const std::string& name, const std::string& value);
  // Reads the file whole now, so what is sent cannot change while the request runs (the error
  // log may be cut in the meantime). The part is named by the file's name, with the full path
  // as its file name. False when the file cannot be read, or another program holds a lock on it.
  bool AddFile(const std::string& path, FileError* error);

  // The finished body. Should a part's bytes hold the boundary line, the boundary is lengthened
  // by digits until none does; read Boundary() and ContentType() after this.
  std::string Finish();
  const std::string& Boundary() const { return boundary_; }
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

 private:
  struct Part {
    std::string headers;  // the part's header lines, each ending in CR LF
    std::string content;
  };
  std::vector<Part> parts_;
  std::string boundary_;
};

}  // namespace web
