/*
 * Runs blocking HTTP GET and POST requests against one configured host through libcurl. Perform
 * drives a multi handle in a polling loop rather than a plain easy perform. Between polls it calls
 * an optional pump and translates libcurl's progress into begin, work and end events. A POST
 * snapshots the abort epoch; when the epoch changes (for instance inside the pump), the request
 * stops. Replies keep a capped body, the last status line and an error text chosen by a fixed
 * precedence.
 */
#include "web/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "base/text_scan.h"
#include "build_settings.h"

namespace web {

namespace {

// curl_global_init runs once per process, in whichever client is constructed first.
std::once_flag gCurlInit;

// Strips trailing spaces and control bytes, such as the CR LF that ends a header line.
std::string Trimmed(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

}  // namespace

bool ParseHostSetting(const std::string& text, HostSetting* out) {
  HostSetting h;
  std::string rest = text;
  if (rest.rfind("http://", 0) == 0) {
    rest.erase(0, 7);
  } else if (rest.rfind("https://", 0) == 0) {
    h.scheme = "https";
    h.port = 443;
    rest.erase(0, 8);
  } else if (rest.find("://") != std::string::npos) {
    return false;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    int port = 0;
    const char* end = text::ReadInt(rest.c_str() + colon + 1, 1, 65535, &port);
    // The port must start with a digit and run to the end of the text.
    if (!end || *end != '\0' || !text::IsDigit(rest[colon + 1])) return false;
    h.port = port;
    rest.erase(colon);
  }
  if (rest.empty()) return false;
  // A host containing any of these characters, such as "user@h" or "h/x", is refused.
  for (char c : rest) {
    if (text::IsControl(c) || c == ' ' || c == '/' || c == '@' || c == '?' || c == '#')
      return false;
  }
  h.host = rest;
  *out = h;
  return true;
}

// body is borrowed from Post's caller and must live until Perform returns. abortEpoch is the
// client's upload epoch at the time the request was made.
struct HttpClient::Request {
  bool post = false;
  std::string url;
  std::string contentType;
  const std::string* body = nullptr;
  uint64_t abortEpoch = 0;

  HttpReply reply;
  std::string statusLine;
  bool lineTooLong = false;
  // Progress as libcurl last reported it, told to the work events between polls.
  curl_off_t ulTotal = 0, ulNow = 0, dlNow = 0;
};

namespace {

// Bytes beyond kMaxReplyBytes are dropped, but the full count is returned so that libcurl keeps
// reading and the transfer still ends normally.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<HttpClient::Request*>(user);
  size_t n = size * count;
  size_t room =
      HttpClient::kMaxReplyBytes - std::min(r->reply.body.size(), HttpClient::kMaxReplyBytes);
  r->reply.body.append(data, std::min(n, room));
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<HttpClient::Request*>(user);
  size_t n = size * count;
  // Returning a count other than n makes libcurl fail the transfer; lineTooLong then picks the
  // error text.
  if (n > HttpClient::kMaxHeaderLine) {
    r->lineTooLong = true;
    return 0;
  }
  // Each status line replaces the previous one, so after redirects the final response's line is
  // kept.
  if (n >= 5 && std::string(data, 5) == "HTTP/") r->statusLine = Trimmed(std::string(data, n));
  return n;
}

// Only records the figures; the events are raised later in Perform, outside libcurl.
int OnProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* r = static_cast<HttpClient::Request*>(user);
  r->ulTotal = ulTotal;
  r->ulNow = ulNow;
  r->dlNow = dlNow;
  return 0;
}

}  // namespace

HttpClient::HttpClient(const std::string& hostSetting, HttpTimeouts timeouts)
    : timeouts_(timeouts) {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  hostValid_ = ParseHostSetting(hostSetting, &host_);
  CURLSH* share = curl_share_init();
  // Every request of this client uses the same share object, so cookies set by one request go with
  // later ones.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  share_ = share;
}

HttpClient::HttpClient() : HttpClient(HALVBSL_SOFTWARE_HOST) {}

HttpClient::~HttpClient() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

HttpReply HttpClient::Get(const std::string& path) {
  Request r;
  r.url = path;
  return Perform(r);
}

HttpReply HttpClient::Post(const std::string& path, const std::string& contentType,
                           const std::string& body) {
  Request r;
  r.post = true;
  r.url = path;
  r.contentType = contentType;
  r.body = &body;
  r.abortEpoch = uploadAbortEpoch_;
  return Perform(r);
}

