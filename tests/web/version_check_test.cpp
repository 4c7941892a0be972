// The version finder's reply, read as written, and the check's dialogs quiet and verbose against
// the loopback server.
#include "web/version_check.h"

#include <gtest/gtest.h>

#include "base/codes.h"
#include "tests/web/loopback_server.h"
#include "tests/web/recording_ui.h"

namespace {

using webtest::LoopbackServer;
using webtest::Reply;
using webtest::Request;

// The status ParseVersionReply gives, and that the rows below expect, for a reply it cannot read.
constexpr int kUnreadable = halv::kVersionReplyUnreadable;

// Each row gives the reply, the decimal point passed in, and the expected status, version, address
// and direct-download flag. The rows expect "1.27" to read as 127, "2" as 200, "99" to stay 99 and
// "150.5" to give 151. Only addresses ending in .exe expect a direct download.
TEST(ParseVersionReply, ReadsTheVersionTextAndTheAddress) {
  struct Row {
    const char* reply;
    char point;
    int status;
    int version;
    const char* url;
    bool direct;
  } rows[] = {
      {"126 http://h.example/QP126.exe", '.', 0, 126, "http://h.example/QP126.exe", true},
      {"1.27\nhttp://h.example/QP.exe", '.', 0, 127, "http://h.example/QP.exe", true},
      {"130 http://h.example/page.html", '.', 0, 130, "http://h.example/page.html", false},
      {"2 http://h", '.', 0, 200, "http://h", false},
      {"1.3 http://h", '.', 0, 130, "http://h", false},
      {"99 http://h", '.', 0, 99, "http://h", false},
      {"99.5 http://h", '.', 0, 9950, "http://h", false},
      {"150.5 http://h", '.', 0, 151, "http://h", false},
      {"126\r\nhttp://h/x.exe \r\n", '.', 0, 126, "http://h/x.exe", true},
      {"126  \t|http://h", '.', 0, 126, "http://h", false},
      {"-5 http://h", '.', 0, -5, "http://h", false},
      {"1,26 http://h", ',', 0, 126, "http://h", false},
      {"1.26 http://h", ',', kUnreadable, 0, "http://h", false},
      {"", '.', kUnreadable, 0, "", false},
      {"<html><body>Not here</body></html>", '.', kUnreadable, 0, "", false},
      {"http://h.example/x.exe", '.', kUnreadable, 0, "http://h.example/x.exe", true},
      {"xhttp://h", '.', kUnreadable, 0, "http://h", false},
      {"126 HTTP://H.EXAMPLE/X.EXE", '.', kUnreadable, 0, "", false},
      {"abc http://h", '.', kUnreadable, 0, "http://h", false},
      {"1e30 http://h", '.', kUnreadable, 0, "http://h", false},
  };
  for (const Row& row : rows) {
    web::VersionReply r = web::ParseVersionReply(row.reply, row.point);
    EXPECT_EQ(r.status, row.status) << row.reply;
    // The version is compared only for readable replies. An unreadable row's version field is not
    // checked.
    if (row.status == 0) {
      EXPECT_EQ(r.version, row.version) << row.reply;
    }
    if (row.url[0]) {
      EXPECT_EQ(r.url, row.url) << row.reply;
      EXPECT_EQ(r.directDownload, row.direct) << row.reply;
    }
  }
  // The address runs to at most 999 characters.
  web::VersionReply longOne = web::ParseVersionReply("130 http://h/" + std::string(2000, 'a'), '.');
  EXPECT_EQ(longOne.url.size(), 999u);
}

// Covers other schemes, a missing or empty host, an embedded space or line break, and non-web
// schemes.
TEST(IsWebUrl, OnlyHttpAndHttpsPagesAreOpened) {
  struct Row {
    const char* url;
    bool ok;
  } rows[] = {
      {"http://h.example/x.exe", true},
      {"https://h.example/p?q=1", true},
      {"httpx://h.example", false},
      {"http:evil", false},
      {"http://", false},
      {"http:///etc/passwd", false},
      {"https://h.example/a b", false},
      {"http://h.example/\nfile:///x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const Row& row : rows) EXPECT_EQ(web::IsWebUrl(row.url), row.ok) << row.url;
}

// One check against a version finder that answers `reply` (or is not there at all).
struct Outcome {
  // CheckVersion's return value. The recorded dialogs and opened addresses live in ui, and
  // requests counts what the server saw.
  int result;
  webtest::RecordingUi ui;
  int requests;
};

// Runs CheckVersion once with the fixed finder path and title, and '.' as the decimal point. A
// null reply means no server at all; otherwise the server answers the body only on that path and
// 404 elsewhere.
Outcome Check(const char* reply, uint32_t current, bool quiet, bool answerYes = true,
              bool browserWorks = true) {
  Outcome o;
  o.ui.answerYes = answerYes;
  o.ui.browserWorks = browserWorks;
  if (reply == nullptr) {
    int port;
    {
      // The server is destroyed when this block ends, so the port it held has nobody listening
      // when the client connects. That gives the unreachable case, and requests stays 0.
      LoopbackServer gone([](const Request&) { return Reply(200, "OK", ""); });
      port = gone.Port();
    }
    web::HttpClient http("127.0.0.1:" + std::to_string(port));
    o.result = web::CheckVersion(http, o.ui, current, "/versionfinder/qt7pro-firmware.html",
                                 "QT7 Pro Firmware Updater", quiet, '.');
    o.requests = 0;
    return o;
  }
  std::string body = reply;
  // The handler captures body by reference. This holds because server and body both live until
  // Check returns.
  LoopbackServer server([&](const Request& r) {
    if (r.Path() != "/versionfinder/qt7pro-firmware.html") return Reply(404, "Not Found", "");
    return Reply(200, "OK", body);
  });
  web::HttpClient http(server.Host());
  o.result = web::CheckVersion(http, o.ui, current, "/versionfinder/qt7pro-firmware.html",
                               "QT7 Pro Firmware Updater", quiet, '.');
  o.requests = static_cast<int>(server.Requests().size());
  return o;
}

// Every row is run verbose and quiet against a current version of 126.
TEST(CheckVersion, TheReplyTableQuietAndVerbose) {
  const std::string title = "QT7 Pro Firmware Updater";
  const std::string unreachable =
      std::string("Error connecting to Halvorn's version check service.\n") +
      "This feature requires your computer to be connected \n" + "to the internet.\n" +
      "\n\nPlease make a connection to the internet and try again.";
  const std::string unreadable =
      std::string("Error parsing the version information returned by \n") +
      "Halvorn's version check service.\n" + "[error -1002]" +
      "\n\nPlease try again or contact Halvorn for help.";
  const std::string download = "There is newer version of " + title + " available for download." +
                               "\n\nWould you like to download this new version with your web "
                               "browser now?";
  const std::string page = "There is information about a newer version of " + title +
                           "\navailable at http://h.example/qt7.html" +
                           "\n\nWould you like to visit this page with your web browser now?";
  const std::string latest = "You are using the latest version of " + title + ".";
  const std::string older = "You are running a newer version of " + title +
                            "\nthan is available from Halvorn's web site.";
  struct Row {
    const char* what;
    const char* reply;  // nullptr: nobody listens
    int result;
    const char* caption;  // of the one dialog shown when verbose ("" for none)
    // For the unreachable service the dialog goes on with the failure's own text, so only this
    // prefix is compared.
    std::string text;     // its text (a prefix for the unreachable service)
    bool shownWhenQuiet;
    const char* opened;  // the address opened after Yes
  } rows[] = {
      {"newer, download", "127\nhttp://h.example/QP127.exe", 127, "New Version Available", download,
       true, "http://h.example/QP127.exe"},
      {"newer, page", "1.30 http://h.example/qt7.html", 130, "New Version Available", page, true,
       "http://h.example/qt7.html"},
      {"equal", "126 http://h.example/QP126.exe", 126, "Version Finder", latest, false, ""},
      {"older", "125 http://h.example/QP125.exe", 125, "Version Finder", older, false, ""},
      {"no address", "<html>maintenance</html>", 0, "Version Check Error", unreadable, false, ""},
      {"no version", "http://h.example/QP.exe", 0, "Version Check Error", unreadable, false, ""},
      {"unreachable", nullptr, 0, "Version Check Error", unreachable, false, ""},
  };
  // In quiet mode only the rows marked shownWhenQuiet, the two newer-version offers, may show
  // their dialog. Every other row must stay silent.
  for (bool quiet : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (quiet ? " quiet" : " verbose"));
      // With 126 as the current version, 127 and 130 are newer, 126 is equal and 125 older. The
      // expected result is the version read, or 0 when nothing could be read or reached.
      Outcome o = Check(row.reply, 126, quiet);
      EXPECT_EQ(o.result, row.result);
      if (quiet && !row.shownWhenQuiet) {
        EXPECT_TRUE(o.ui.dialogs.empty());
      } else {
        ASSERT_EQ(o.ui.dialogs.size(), 1u);
        EXPECT_EQ(o.ui.dialogs[0].caption, row.caption);
        EXPECT_EQ(o.ui.dialogs[0].text.substr(0, row.text.size()), row.text);
        // A null reply means the unreachable row, whose text only starts with row.text. Every
        // other row must match in full.
        if (row.reply) {
          EXPECT_EQ(o.ui.dialogs[0].text, row.text);
        }
        // Only the new-version offer asks Yes/No and errors use the error kind. The "latest" and
        // "older" notes are informational with Ok.
        bool offer = std::string(row.caption) == "New Version Available";
        EXPECT_EQ(o.ui.dialogs[0].buttons, offer ? web::Buttons::kYesNo : web::Buttons::kOk);
        EXPECT_EQ(o.ui.dialogs[0].kind, std::string(row.caption) == "Version Check Error"
                                            ? web::DialogKind::kError
                                            : web::DialogKind::kInformation);
      }
      // answerYes defaults to true, so the two offers open exactly their address. Every other row
      // opens nothing.
      EXPECT_EQ(o.ui.opened,
                row.opened[0] ? std::vector<std::string>{row.opened} : std::vector<std::string>{});
      if (!row.reply && !quiet) {
        // The failure's own text follows.
        EXPECT_NE(o.ui.dialogs[0].text.find("\n\nError: "), std::string::npos);
      }
    }
  }
}

// A NUL is no part of a version finder's text: a reply holding one is unreadable as a whole,
// not read up to it.
TEST(CheckVersion, AReplyHoldingANulIsUnreadable) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs in the strings. The last literal is split after \0 so
  // "130" is not read as part of an octal escape.
  const std::string replies[] = {"9.99\0junk http://h.example/QP999.exe"s,
                                 "130\0 http://h.example/qt7.html"s,
                                 "130 http://h.example/qt7.html\0"s, "\0""130 http://h.example/"s};
  for (const std::string& body : replies) {
    SCOPED_TRACE(testing::PrintToString(body));
    // Makes sure each body really holds its NUL before the test relies on it.
    ASSERT_NE(body.find('\0'), std::string::npos);
    EXPECT_EQ(web::ParseVersionReply(body, '.').status, kUnreadable);
    LoopbackServer server([&](const Request&) { return Reply(200, "OK", body); });
    web::HttpClient http(server.Host());
    webtest::RecordingUi ui;
    // Whether the NUL sits inside the number, after it or in front of it, CheckVersion returns 0
    // and shows the parse error.
    EXPECT_EQ(web::CheckVersion(http, ui, 126, "/versionfinder/qt7pro-firmware.html", "T", false, '.'),
              0);
    // One request is made, so the refusal comes from reading the reply and not from the
    // connection.
    EXPECT_EQ(server.Requests().size(), 1u);
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].caption, "Version Check Error");
    EXPECT_NE(ui.dialogs[0].text.find("[error -1002]"), std::string::npos);
    EXPECT_TRUE(ui.opened.empty());
  }
}

