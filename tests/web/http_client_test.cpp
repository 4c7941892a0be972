// The HTTP client against a real loopback server: what goes over the wire, redirects, cookies,
// time-outs and broken replies.
#include "web/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "tests/web/loopback_server.h"

namespace {

using webtest::LoopbackServer;
using webtest::Reply;
using webtest::Request;
using webtest::Response;

// Collects names only, counting repeats, so comparing with an exact multiset fails on a missing,
// extra or doubled header.
std::multiset<std::string> HeaderNames(const Request& r) {
  std::multiset<std::string> names;
  for (const std::string& line : r.headerLines) names.insert(line.substr(0, line.find(':')));
  return names;
}

TEST(HostSetting, ReadsSchemeHostAndPort) {
  struct Row {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
  } rows[] = {
      {"software.example", true, "http", "software.example", 80},
      {"127.0.0.1:8080", true, "http", "127.0.0.1", 8080},
      {"http://h.example:81", true, "http", "h.example", 81},
      {"https://h.example", true, "https", "h.example", 443},
      {"https://h.example:8443/", true, "https", "h.example", 8443},
      {"ftp://h.example", false, "", "", 0},
      {"", false, "", "", 0},
      {"h.example:0", false, "", "", 0},
      {"h.example:65536", false, "", "", 0},
      {"h.example:80x", false, "", "", 0},
      {"h.example/path", false, "", "", 0},
      {"user@h.example", false, "", "", 0},
  };
  // The rows fix the defaults, 80 for http and 443 for https. They accept only these two schemes
  // and ports 1 to 65535 given in digits only. A lone trailing slash is allowed, but a path or a
  // user part is not.
  for (const Row& row : rows) {
    web::HostSetting h;
    EXPECT_EQ(web::ParseHostSetting(row.text, &h), row.ok) << row.text;
    // After a refused setting, the contents of h are not checked.
    if (!row.ok) continue;
    EXPECT_EQ(h.scheme, row.scheme) << row.text;
    EXPECT_EQ(h.host, row.host) << row.text;
    EXPECT_EQ(h.port, row.port) << row.text;
  }
}

TEST(HttpClient, GetIsHttp11WithExactlyTheFixedHeaders) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "hello"); });
  web::HttpClient http(server.Host());
  web::HttpReply reply = http.Get("/versionfinder/qt7pro-firmware.html");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.requestLine, "GET /versionfinder/qt7pro-firmware.html HTTP/1.1");
  // Exactly these three headers are sent: no Connection, Accept-Encoding or Cookie header when no
  // cookie has been set.
  EXPECT_EQ(HeaderNames(r), (std::multiset<std::string>{"Host", "User-Agent", "Accept"}));
  EXPECT_EQ(r.Header("Host"), server.Host());
  EXPECT_EQ(r.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(r.Header("Accept"), "text/html, */*");
}

TEST(HttpClient, PostIsHttp10OnAFreshConnectionWithoutExpect) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "done"); });
  web::HttpClient http(server.Host());
  // Large enough that an HTTP/1.1 client would ask "Expect: 100-continue".
  std::string body(1 << 20, 'x');
  // The NUL and CR in the body check that it is sent by its length, not treated as a C string or
  // as text.
  body[17] = '\0';
  body[18] = '\r';
  ASSERT_TRUE(http.Post("/php-bin/app_feedback.php", "multipart/form-data; boundary=abc", body).ok);
  // The server closes after each reply, so this second post only succeeds on a new connection.
  ASSERT_TRUE(http.Post("/php-bin/app_feedback.php", "text/plain", "second").ok);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const Request& r = requests[0];
  EXPECT_EQ(r.requestLine, "POST /php-bin/app_feedback.php HTTP/1.0");
  // This is HTTP/1.0 with a Content-Length and no Expect header, so the whole body goes without
  // waiting for a 100 reply.
  EXPECT_EQ(HeaderNames(r), (std::multiset<std::string>{"Host", "User-Agent", "Accept",
                                                        "Content-Type", "Content-Length"}));
  EXPECT_EQ(r.Header("Content-Type"), "multipart/form-data; boundary=abc");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(requests[1].body, "second");
}

TEST(HttpClient, CookiesSetByOneRequestGoBackWithTheNext) {
  LoopbackServer server([](const Request& r) {
    // The cookie carries a Path attribute; only sid=abc123 may come back.
    if (r.Path() == "/") return Reply(200, "OK", "home", "Set-Cookie: sid=abc123; Path=/\r\n");
    return Reply(200, "OK", "Script Completed");
  });
  web::HttpClient http(server.Host());
  ASSERT_TRUE(http.Get("/").ok);
  ASSERT_TRUE(http.Post("/php-bin/app_feedback.php", "text/plain", "b").ok);
  ASSERT_TRUE(http.Get("/versionfinder/x").ok);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("Cookie"), "");
  EXPECT_EQ(requests[1].Header("Cookie"), "sid=abc123");
  EXPECT_EQ(requests[2].Header("Cookie"), "sid=abc123");

  // Cookies live in memory only: another client starts without them.
  web::HttpClient other(server.Host());
  ASSERT_TRUE(other.Get("/versionfinder/x").ok);
  EXPECT_EQ(server.Requests().back().Header("Cookie"), "");
}

