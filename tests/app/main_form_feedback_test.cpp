// The main window's hooks to the feedback form and the version check: the context it hands over,
// the error log cut before sending, and when the version check is quiet.
#include <QSettings>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/main_form.h"
#include "build_settings.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "tests/app/app_fixture.h"
#include "tests/web/loopback_server.h"
#include "tests/web/multipart_reader.h"
#include "tests/web/recording_form.h"
#include "ui_feedback.h"
#include "ui_mainwindow.h"
#include "tests/support/test_files.h"

namespace {

using webtest::LoopbackServer;
using webtest::RecordingForm;
using webtest::Reply;
using webtest::Request;

// The window caption the tests expect. It is the form's application name and the start of the
// subject line, the version part and the attachment's field name in the post.
const char* const kCaption = "QT7 Pro Firmware Updater";
// The only path the version-check servers below answer with 200. Any other request gets a 404, so
// a wrong path shows up as a failed check.
const char* const kFinderPath = "/versionfinder/qt7pro-firmware.html";

// Opens the main window with a feedback form aimed at a chosen host and keeps a pointer to that
// form, so tests can inspect its context, dialogs and fields.
class FeedbackHooks : public apptest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // Native user-scope QSettings go into the test's temporary directory, so nothing stored this
    // way reaches the real user configuration.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
  }

  // The window, with a feedback form that talks to `host` and records its dialogs.
  app::TfrmMain& OpenWith(const std::string& host) {
    app::AppEnvironment env = Environment();
    // The host is captured by value because the factory may run after OpenWith has returned, when
    // a captured reference would dangle.
    env.makeFeedbackForm = [this, host](QWidget* owner) {
      auto f = std::make_unique<RecordingForm>(owner, host, web::HttpTimeouts{2000, 2});
      // The raw pointer is taken before the unique_ptr is moved out, because after the move `f` no
      // longer holds the form.
      form = f.get();
      form->recordUrls = false;  // through the window's opener
      return std::unique_ptr<TfrmWeb>(std::move(f));
    };
    // The environment, factory included, must be complete before construction, since the window
    // receives it here.
    window = std::make_unique<app::TfrmMain>(env);
    window->show();
    return *window;
  }
  // Gives an address where nothing listens. A server is started only to get a free port and is
  // destroyed at the end of the inner block, so later connections to that port fail.
  static std::string Nobody() {
    int port;
    {
      LoopbackServer gone([](const Request&) { return Reply(200, "OK", ""); });
      port = gone.Port();
    }
    return "127.0.0.1:" + std::to_string(port);
  }

  // Set by the factory when the window builds its form; null until then.
  RecordingForm* form = nullptr;
};