// An empty finder path or a current version of 0 returns 0 before any request. No dialog is shown
// and the server sees nothing.
TEST(CheckVersion, NothingAtAllForAnEmptyPathOrVersionZero) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "200 http://h/x.exe"); });
  web::HttpClient http(server.Host());
  webtest::RecordingUi ui;
  EXPECT_EQ(web::CheckVersion(http, ui, 126, "", "T", false, '.'), 0);
  EXPECT_EQ(web::CheckVersion(http, ui, 0, "/versionfinder/qt7pro-firmware.html", "T", false, '.'),
            0);
  EXPECT_TRUE(ui.dialogs.empty());
  EXPECT_EQ(server.HeadsSeen(), 0);
}

// Declining still returns the newer version, and nothing is opened.
TEST(CheckVersion, TheOfferDeclinedOpensNothing) {
  Outcome o = Check("130 http://h.example/qt7.html", 126, false, /*answerYes=*/false);
  EXPECT_EQ(o.result, 130);
  EXPECT_EQ(o.ui.Captions(), std::vector<std::string>{"New Version Available"});
  EXPECT_TRUE(o.ui.opened.empty());
}

// browserWorks false makes the launch fail. The warning names the address with its trailing spaces
// and CR LF stripped, and it appears even in quiet mode.
TEST(CheckVersion, ABrowserThatFailsToStartIsToldAlsoWhenQuiet) {
  for (bool quiet : {false, true}) {
    Outcome o = Check("127 http://h.example/QP127.exe  \r\n", 126, quiet, true, false);
    EXPECT_EQ(o.result, 127);
    ASSERT_EQ(o.ui.Captions(),
              (std::vector<std::string>{"New Version Available", "Web Browser Launch Error"}));
    EXPECT_EQ(o.ui.dialogs[1].text, std::string("QT7 Pro Firmware Updater had trouble launching ") +
                                        "your web browser.\nPlease try manually going to:\n" +
                                        "http://h.example/QP127.exe");
    EXPECT_EQ(o.ui.dialogs[1].kind, web::DialogKind::kWarning);
  }
}