// "/r/N" redirects to "/r/N-1"; "/r/0" answers.
Response RedirectChain(const Request& r) {
  std::string path = r.Path();
  if (path.rfind("/r/", 0) != 0) return Reply(404, "Not Found", "");
  // atoi reads the number after "/r/", so "/r/3" redirects to "/r/2". Paths without the prefix get
  // 404.
  int n = std::atoi(path.c_str() + 3);
  if (n == 0) return Reply(200, "OK", "end of chain");
  return Reply(302, "Found", "", "Location: /r/" + std::to_string(n - 1) + "\r\n");
}

TEST(HttpClient, RedirectsAreFollowedUpToFifteen) {
  LoopbackServer server(RedirectChain);
  web::HttpClient http(server.Host());
  web::HttpReply reply = http.Get("/r/15");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.body, "end of chain");
  // Fifteen redirects plus the final page make 16 requests.
  EXPECT_EQ(server.Requests().size(), 16u);

  // From /r/16 the client sends the first request and follows fifteen redirects, 16 requests in
  // all. It then declines the sixteenth Location and fails with a text.
  reply = http.Get("/r/16");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error, "");
  EXPECT_EQ(server.Requests().size(), 16u + 16u);  // the sixteenth redirect is not followed
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
  LoopbackServer server(
      [](const Request&) { return Reply(302, "Found", "", "Location: file:///etc/passwd\r\n"); });
  web::HttpClient http(server.Host());
  // The Location names a local file: the reply must fail, and its body must hold none of that
  // file.
  web::HttpReply reply = http.Get("/");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.find("root:"), std::string::npos);
}

TEST(HttpClient, FailuresCarryTheirText) {
  struct Row {
    const char* what;
    Response response;
    const char* error;  // a part of the error text
  } rows[] = {
      {"error status", Reply(500, "Internal Server Error", "Script Completed"),
       "HTTP/1.1 500 Internal Server Error"},
      {"not found", Reply(404, "Not Found", "<html>gone</html>"), "HTTP/1.1 404 Not Found"},
      {"closed mid-reply",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nScript Completed"},
       ""},
      {"closed before a reply", {""}, ""},
      {"header line too long",
       {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(16400, 'a') +
        "\r\nContent-Length: 2\r\n\r\nok"},
       "longer than 16384"},
  };
  // "closed mid-reply" promises 100 bytes and sends 16, "closed before a reply" closes without a
  // byte, and the long header line is over the 16384 limit named in the error. Rows with "" only
  // need some error text, since find("") always matches.
  for (const Row& row : rows) {
    LoopbackServer server([&](const Request&) { return row.response; });
    web::HttpClient http(server.Host());
    web::HttpReply reply = http.Get("/");
    EXPECT_FALSE(reply.ok) << row.what;
    EXPECT_NE(reply.error, "") << row.what;
    EXPECT_NE(reply.error.find(row.error), std::string::npos) << row.what << ": " << reply.error;
  }
}

TEST(HttpClient, NoListenerIsAFailureWithText) {
  int port;
  {
    LoopbackServer gone([](const Request&) { return Reply(200, "OK", ""); });
    // The server is destroyed at the end of this block, so its port has no listener when the
    // client connects.
    port = gone.Port();
  }
  web::HttpClient http("127.0.0.1:" + std::to_string(port));
  web::HttpReply reply = http.Get("/");
  EXPECT_FALSE(reply.ok);
  // Status 0 shows that no status line was received.
  EXPECT_EQ(reply.status, 0);
  EXPECT_NE(reply.error, "");
}

TEST(HttpClient, AServerThatNeverAnswersEndsWithinTheStallTimeout) {
  LoopbackServer server([](const Request&) { return webtest::NoAnswer(); });
  // The second option is 1 here. The server keeps the connection open without answering, and the
  // client must give up well within 5 s.
  web::HttpClient http(server.Host(), {2000, 1});
  int pumped = 0;
  // The pump is called while the client waits; the count proves it ran at least once.
  http.SetPump([&] { ++pumped; });
  auto start = std::chrono::steady_clock::now();
  web::HttpReply reply = http.Get("/");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error, "");
  EXPECT_LT(seconds, 5.0);
  EXPECT_GT(pumped, 0);  // the window kept running meanwhile
}