HttpReply HttpClient::Perform(Request& r) {
  if (!hostValid_) {
    r.reply.error = "The software host setting cannot be read";
    return r.reply;
  }
  // The path must start with '/' and contain no control characters; it is appended to the scheme,
  // host and port.
  if (r.url.empty() || r.url[0] != '/' || text::HasControl(r.url.c_str())) {
    r.reply.error = "Bad request path";
    return r.reply;
  }
  std::string url = host_.scheme + "://" + host_.host + ":" + std::to_string(host_.port) + r.url;

  CURL* e = curl_easy_init();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("Accept: ") + kAccept).c_str());
  // An empty Expect header stops libcurl from sending "Expect: 100-continue" before a POST body.
  headers = curl_slist_append(headers, "Expect:");
  if (r.post) headers = curl_slist_append(headers, ("Content-Type: " + r.contentType).c_str());

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // also ignores http_proxy of the environment
  curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connectMs);
  // A transfer slower than 1 byte per second for stallSeconds is abandoned.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, timeouts_.stallSeconds);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r);
  if (r.post) {
    // Each POST uses HTTP/1.0 on a new connection that is not reused afterwards.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  CURLM* m = curl_multi_init();
  curl_multi_add_handle(m, e);

  const int64_t uploadTotal = r.post ? static_cast<int64_t>(r.body->size()) : 0;
  bool uploadOpen = false, readOpen = false, aborted = false;
  curl_off_t ulTold = 0, dlTold = 0;
  if (r.post && events_.begin) events_.begin(WorkDirection::kWrite, uploadTotal);
  uploadOpen = r.post;

  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(m, &running);
    // Progress is told here, outside libcurl, so that a work event may pump the window.
    if (uploadOpen && r.ulNow != ulTold) {
      ulTold = r.ulNow;
      if (events_.work) events_.work(WorkDirection::kWrite, ulTold);
    }
    // An empty body never ends here; its end event is raised after the loop.
    if (uploadOpen && uploadTotal > 0 && r.ulNow >= uploadTotal) {
      uploadOpen = false;
      if (events_.end) events_.end(WorkDirection::kWrite);
    }
    if (r.dlNow != dlTold) {
      if (!readOpen) {
        readOpen = true;
        if (events_.begin) events_.begin(WorkDirection::kRead, 0);
      }
      dlTold = r.dlNow;
      if (events_.work) events_.work(WorkDirection::kRead, dlTold);
    }
    // The final result comes from the DONE message of the multi handle; it stays CURLE_OK if there
    // is none.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    // Checked both before and after the pump, because the pump can run handlers that abort
    // uploads. An aborted POST is left without waiting for libcurl.
    if (r.post && uploadAbortEpoch_ != r.abortEpoch) {
      aborted = true;
      break;
    }
    // A shorter wait when a pump is set keeps the window responsive.
    curl_multi_poll(m, nullptr, 0, pump_ ? 20 : 100, nullptr);
    if (pump_) pump_();
    if (r.post && uploadAbortEpoch_ != r.abortEpoch) {
      aborted = true;
      break;
    }
  }
  // Events still open, including after an abort, are ended here, so every begin is paired with an
  // end.
  if (uploadOpen && events_.end) events_.end(WorkDirection::kWrite);
  if (readOpen && events_.end) events_.end(WorkDirection::kRead);

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The easy handle is detached from the multi handle before either is cleaned up.
  curl_multi_remove_handle(m, e);
  curl_multi_cleanup(m);
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);

  r.reply.status = status;
  // Error precedence: abort, then an oversized header line, then libcurl's own error, then the
  // HTTP status. A status of 0 means no response was received.
  if (aborted) {
    r.reply.error = "The connection was closed";
  } else if (r.lineTooLong) {
    r.reply.error =
        "Received a header line longer than " + std::to_string(kMaxHeaderLine) + " characters";
  } else if (result != CURLE_OK) {
    r.reply.error = errorBuffer[0] ? Trimmed(errorBuffer) : curl_easy_strerror(result);
  } else if (status >= 400 || status == 0) {
    r.reply.error = r.statusLine.empty() ? "HTTP status " + std::to_string(status) : r.statusLine;
  } else {
    r.reply.ok = true;
  }
  return r.reply;
}

}  // namespace web