// The reply's -5 is returned as read and is offered as a new version even in quiet mode. Declining
// keeps anything from opening.
TEST(CheckVersion, ANegativeVersionCountsAsNewer) {
  Outcome o = Check("-5 http://h.example/p.html", 126, true, /*answerYes=*/false);
  EXPECT_EQ(o.result, -5);
  EXPECT_EQ(o.ui.Captions(), std::vector<std::string>{"New Version Available"});
}

// Each address fails IsWebUrl. The version is still returned, but in both modes the only dialog is
// an Ok warning saying it is not a web address, and nothing is opened.
TEST(CheckVersion, AnAddressThatIsNoWebPageIsRefusedWithADialog) {
  const char* replies[] = {"130 httpx://h.example/setup.exe", "130 http:evil.exe",
                           "130 http://h.example/a.exe\nfile:///tmp/x"};
  for (bool quiet : {false, true}) {
    for (const char* reply : replies) {
      Outcome o = Check(reply, 126, quiet);
      EXPECT_EQ(o.result, 130) << reply;
      ASSERT_EQ(o.ui.dialogs.size(), 1u) << reply;
      EXPECT_EQ(o.ui.dialogs[0].caption, "New Version Available");
      EXPECT_EQ(o.ui.dialogs[0].kind, web::DialogKind::kWarning);
      EXPECT_EQ(o.ui.dialogs[0].buttons, web::Buttons::kOk);
      EXPECT_NE(o.ui.dialogs[0].text.find("not a web address"), std::string::npos);
      EXPECT_TRUE(o.ui.opened.empty()) << reply;
    }
  }
}

}  // namespace