TEST_F(FeedbackHooks, SendFeedbackHandsOverTheContextAndTheLogsTail) {
  // Serves a home page at "/". Any other path, which is where the feedback post goes, gets the
  // reply after which the form reports success.
  LoopbackServer server([](const Request& r) {
    if (r.Path() == "/") return Reply(200, "OK", "<html>home</html>");
    return Reply(200, "OK", "<p>Script Completed</p>");
  });
  app::TfrmMain& w = OpenWith(server.Host());
  // A long log, one of its last lines quoting a command with the access code as the device
  // library logs it.
  {
    // Appends in binary mode until the file passes 100000 bytes, well above the 32768-byte limit
    // the cut is checked against.
    std::ofstream log(LogPath(), std::ios::binary | std::ios::app);
    for (int i = 0; log.tellp() < 100000; ++i) log << "15 Dec 2026 10:00:00 - line " << i << "\n";
  }
  LogMessage(w.state().gLog, kLogProgress, "Login", "%s",
             RedactForLog("login " HALVBSL_ACCESS_CODE).c_str());
  // A snapshot before the trigger, so the cut file can later be checked as an exact tail of it.
  const std::string before = testsupport::ReadFile(LogPath());
  ASSERT_GT(before.size(), 100000u);

  // The checks that follow run right after the trigger, so the hook hands over the context and
  // cuts the log before it returns.
  w.ui()->SendFeedbacktoHalvorn1->trigger();

  const web::FeedbackContext& c = form->Context();
  EXPECT_EQ(c.appName, kCaption);
  EXPECT_EQ(c.appVersion, w.ui()->userText2->text().toStdString());
  EXPECT_EQ(c.appVersion, "QP 1.26");
  EXPECT_EQ(c.registeredName, "");
  EXPECT_EQ(c.registeredCompany, "");
  EXPECT_EQ(c.defaultEmailTo, HALVBSL_SUPPORT_EMAIL);
  EXPECT_EQ(c.attachFile1, LogPath());
  EXPECT_EQ(c.attachFile2, "");
  EXPECT_EQ(c.attachFile3, "");
  // The initial folder is the program folder with a trailing slash.
  EXPECT_EQ(c.initialDir, dir.filePath("bin").toStdString() + "/");
  EXPECT_TRUE(form->isVisible());

  // Cut to its tail, starting at a line.
  const std::string after = testsupport::ReadFile(LogPath());
  // The tail must keep most of the limit: more than 30000 bytes and at most 32768.
  EXPECT_LE(after.size(), 32768u);
  EXPECT_GT(after.size(), 30000u);
  ASSERT_EQ(before.compare(before.size() - after.size(), after.size(), after), 0);
  // The byte before the kept tail must be a newline, so the tail starts on a line. For example, if
  // the old log had 100040 bytes and 32000 remain, before[68039] must be '\n'.
  EXPECT_EQ(before[before.size() - after.size() - 1], '\n');

  Ui::TfrmWeb& f = form->Form();
  f.edName->setText("Jane Doe");
  f.edEmail->setText("jane@lakes.example");
  // The third feedback type. Part 1 of the post shows it as the subject "... Bug Report".
  f.cbFeedbackType->setCurrentIndex(2);
  f.btnSend->click();
  // Exactly one dialog, and it is the success message.
  EXPECT_EQ(form->Captions(), std::vector<std::string>{"Feedback Successfully Sent"});

  // The post is the server's last request. The home page was fetched before it.
  Request post = server.Requests().back();
  auto parts = webtest::ReadMultipart(post.body, post.Header("Content-Type").substr(30));
  ASSERT_EQ(parts.size(), 14u);
  EXPECT_EQ(parts[0].content, HALVBSL_SUPPORT_EMAIL);
  EXPECT_EQ(parts[1].content, std::string(kCaption) + " Bug Report");
  EXPECT_EQ(parts[9].content, std::string(kCaption) + " version QP 1.26");
  // The file part's field name is the caption plus ".errors.txt", and its filename is the log
  // path.
  EXPECT_EQ(parts[13].headers[0], "Content-Disposition: form-data; name=\"" +
                                      std::string(kCaption) + ".errors.txt\"; filename=\"" +
                                      LogPath() + "\"");
  // The attachment is the cut log as it lies on disk, not the long log from before.
  EXPECT_EQ(parts[13].content, after);
  EXPECT_NE(parts[13].content.find(kMaskedCredential), std::string::npos);
  EXPECT_EQ(parts[13].content.find(HALVBSL_ACCESS_CODE), std::string::npos);
}

// Even when the host cannot be reached, the trigger still cuts the log before it reports the
// connection error and leaves the form hidden.
TEST_F(FeedbackHooks, TheLogIsCutAlsoWhenTheFormCannotOpen) {
  app::TfrmMain& w = OpenWith(Nobody());
  {
    std::ofstream log(LogPath(), std::ios::binary | std::ios::trunc);
    for (int i = 0; log.tellp() < 100000; ++i) log << "line " << i << "\n";
  }
  w.ui()->SendFeedbacktoHalvorn1->trigger();
  EXPECT_LE(testsupport::ReadFile(LogPath()).size(), 32768u);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Captions(), std::vector<std::string>{"Internet Access Error"});
}

