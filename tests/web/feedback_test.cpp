// The feedback POST against the loopback server, part by part, and the checks of the entries.
#include "web/feedback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/codes.h"
#include "base/text_scan.h"
#include "tests/web/loopback_server.h"
#include "tests/web/multipart_reader.h"
#include "tests/web/recording_ui.h"
#include "web/multipart.h"
#include "web/os_description.h"

namespace {

namespace fs = std::filesystem;
using webtest::LoopbackServer;
using webtest::Reply;
using webtest::Request;
using webtest::Response;

// Builds the only header line a plain field part carries, so expected parts can be compared header
// by header; file parts add "; filename=" to it.
std::string Disposition(const std::string& name) {
  return "Content-Disposition: form-data; name=\"" + name + "\"";
}

// Writes in binary mode, so CR LF and zero bytes land on disk exactly as given, and the posted
// part can be compared with the same string.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own directory, a feedback context whose first attachment path points into it,
// and sample entries. A RecordingUi collects dialogs instead of showing them, and Send posts
// through a fresh client to the given server.
class FeedbackPost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name holds the process id and the test name, so runs side by side and other
    // tests of the same run do not share or remove each other's files.
    dir_ = fs::temp_directory_path() /
           ("halv_feedback_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The first attachment is only a path at this point; only the tests that want an error-log
    // part write that file. The last entry is the test directory with a trailing separator.
    source_.context = {"QT7 Pro Firmware Updater",
                       "QP 1.26",
                       "",
                       "",
                       "support@halvorn.example",
                       Path("QT7 Pro Firmware Updater.errors.txt"),
                       "",
                       "",
                       dir_.string() + "/"};
    source_.programPath = "/opt/halv/halvbsl";
    source_.computerInformation = "Linux Test (Version 6.1 build 0)";
    entries_.name = "Jane Doe";
    entries_.company = "Lakes Survey";
    entries_.email = "jane@lakes.example";
    entries_.telephone = "+1 555 0100";
    // The CR LF inside the description must reach the Feedback part unchanged, as the first test
    // checks.
    entries_.description = "Line one\r\nLine two";
    // These indexes are seen through the expected fields: respondVia 3 gives "Telephone (mid day
    // is best)", feedbackType 2 ends the subject with "Bug Report", and type 3 elsewhere gives
    // "Other Feedback".
    entries_.respondVia = 3;
    entries_.feedbackType = 2;
  }
  // remove_all also takes away every file a test wrote there, the error log included.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Each call gets a new client with the options {2000, 2}. The tests show 1 for a send that went
  // through, 0 when a user file stopped it, and halv::kFeedbackNotSent when the post failed, with
  // any reason left in lastError_.
  int Send(LoopbackServer& server) {
    web::HttpClient http(server.Host(), {2000, 2});
    return web::SendFeedback(http, ui_, source_, entries_, &lastError_);
  }

  fs::path dir_;
  web::FeedbackSource source_;
  web::FeedbackEntries entries_;
  webtest::RecordingUi ui_;
  std::string lastError_;
};

// A successful send needs this reply: its body holds the exact confirmation text the sender looks
// for.
Response Confirm(const Request&) {
  return Reply(200, "OK", "<html><body><p>Script Completed</p></body></html>");
}