TEST(HttpClient, AConnectionThatIsNeverTakenEndsWithinTheConnectTimeout) {
  // A listener that accepts nobody, its queue already full: a new connection is never set up.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A backlog of 0 plus four pending non-blocking connects fills the queue, so the client's
  // connection is never completed.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(s);
  }
  // The 50 ms let the queued connections settle before the client tries.
  usleep(50000);
  // The second option is 30 here, so ending within 3 s must come from the 500 of the first. The
  // error must also name the connect step; "onnect" matches either case of its first letter.
  web::HttpClient http("127.0.0.1:" + std::to_string(ntohs(a.sin_port)), {500, 30});
  auto start = std::chrono::steady_clock::now();
  web::HttpReply reply = http.Get("/");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error, "");
  EXPECT_LT(seconds, 3.0);
  EXPECT_NE(reply.error.find("onnect"), std::string::npos) << reply.error;
  for (int s : queued) close(s);
  close(listener);
}

TEST(HttpClient, NoProxyEvenWhenTheEnvironmentNamesOne) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "direct"); });
  // A proxy on loopback port 1 would make the request fail instead of returning "direct".
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  web::HttpClient http(server.Host());
  web::HttpReply reply = http.Get("/");
  // The variables are removed before the assertions, since a failing ASSERT returns early and
  // would leave them set for later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.body, "direct");
}

TEST(HttpClient, ARequestStartedInsideAnotherLeavesItAlone) {
  LoopbackServer server([](const Request& r) {
    // /slow keeps the outer request waiting 300 ms, so the pump runs while it is under way.
    if (r.Path() == "/slow") usleep(300000);
    return Reply(200, "OK", r.Path());
  });
  web::HttpClient http(server.Host());
  std::string inner;
  bool started = false;
  http.SetPump([&] {
    // The inner Get pumps too; the flag keeps it from starting yet another request inside itself.
    if (started) return;
    started = true;
    inner = http.Get("/inner").body;
  });
  web::HttpReply outer = http.Get("/slow");
  ASSERT_TRUE(outer.ok) << outer.error;
  EXPECT_EQ(outer.body, "/slow");
  // Each reply must reach its own caller: the inner request takes no bytes from the outer
  // connection and does not close it.
  EXPECT_EQ(inner, "/inner");
}

TEST(HttpClient, UploadWorkEventsCountToTheTotal) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "fine"); });
  web::HttpClient http(server.Host());
  std::vector<std::string> seen;
  int64_t begun = -1, last = -1;
  // Three callbacks: a begin with direction and total, progress with the count so far, and an end
  // with the direction.
  http.SetWorkEvents({[&](web::WorkDirection d, int64_t total) {
                        if (d == web::WorkDirection::kWrite) begun = total;
                        seen.push_back(d == web::WorkDirection::kWrite ? "begin write"
                                                                       : "begin read");
                      },
                      [&](web::WorkDirection d, int64_t count) {
                        if (d == web::WorkDirection::kWrite) last = count;
                      },
                      [&](web::WorkDirection d) {
                        seen.push_back(d == web::WorkDirection::kWrite ? "end write" : "end read");
                      }});
  std::string body(300000, 'b');
  ASSERT_TRUE(http.Post("/p", "text/plain", body).ok);
  // Writing begins with the body size as its total and its last progress count reaches that size.
  // Reading the reply comes only after writing has ended.
  EXPECT_EQ(begun, 300000);
  EXPECT_EQ(last, 300000);
  EXPECT_EQ(seen, (std::vector<std::string>{"begin write", "end write", "begin read", "end read"}));
}

TEST(HttpClient, AbortEndsARunningUploadOnly) {
  // The server never reads the body, so a large upload stays under way.
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "x"); },
                        {16384, /*readBodies=*/false});
  // The server never reads bodies, so the 16 MiB upload stalls once the buffers fill. The 20
  // passed as the second option is far longer than the 5 s the test allows, so only the abort can
  // end it in time.
  web::HttpClient http(server.Host(), {2000, 20});
  int pumps = 0;
  http.SetPump([&] {
    // Only the tenth pump call aborts, from inside the running upload's wait.
    if (++pumps == 10) http.AbortUploads();
  });
  auto start = std::chrono::steady_clock::now();
  web::HttpReply reply = http.Post("/p", "text/plain", std::string(16 << 20, 'u'));
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(reply.ok);
  // The aborted upload is reported with exactly this text.
  EXPECT_EQ(reply.error, "The connection was closed");
  EXPECT_LT(seconds, 5.0);
  // The abort belonged to that upload: the next request goes through.
  http.SetPump({});
  EXPECT_TRUE(http.Get("/").ok);
}

}  // namespace