// With no log file, the hook first writes exactly one line saying the error file is empty, then
// opens the form.
TEST_F(FeedbackHooks, AMissingLogGetsOneLineFirst) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "home"); });
  app::TfrmMain& w = OpenWith(server.Host());
  std::remove(LogPath().c_str());
  w.ui()->SendFeedbacktoHalvorn1->trigger();
  const std::string log = testsupport::ReadFile(LogPath());
  EXPECT_NE(log.find(std::string(" - ") + kCaption +
                     ": Launching web feedback with an empty error file."),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_TRUE(form->isVisible());
}

// The timer's check reports a failure to nobody and stops its own timer. The menu's check against
// the same unreachable host shows an error dialog.
TEST_F(FeedbackHooks, TheStartUpCheckIsQuietTheMenuCheckTellsEverything) {
  app::TfrmMain& w = OpenWith(Nobody());
  EXPECT_EQ(w.tWebCheck->interval(), 500);
  w.tWebCheck->start();
  w.tWebCheckTimer();
  EXPECT_FALSE(w.tWebCheck->isActive());  // runs once
  EXPECT_TRUE(form->dialogs.empty());

  w.ui()->CheckforUpdates1->trigger();
  ASSERT_EQ(form->Captions(), std::vector<std::string>{"Version Check Error"});
  // rfind with position 0 tests whether the text starts with the connection-error sentence.
  EXPECT_EQ(form->dialogs[0].text.rfind("Error connecting to Halvorn's version check service.", 0),
            0u);
}

// The quiet timer check still offers a newer version. With answerYes, the offered link goes
// through the window's URL opener.
TEST_F(FeedbackHooks, ANewerVersionIsOfferedAlsoQuietlyAndOpenedThroughTheWindow) {
  LoopbackServer server([](const Request& r) {
    if (r.Path() != kFinderPath) return Reply(404, "Not Found", "");
    // The tests run under a German locale: the version is written with its decimal comma.
    return Reply(200, "OK", "1,30\nhttp://h.example/qt7pro.html\r\n");
  });
  app::TfrmMain& w = OpenWith(server.Host());
  // The yes is set before the check, since the offer is answered while the check runs.
  form->answerYes = true;
  w.tWebCheckTimer();
  ASSERT_EQ(form->Captions(), std::vector<std::string>{"New Version Available"});
  EXPECT_NE(form->dialogs[0].text.find("newer version of QT7 Pro Firmware Updater\navailable at "
                                       "http://h.example/qt7pro.html\n"),
            std::string::npos)
      << form->dialogs[0].text;
  EXPECT_EQ(urls.opened, std::vector<std::string>{"http://h.example/qt7pro.html"});
  // The first request is the finder page, fetched as a plain GET over HTTP/1.1.
  EXPECT_EQ(server.Requests().at(0).requestLine, std::string("GET ") + kFinderPath + " HTTP/1.1");
}

// The check compares the state's current version and display name, here those of another
// instrument. A zero version skips the check with no request and no dialog.
TEST_F(FeedbackHooks, TheCheckComparesTheCurrentFirmwareAndAlwaysAsksForTheBuildsPage) {
  LoopbackServer server([](const Request& r) {
    if (r.Path() != kFinderPath) return Reply(404, "Not Found", "");
    return Reply(200, "OK", "150 http://h.example/lm60.exe");
  });
  app::TfrmMain& w = OpenWith(server.Host());
  // As after opening a firmware file of another instrument.
  w.state().gUpdaterVersion = 150;
  w.state().gDisplayName = "Lumetra LM-60";
  w.ui()->CheckforUpdates1->trigger();
  ASSERT_EQ(form->Captions(), std::vector<std::string>{"Version Finder"});
  EXPECT_EQ(form->dialogs[0].text,
            "You are using the latest version of Lumetra LM-60 Firmware Updater.");

  // A firmware file without a version: nothing at all.
  w.state().gUpdaterVersion = 0;
  form->dialogs.clear();
  w.ui()->CheckforUpdates1->trigger();
  EXPECT_TRUE(form->dialogs.empty());
  // Still one request: the zero-version check never reached the server.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