TEST_F(FeedbackPost, CarriesTheThirteenFieldsThenTheFilesPartByPart) {
  std::string log = "2026-12-15 10:00:00 first line\r\nsecond line\r\n";
  // The error-log part appears only because this file exists on disk.
  WriteFile(source_.context.attachFile1, log);
  source_.context.attachFile3 = Path("missing.txt");  // left out without a word
  std::string bytes;
  // Because 7 is odd, i*7%256 runs through all 256 byte values, NUL, CR and LF among them. The
  // appended dashed line resembles a delimiter, which checks that the file part passes byte for
  // byte.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 256);
  bytes += "\r\n--------\r\n";
  entries_.userFile = Path("capture.bin");
  WriteFile(entries_.userFile, bytes);

  LoopbackServer server(Confirm);
  EXPECT_EQ(Send(server), 1);
  // A successful send shows no dialog and leaves the error text empty.
  EXPECT_TRUE(ui_.dialogs.empty());
  EXPECT_EQ(lastError_, "");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const Request& r = requests[0];
  EXPECT_EQ(r.requestLine, "POST /php-bin/app_feedback.php HTTP/1.0");
  std::smatch m;
  std::string contentType = r.Header("Content-Type");
  // The boundary is eight dashes and fifteen digits; m[1] holds it without the "--" that each
  // delimiter line in the body adds.
  ASSERT_TRUE(
      std::regex_match(contentType, m, std::regex("multipart/form-data; boundary=(-{8}[0-9]{15})")))
      << contentType;
  auto parts = webtest::ReadMultipart(r.body, m[1]);

  // These are the thirteen text fields in the order they must appear. The subject joins the
  // program name with the feedback type's text, and the version field joins the program name,
  // "version" and the version.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"EmailTo", "support@halvorn.example"},
      {"EmailSubject", "QT7 Pro Firmware Updater Bug Report"},
      {"Name", "Jane Doe"},
      {"Company Name", "Lakes Survey"},
      {"Email", "jane@lakes.example"},
      {"Telephone", "+1 555 0100"},
      {"Respond Via", "Telephone (mid day is best)"},
      {"Registered Name", ""},
      {"Registered Company", ""},
      {"Software Version", "QT7 Pro Firmware Updater version QP 1.26"},
      {"Installation Path", "/opt/halv/halvbsl"},
      {"Computer Information", "Linux Test (Version 6.1 build 0)"},
      {"Feedback", "Line one\r\nLine two"},
  };
  // Two file parts follow the fields, the error log and then the user file; the missing third
  // attachment adds none.
  ASSERT_EQ(parts.size(), fields.size() + 2);
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(parts[i].headers, std::vector<std::string>{Disposition(fields[i].first)});
    EXPECT_EQ(parts[i].content, fields[i].second) << fields[i].first;
  }
  const webtest::BodyPart& logPart = parts[fields.size()];
  // The field name of a file part is the file's base name and its filename the full path; the
  // error log goes as text/plain.
  EXPECT_EQ(logPart.headers, (std::vector<std::string>{
                                 Disposition("QT7 Pro Firmware Updater.errors.txt") +
                                     "; filename=\"" + source_.context.attachFile1 + "\"",
                                 "Content-Type: text/plain", "Content-Transfer-Encoding: binary"}));
  EXPECT_EQ(logPart.content, log);
  const webtest::BodyPart& filePart = parts[fields.size() + 1];
  // The user's file goes as application/octet-stream, whatever its name.
  EXPECT_EQ(filePart.headers,
            (std::vector<std::string>{
                Disposition("capture.bin") + "; filename=\"" + entries_.userFile + "\"",
                "Content-Type: application/octet-stream", "Content-Transfer-Encoding: binary"}));
  EXPECT_EQ(filePart.content, bytes);
}

TEST_F(FeedbackPost, TheRepresentativeAddressReplacesTheDefault) {
  entries_.emailTo = "rep@dealer.example";
  entries_.feedbackType = 3;
  LoopbackServer server(Confirm);
  EXPECT_EQ(Send(server), 1);
  auto r = server.Requests().at(0);
  // substr(30) drops "multipart/form-data; boundary=", 20 plus 10 characters, and leaves only the
  // boundary.
  std::string boundary = r.Header("Content-Type").substr(30);
  auto parts = webtest::ReadMultipart(r.body, boundary);
  ASSERT_GE(parts.size(), 2u);
  // The first part is EmailTo, so a non-empty emailTo entry is posted in place of the context's
  // support address.
  EXPECT_EQ(parts[0].content, "rep@dealer.example");
  EXPECT_EQ(parts[1].content, "QT7 Pro Firmware Updater Other Feedback");
  // No error log on disk: the feedback goes without it.
  EXPECT_EQ(parts.size(), 13u);
}

