// The HTTP client of the feedback form and the version check, over libcurl: GET as HTTP/1.1, POST
// as HTTP/1.0 on a fresh connection, the fixed Accept and User-Agent headers, cookies kept in
// memory for the client's life, redirects followed up to a limit, never a proxy, and connect and
// stall time-outs on every request. A request waits in libcurl's multi interface and calls the
// pump between polls, so the window that installed the pump keeps running while it waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace web {

// Where requests go: "[http://|https://]host[:port]"; plain http on port 80 when nothing is said.
struct HostSetting {
  std::string scheme = "http";
  std::string host;
  int port = 80;
};
// False for an empty host, a scheme other than http or https, or a port outside 1..65535.
bool ParseHostSetting(const std::string& text, HostSetting* out);

struct HttpTimeouts {
  long connectMs = 20000;
  // A transfer that moves less than one byte a second for this long is given up.
  long stallSeconds = 60;
};

enum class WorkDirection { kRead, kWrite };  // kWrite: the upload of a request body

// Progress of one request, told between polls (never from inside libcurl).
struct WorkEvents {
  std::function<void(WorkDirection, int64_t total)> begin;
  std::function<void(WorkDirection, int64_t count)> work;
  std::function<void(WorkDirection)> end;
};

struct HttpReply {
  bool ok = false;    // a reply below status 400 arrived
  long status = 0;    // 0 when no reply arrived
  std::string body;   // at most kMaxReplyBytes of it
  std::string error;  // why it failed: libcurl's text, or the status line of an error status
};

class HttpClient {
 public:
  static constexpr int kMaxRedirects = 15;
  static constexpr size_t kMaxHeaderLine = 16384;
  // Only the start of a longer reply body is kept: no reply of this service needs more.
  static constexpr size_t kMaxReplyBytes = 1 << 20;
  static constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  static constexpr const char* kAccept = "text/html, */*";

  // hostSetting as ParseHostSetting reads it; the build's software host by default.
  explicit HttpClient(const std::string& hostSetting, HttpTimeouts timeouts = {});
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when the host setting could not be read; every request then fails at once.
  bool HostValid() const { return hostValid_; }
  const HostSetting& Host() const { return host_; }

  // Called every few tens of milliseconds while a request waits; may start a request itself.
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
  void SetWorkEvents(WorkEvents events) { events_ = std::move(events); }

  HttpReply Get(const std::string& path);
  HttpReply Post(const std::string& path, const std::string& contentType, const std::string& body);

  // Ends every upload under way; each of them then fails.
  void AbortUploads() { ++uploadAbortEpoch_; }

  struct Request;  // one request under way (libcurl's callbacks see it)

 private:
  HttpReply Perform(Request& request);

  HostSetting host_;
  bool hostValid_ = false;
  HttpTimeouts timeouts_;
  void* share_ = nullptr;  // CURLSH holding the cookies
  std::function<void()> pump_;
  WorkEvents events_;
  uint64_t uploadAbortEpoch_ = 0;
};

}  // namespace web
