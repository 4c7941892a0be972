// A small HTTP server on 127.0.0.1 for the web client's tests: it keeps every request's bytes as
// they arrived and answers from the test's handler with exact bytes, or not at all.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webtest {

struct Request {
  std::string head;         // request line and header lines, up to the blank line
  std::string requestLine;  // without CR LF
  std::vector<std::string> headerLines;
  std::string body;

  std::string Header(const std::string& name) const {  // case-insensitive name
    for (const std::string& line : headerLines) {
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      if (strncasecmp(line.c_str(), name.c_str(), colon) != 0) continue;
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? "" : line.substr(v);
    }
    return "";
  }
  std::string Path() const {
    size_t a = requestLine.find(' ');
    size_t b = requestLine.rfind(' ');
    return a == std::string::npos || b <= a ? "" : requestLine.substr(a + 1, b - a - 1);
  }
};

struct Response {
  std::string bytes;   // sent as they stand, then the connection is closed
  bool answer = true;  // false: keep the connection open and never answer
};

inline Response NoAnswer() { return {"", false}; }

inline Response Reply(int status, const std::string& reason, const std::string& body,
                      const std::string& extraHeaders = "") {
  return {"HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/html\r\n" +
          "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
          extraHeaders + "\r\n" + body};
}

class LoopbackServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  struct Options {
    int receiveBuffer = 0;   // SO_RCVBUF of accepted sockets; 0 leaves the system's
    bool readBodies = true;  // false: a request body is never read, the request never answered
  };

  explicit LoopbackServer(Handler handler) : LoopbackServer(std::move(handler), Options{}) {}
  LoopbackServer(Handler handler, Options options)
      : handler_(std::move(handler)), readBodies_(options.readBodies) {
    const int receiveBuffer = options.receiveBuffer;
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receiveBuffer > 0) {
      setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    close(listen_);
  }

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Requests whose head has arrived, also those whose body is still coming or never read.
  int HeadsSeen() const { return headsSeen_; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads what is waiting, for at most 20 ms; false when the peer closed or the server stops.
  bool ReadSome(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) return !stop_;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  void Serve(int fd) {
    std::string data;
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadSome(fd, data) || stop_) return (void)close(fd);
    }
    Request r;
    r.head = data.substr(0, end + 4);
    size_t lineEnd = r.head.find("\r\n");
    r.requestLine = r.head.substr(0, lineEnd);
    for (size_t at = lineEnd + 2; at < end;) {
      size_t next = r.head.find("\r\n", at);
      r.headerLines.push_back(r.head.substr(at, next - at));
      at = next + 2;
    }
    ++headsSeen_;
    size_t length = std::strtoul(r.Header("Content-Length").c_str(), nullptr, 10);
    if (length > 0 && !readBodies_) {
      while (!stop_) usleep(10000);
      return (void)close(fd);
    }
    std::string rest = data.substr(end + 4);
    while (rest.size() < length) {
      if (!ReadSome(fd, rest) || stop_) break;
    }
    r.body = rest;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(r);
    }
    Response probe = handler_(r);
    if (probe.answer) {
      send(fd, probe.bytes.data(), probe.bytes.size(), MSG_NOSIGNAL);
      shutdown(fd, SHUT_WR);
      // Let the client read to the end before the socket goes.
      std::string ignored;
      while (!stop_ && ReadSome(fd, ignored)) {
        if (ignored.size() > (1u << 26)) ignored.clear();
      }
    } else {
      while (!stop_) usleep(10000);
    }
    close(fd);
  }

  Handler handler_;
  bool readBodies_ = true;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> headsSeen_{0};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace webtest