// The reply counts as confirmed only when its status is 200 and it holds the confirmation text
// with the same case; the HTML around it does not matter. Anything else gives
// halv::kFeedbackNotSent.
TEST_F(FeedbackPost, TheReplyIsJudgedByTheExactConfirmation) {
  struct Row {
    const char* what;
    Response response;
    int result;
    const char* error;  // nullptr: the error text stays empty
  } rows[] = {
      {"inside HTML", Reply(200, "OK", "<html><p>Script Completed</p></html>"), 1, nullptr},
      {"lower case", Reply(200, "OK", "<p>script completed</p>"), halv::kFeedbackNotSent, nullptr},
      {"error status", Reply(500, "Internal Server Error", "Script Completed"),
       halv::kFeedbackNotSent, "HTTP/1.1 500 Internal Server Error"},
      {"closed mid-reply",
       {"HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\nScript Completed"},
       halv::kFeedbackNotSent,
       ""},
  };
  for (const Row& row : rows) {
    LoopbackServer server([&](const Request&) { return row.response; });
    lastError_.clear();
    EXPECT_EQ(Send(server), row.result) << row.what;
    // The "closed mid-reply" row announces a Content-Length of 200 but sends far fewer bytes. Its
    // error is "", and find("") always matches at 0, so for that row only the non-empty check has
    // force.
    if (row.error == nullptr) {
      EXPECT_EQ(lastError_, "") << row.what;
    } else {
      EXPECT_NE(lastError_, "") << row.what;
      EXPECT_NE(lastError_.find(row.error), std::string::npos) << row.what << ": " << lastError_;
    }
    EXPECT_TRUE(ui_.dialogs.empty()) << row.what;  // the form tells the user
  }
}

TEST_F(FeedbackPost, AUserFileThatCannotBeReadStopsTheSendBeforeAnyRequest) {
  std::string locked = Path("report.xlsx");
  WriteFile(locked, "data");
  // The exclusive flock held by this descriptor lasts for the whole loop; it is what the second
  // row expects to be reported as a file in use. It is released only by close at the end.
  int holder = open(locked.c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  // A directory at the user-file path gives the third row, where the system's own message follows
  // "Error:".
  fs::create_directories(Path("folder"));
  struct Row {
    std::string file;
    const char* says;
  } rows[] = {
      {Path("deleted.txt"),
       "\nThe file is empty or can't be found on the system."
       "\n\nPlease check your file name and try again."},
      {locked,
       "\nThe file is open and in use with another application."
       "\n\nPlease close the file and try again."},
      {Path("folder"), "\n\nPlease try again.\n\nError: Is a directory"},
  };
  LoopbackServer server(Confirm);
  for (const Row& row : rows) {
    // Clearing the dialogs for each row makes every row produce exactly one dialog of its own.
    ui_.dialogs.clear();
    entries_.userFile = row.file;
    EXPECT_EQ(Send(server), 0) << row.file;
    ASSERT_EQ(ui_.dialogs.size(), 1u) << row.file;
    EXPECT_EQ(ui_.dialogs[0].caption, "Error Reading File");
    EXPECT_EQ(ui_.dialogs[0].kind, web::DialogKind::kError);
    // The message names the base name in quotes, followed by ". " and the row's reason. The
    // directory row's reason starts with a blank line because it has no first reason line.
    EXPECT_EQ(ui_.dialogs[0].text,
              "Error sending the file \"" + web::BaseName(row.file) + "\". " + row.says);
  }
  // HeadsSeen also counts requests whose body never came, so 0 shows that no row let any request
  // reach the server.
  EXPECT_EQ(server.HeadsSeen(), 0);
  close(holder);
}

TEST_F(FeedbackPost, QuotesAndLineBreaksInAFileNameCannotAddHeaders) {
  // The file name holds a quote and a CR LF followed by text shaped like a header line.
  entries_.userFile = Path("a\"b\r\nX-Injected: 1.txt");
  WriteFile(entries_.userFile, "content");
  LoopbackServer server(Confirm);
  EXPECT_EQ(Send(server), 1);
  auto r = server.Requests().at(0);
  auto parts = webtest::ReadMultipart(r.body, r.Header("Content-Type").substr(30));
  // Fourteen parts are expected: the thirteen fields and the user file. No error log exists in
  // this test.
  ASSERT_EQ(parts.size(), 14u);
  EXPECT_EQ(parts[13].headers.size(), 3u);
  // In both the field name and the filename the quote becomes %22 and CR LF becomes %0D%0A, so the
  // part keeps exactly three header lines. The directory part of the path stays as it was.
  EXPECT_EQ(parts[13].headers[0], Disposition("a%22b%0D%0AX-Injected: 1.txt") + "; filename=\"" +
                                      Path("a%22b%0D%0AX-Injected: 1.txt") + "\"");
  EXPECT_EQ(parts[13].content, "content");
}

TEST(MultipartBody, BoundaryFromTheLocalTimeAndNeverInsideAPart) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 13;
  t.tm_min = 4;
  t.tm_sec = 5;
  // The expected delimiter is ten dashes, then the fields of t as two-digit numbers, 01 02 26 13
  // 04 05, and then the 6 as three digits, 006.
  web::MultipartBody plain(t, 6);
  plain.AddField("a", "b");
  // Each field's content is followed by CR LF, and the body ends with the closing delimiter, its
  // trailing "--" and CR LF.
  EXPECT_EQ(plain.Finish(), "----------010226130405006\r\n" + Disposition("a") +
                                "\r\n\r\nb\r\n"
                                "----------010226130405006--\r\n");

  web::MultipartBody clash(t, 6);
  // The content carries the exact closing delimiter of the first body, so that boundary cannot be
  // kept here.
  clash.AddField("a", "x\r\n----------010226130405006--\r\ny");
  std::string body = clash.Finish();
  // Boundary() is the value without the leading "--" of the delimiter lines. It must differ from
  // the clashing one, so the reader finds a single part with its content intact.
  EXPECT_NE(clash.Boundary(), "--------010226130405006");
  auto parts = webtest::ReadMultipart(body, clash.Boundary());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].content, "x\r\n----------010226130405006--\r\ny");
}

TEST(OsDescription, NamesEveryPlatformRow) {
  struct Row {
    web::OsVersion v;
    const char* text;
  } rows[] = {
      {{1, 4, 0, 950, ""}, "Windows 95  (Version 4.0 build 950)"},
      {{1, 4, 10, 0x040A08AE, " A "}, "Windows 98  A  (Version 4.10 build 2222)"},
      {{1, 4, 90, 3000, ""}, "Windows ME  (Version 4.90 build 3000)"},
      {{1, 4, 20, 1, ""}, " (Version 4.20 build 1)"},
      {{1, 5, 0, 1, ""}, "Unknown Win32  (Version 5.0 build 1)"},
      {{2, 4, 0, 1381, "Service Pack 6"}, "Windows NT 4.0 Service Pack 6 (Version 4.0 build 1381)"},
      {{2, 5, 0, 2195, ""}, "Windows 2000  (Version 5.0 build 2195)"},
      {{2, 5, 1, 2600, "Service Pack 3"}, "Windows XP Service Pack 3 (Version 5.1 build 2600)"},
      {{2, 5, 2, 3790, ""}, "Windows Server 2003  (Version 5.2 build 3790)"},
      {{2, 5, 3, 1, ""}, " (Version 5.3 build 1)"},
      {{2, 6, 1, 7601, "Service Pack 1"}, "Windows Vista Service Pack 1 (Version 6.1 build 7601)"},
      {{2, 10, 0, 19045, ""}, "Unknown WinNT  (Version 10.0 build 19045)"},
      {{3, 1, 0, 5, ""}, "Unknown Windows Platform  (Version 1.0 build 5)"},
      {{web::kPlatformLinux, 6, 1, 0, "Debian GNU/Linux 12 (bookworm)"},
       "Linux Debian GNU/Linux 12 (bookworm) (Version 6.1 build 0)"},
  };
  // Each row gives platform, major, minor, build and an extra text. The output is name, space,
  // extra, space, then the version in brackets, so an empty extra gives two spaces and an
  // unmatched minor an empty name. The 0x040A08AE row shows that only the low 16 bits of the build
  // are printed, since 0x08AE is 2222.
  for (const Row& row : rows) EXPECT_EQ(web::DescribeWindowsVersion(row.v), row.text);

  // On the machine running the tests the description must begin with "Linux " and hold no control
  // characters, whatever the distribution reports.
  std::string running = web::DescribeWindowsVersion(web::RunningOsVersion());
  EXPECT_EQ(running.rfind("Linux ", 0), 0u) << running;
  EXPECT_FALSE(text::HasControl(running.c_str())) << running;
}

TEST(ValidateSend, TheFirstFailedCheckIsTheOneTold) {
  const std::string contact = std::string("Please enter your phone number or email address so ") +
                              "Halvorn can respond to your feedback.";
  const std::string rep = std::string("The email address you entered for your Halvorn\n") +
                          "Representative isn't complete.\n\n" +
                          "Please enter a complete email address including\n" +
                          "the '@' symbol and domain name.";
  const std::string bad = std::string("The email address you entered doesn't seem to be correct.") +
                          "\n\nPlease enter a complete email address including\n" +
                          "the '@' symbol and domain name.";
  const std::string space = "\n\nPlease remove any space characters in the email address.";
  using F = web::EntryField;
  struct Row {
    const char* name;
    const char* email;
    const char* phone;
    const char* emailTo;
    int respondVia;
    std::string text;  // empty: Send goes ahead
    F focus;
  } rows[] = {
      {"", "no at", "", "bad", 1, "Please enter your name in the name field", F::kName},
      {"Jo", "", "", "", 0, "", F::kName},
      {"Jo", "", "", "", 1, contact, F::kTelephone},
      {"Jo", "", "", "", -1, contact, F::kTelephone},
      {"Jo", "", "555", "", 1, "", F::kName},
      {"Jo", "bad mail", "", "dealer", 1, rep, F::kEmailTo},
      {"Jo", "jo @x.example", "", "", 1, bad + space, F::kEmail},
      {"Jo", "jo.x.example", "", "", 1, bad, F::kEmail},
      {"Jo", "jo@x", "", "@", 1, "", F::kName},
  };
  // The first row fails every check, yet only the name is told, so the name is checked first. The
  // representative's address is told before the user's own. respondVia 0 needs no contact, while 1
  // and -1 need a phone or an email. "jo@x" together with "@" passes these checks.
  for (const Row& row : rows) {
    web::FeedbackEntries e;
    e.name = row.name;
    e.email = row.email;
    e.telephone = row.phone;
    e.emailTo = row.emailTo;
    e.respondVia = row.respondVia;
    auto refusal = web::ValidateSend(e);
    if (row.text.empty()) {
      EXPECT_FALSE(refusal.has_value()) << row.name << "/" << row.email;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << row.text;
    EXPECT_EQ(refusal->text, row.text);
    // The caption follows from the focus: a missing name or contact is "Missing Information", and
    // either address field is "Bad Email Address".
    EXPECT_EQ(refusal->caption, row.focus == F::kName || row.focus == F::kTelephone
                                    ? "Missing Information"
                                    : "Bad Email Address");
    EXPECT_EQ(refusal->focus, row.focus);
  }
}

TEST(FileTooBigMessage, GivesTheSizeInMegabytesWithOneDecimal) {
  struct Row {
    int64_t size;
    const char* mb;
  } rows[] = {{8388609, "8.0"}, {8650752, "8.3"}, {8703180, "8.3"}, {104857600, "100.0"}};
  for (const Row& row : rows) {
    EXPECT_EQ(web::FileTooBigMessage("big.dat", row.size),
              std::string("The file \"big.dat\" is too big.\n\n") +
                  "The maximun file size you can send with your feedback\n" +
                  "is 8 megabytes (this file is " + row.mb + " MB)." +
                  "\n\nPlease choose a different file to send.");
  }
}

TEST(ConnectionErrorMessage, NamesTheWebSiteAndTheFailure) {
  EXPECT_EQ(web::ConnectionErrorMessage("www.h.example", ""),
            std::string("Error connecting to Halvorn's customer feedback internet service.\n\n") +
                "This feature requires your computer to be connected to the internet\n" +
                "and be able to contact Halvorn's Web Site (www.h.example)." +
                "\n\nPlease make a connection to the internet and try again.");
  // A failure text is appended after a blank line as "Error: " plus the text. With an empty
  // failure the message ends at "try again.".
  EXPECT_EQ(web::ConnectionErrorMessage("w", "refused")
                .substr(web::ConnectionErrorMessage("w", "").size()),
            "\n\nError: refused");
}

}  // namespace
