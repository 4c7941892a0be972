// The feedback window under the offscreen platform: its fields, checks, remembered contact
// details, attachment picker, progress bar and outcome dialogs, sending to the loopback server.
#include "web/form/feedback_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/box_lines.h"
#include "tests/web/loopback_server.h"
#include "tests/web/multipart_reader.h"
#include "tests/web/recording_form.h"
#include "ui_feedback.h"

namespace {

namespace fs = std::filesystem;
using webtest::LoopbackServer;
using webtest::RecordingForm;
using webtest::Reply;
using webtest::Request;

// One application object for the window tests, made on first use and destroyed after the last
// test, so that nothing Qt holds is left at exit.
QApplication* gApp = nullptr;

// Builds the application once and hands the same one to every later caller. argc and argv are
// static because QApplication keeps references to them for its whole life. The platform is chosen
// before the application exists, and only when QT_QPA_PLATFORM is unset, so a platform the caller
// picked still wins.
QApplication* App() {
  static int argc = 1;
  static char name[] = "halv_web_tests";
  static char* argv[] = {name, nullptr};
  if (!gApp) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    gApp = new QApplication(argc, argv);
  }
  return gApp;
}

// A global test environment whose TearDown runs once, after the last test, and deletes the shared
// application.
class QtApplicationEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    delete gApp;
    gApp = nullptr;
  }
};
// Registering at static initialisation hooks the teardown in before main runs the tests; gtest
// takes ownership of the environment object.
const auto* const kQtApplicationEnd = ::testing::AddGlobalTestEnvironment(new QtApplicationEnd);

// Each test gets a fresh temporary directory named by process id and test name, so parallel runs
// and separate tests never share files or saved settings.
class FeedbackForm : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = fs::temp_directory_path() /
           ("halv_form_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "config");
    // Sends user-scope native settings into the test's own config folder before any QSettings is
    // made, so the contact details the form saves are removed with the directory.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((dir_ / "config").string()));
  }
  // Removing the directory also drops the saved contact details, so the next test starts with
  // none.
  void TearDown() override { fs::remove_all(dir_); }

  // Tests that need other time limits pass their own HttpTimeouts; the rest use the default shown
  // here.
  std::unique_ptr<RecordingForm> MakeForm(const std::string& host,
                                          web::HttpTimeouts t = {2000, 2}) {
    auto form = std::make_unique<RecordingForm>(nullptr, host, t);
    // The registered name and company are empty, so the fields are filled from saved settings (see
    // the refill test). The error log points at errors.txt, which no test creates, so no log part
    // is sent. The last argument is the folder the picker starts in, checked in the attachment
    // test.
    form->SetFeedbackContext("QT7 Pro Firmware Updater", "QP 1.26", "", "",
                             "support@halvorn.example", Path("errors.txt"), "", "",
                             (dir_.string() + "/"));
    return form;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Makes a file of an exact byte count: the temporary ofstream creates it empty and closes at the
  // end of its statement, then resize_file pads it with zero bytes.
  std::string MakeFile(const std::string& name, size_t size) {
    std::string p = Path(name);
    std::ofstream(p, std::ios::binary);
    fs::resize_file(p, size);
    return p;
  }
  // Opens the same store the form writes to, through its organisation and application constants,
  // so tests can preset or read the saved contact details and find their file.
  static std::unique_ptr<QSettings> Contact() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       TfrmWeb::kSettingsOrganisation,
                                       TfrmWeb::kSettingsApplication);
  }
  // Fills the fields a Send needs and shows the form as CheckConnectionAndShow would.
  static void FillIn(RecordingForm& f) {
    // Shows first because showing refills the contact fields and clears the description. Filling
    // afterwards keeps these values for the send.
    f.show();
    Ui::TfrmWeb& ui = f.Form();
    ui.edName->setText("Jane Doe");
    ui.edCompany->setText("Lakes Survey");
    ui.edEmail->setText("jane@lakes.example");
    ui.edTelephone->setText("555 0100");
    ui.reDescription->setPlainText("It stops\nat 40 %");
  }

  fs::path dir_;
};

TEST_F(FeedbackForm, WindowFieldsListsTooltipsAndTabOrder) {
  auto f = MakeForm("127.0.0.1:1");
  Ui::TfrmWeb& ui = f->Form();
  EXPECT_EQ(f->windowTitle(), "Send Feedback to Halvorn");
  EXPECT_EQ(f->size(), QSize(383, 492));
  EXPECT_EQ(f->minimumSize(), f->maximumSize());
  EXPECT_FALSE(f->isModal());
  EXPECT_TRUE(ui.btnSend->isDefault());
  EXPECT_TRUE(ui.edSendFile->isReadOnly());
  EXPECT_FALSE(ui.cbFeedbackType->isEditable());
  EXPECT_FALSE(ui.cbRespondVia->isEditable());

  auto items = [](QComboBox* c) {
    QStringList l;
    for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
    return l;
  };
  EXPECT_EQ(items(ui.cbFeedbackType),
            (QStringList{"General Feedback", "Feature Suggestion", "Bug Report", "Other"}));
  EXPECT_EQ(items(ui.cbRespondVia),
            (QStringList{"No response necessary", "Email", "Telephone (morning is best)",
                         "Telephone (mid day is best)", "Telephone (afternoon is best)"}));

  const std::vector<std::pair<QWidget*, const char*>> tips = {
      {ui.btnSend, "Click to send this information to Halvorn"},
      {ui.edName, "Please enter your first and last name"},
      {ui.edCompany, "Please enter the name of your company"},
      {ui.edEmail, "Please enter your email address"},
      {ui.edTelephone, "Please enter your phone number including area and country codes"},
      {ui.cbRespondVia, "How can Halvorn contact you?"},
      {ui.reDescription, "Please enter your comments here"},
      {ui.cbFeedbackType, "What type of feedback do you want to send to Halvorn?"},
      {ui.edSendFile, "Click the browse button to pick the file you want to send."},
      {ui.btnSendFile, "Click this button to find the file you want to send."},
  };
  for (const auto& [w, tip] : tips) EXPECT_EQ(w->toolTip(), tip) << w->objectName().toStdString();
  EXPECT_TRUE(
      ui.edEmailTo->toolTip().startsWith("Enter your representative's email address here ("));

  // Every label must use plain text, so no text set on a label is read as markup.
  for (QLabel* label : f->findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  }

  // The order Tab walks, from the name field round to it again.
  std::vector<QWidget*> order;
  // Walks the focus chain from the name field until it comes back round, keeping only widgets that
  // accept Tab focus. btnSendFile is missing from the expected list, so the test requires that it
  // take no Tab focus.
  QWidget* w = ui.edName;
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != ui.edName);
  EXPECT_EQ(order, (std::vector<QWidget*>{ui.edName, ui.edCompany, ui.edEmail, ui.edTelephone,
                                          ui.cbFeedbackType, ui.cbRespondVia, ui.reDescription,
                                          ui.btnSend, ui.edSendFile, ui.edEmailTo}));
}

// The form's messages keep each of their lines whole on the screen (QMessageBox alone wraps them
// at half the screen).
TEST_F(FeedbackForm, MessagesShowEachLineWhole) {
  // Uses TfrmWeb itself rather than the recording form, so AskUser puts up a real message box that
  // BoxLines can measure.
  TfrmWeb form(nullptr, "127.0.0.1:1");
  form.show();
  web::FeedbackEntries badRep;
  badRep.name = "Jo";
  badRep.email = "jo@x";
  badRep.emailTo = "dealer";
  // badRep is refused for its representative address "dealer", which has no @. badMail is refused
  // for the space in "jo @x". The -> below relies on both checks returning a refusal.
  web::FeedbackEntries badMail = badRep;
  badMail.emailTo = "";
  badMail.email = "jo @x";
  const std::vector<std::string> texts = {
      web::ValidateSend(badRep)->text,
      web::ValidateSend(badMail)->text,
      web::FileTooBigMessage("a-rather-long-capture-of-the-instrument-log.dat", 9000000),
      web::ConnectionErrorMessage("www.halvorn.example", "Couldn't connect to server"),
      "There was an error trying to send your General Feedback to Halvorn.\n\nPlease try again."
      "\n\nError: Failed to connect to software.halvorn.example port 80: Connection refused",
  };
  for (const std::string& text : texts) {
    testsupport::BoxLines lines;
    testsupport::MeasureNextBox(&lines);
    // Each text is shown in turn. The box must appear, keep every line unwrapped and fit on the
    // screen.
    form.AskUser(text, "Caption", web::DialogKind::kWarning, web::Buttons::kOk);
    ASSERT_TRUE(lines.seen);
    EXPECT_TRUE(lines.wrapped.empty()) << lines.wrapped.size() << " lines wrapped in "
                                       << lines.labelWidth << " px: " << text;
    EXPECT_TRUE(lines.withinScreen);
  }
}

TEST_F(FeedbackForm, ShowingRefillsFromTheSettingsAndResetsTheRest) {
  {
    auto s = Contact();
    s->setValue("Name", "Saved Name");
    s->setValue("Company", "Saved Co");
    s->setValue("Phone", "123");
    s->setValue("Email", QStringList{"not", "text"});  // unreadable as text: counts as absent
    s->setValue("EmailTo", "rep@dealer.example");
  }
  auto f = MakeForm("127.0.0.1:1");
  Ui::TfrmWeb& ui = f->Form();
  // Non-default picks made before showing. The checks below show that showing resets them to Email
  // and General Feedback.
  ui.cbFeedbackType->setCurrentIndex(2);
  ui.cbRespondVia->setCurrentIndex(4);
  f->show();
  EXPECT_EQ(ui.edName->text(), "Saved Name");
  EXPECT_EQ(ui.edCompany->text(), "Saved Co");
  EXPECT_EQ(ui.edTelephone->text(), "123");
  EXPECT_EQ(ui.edEmail->text(), "");
  EXPECT_EQ(ui.edEmailTo->text(), "rep@dealer.example");
  EXPECT_EQ(ui.cbRespondVia->currentIndex(), 1);
  EXPECT_EQ(ui.cbFeedbackType->currentIndex(), 0);
  EXPECT_EQ(ui.lblDescription->text(), "Please describe the feedback below");
  EXPECT_TRUE(ui.pbWeb->isHidden());

  ui.reDescription->setPlainText("typed");
  ui.edName->setText("Typed Name");
  f->close();
  EXPECT_FALSE(f->isVisible());
  // A registered name and company take the place of the saved ones.
  f->SetFeedbackContext("A", "V", "Registered Person", "Registered Co", "s@x", "", "", "", "/");
  f->show();
  EXPECT_EQ(ui.edName->text(), "Registered Person");
  EXPECT_EQ(ui.edCompany->text(), "Registered Co");
  EXPECT_EQ(ui.reDescription->toPlainText(), "");
}

TEST_F(FeedbackForm, TheTypeOfFeedbackNamesItAndSetsThePrompt) {
  auto f = MakeForm("127.0.0.1:1");
  f->show();
  Ui::TfrmWeb& ui = f->Form();
  struct Row {
    int item;
    const char* name;
    const char* prompt;
  } rows[] = {
      {1, "Feature Suggestion", "Please describe the feature suggestion below"},
      {2, "Bug Report", "Please describe the bug or issue below"},
      {3, "Other Feedback", "Please describe the other feedback below"},
      {-1, "General Feedback", "Please describe the feedback below"},
      {0, "General Feedback", "Please describe the feedback below"},
  };
  // Index -1, meaning no selection, gives the same name and prompt as item 0. Item 3, shown as
  // "Other", is named "Other Feedback".
  for (const Row& row : rows) {
    ui.cbFeedbackType->setCurrentIndex(row.item);
    EXPECT_EQ(f->FeedbackTypeNameSelected(), row.name);
    EXPECT_EQ(ui.lblDescription->text(), row.prompt);
  }
  ui.cbRespondVia->setCurrentIndex(-1);
  EXPECT_EQ(f->RespondViaText(), "Unknown RespondVia");
  // A 3000-character description is cut to 2048, so the description field holds at most 2048
  // characters.
  ui.reDescription->setPlainText(QString(3000, 'd'));
  EXPECT_EQ(ui.reDescription->toPlainText().size(), 2048);
}

TEST_F(FeedbackForm, ARefusedSendMovesTheFocusAndSavesAndSendsNothing) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "Script Completed"); });
  auto f = MakeForm(server.Host());
  Ui::TfrmWeb& ui = f->Form();
  struct Row {
    const char* name;
    const char* email;
    const char* phone;
    const char* emailTo;
    int respondVia;
    const char* caption;
    QWidget* focus;
  } rows[] = {
      {"", "bad", "", "bad", 0, "Missing Information", ui.edName},
      {"Jo", "", "", "", 1, "Missing Information", ui.edTelephone},
      {"Jo", "bad mail", "", "dealer", 1, "Bad Email Address", ui.edEmailTo},
      {"Jo", "jo @x", "", "", 1, "Bad Email Address", ui.edEmail},
  };
  // Each row is one refused send, and the order of the checks shows in which error wins. Row one
  // has a bad email and a bad representative address, yet reports the missing name. Row three has
  // a bad email, yet focus goes to the representative field. So the name is checked first, then
  // the representative address, then the sender's address.
  for (const Row& row : rows) {
    f->show();
    f->dialogs.clear();
    ui.edName->setText(row.name);
    ui.edEmail->setText(row.email);
    ui.edTelephone->setText(row.phone);
    ui.edEmailTo->setText(row.emailTo);
    ui.cbRespondVia->setCurrentIndex(row.respondVia);
    ui.btnSend->click();
    ASSERT_EQ(f->Captions(), std::vector<std::string>{row.caption}) << row.name << row.email;
    EXPECT_EQ(f->dialogs[0].kind, web::DialogKind::kWarning);
    EXPECT_EQ(f->focusWidget(), row.focus) << row.caption;
    EXPECT_TRUE(ui.btnSend->isEnabled());
    f->hide();
  }
  // No settings file exists after the four refusals, so contact details are saved only once a send
  // passes the checks. HeadsSeen of 0 shows no request reached the server.
  EXPECT_FALSE(fs::exists(Contact()->fileName().toStdString()));
  EXPECT_EQ(server.HeadsSeen(), 0);
}

TEST_F(FeedbackForm, ASuccessfulSendThanksAfterHidingAndIsRememberedNextTime) {
  LoopbackServer server(
      [](const Request&) { return Reply(200, "OK", "<html><p>Script Completed</p></html>"); });
  auto f = MakeForm(server.Host());
  Ui::TfrmWeb& ui = f->Form();
  FillIn(*f);
  ui.edEmailTo->setText("rep@dealer.example");
  ui.cbFeedbackType->setCurrentIndex(2);
  ui.btnSend->click();

  // visibleAtDialog records that the form was already hidden when the thanks dialog appeared.
  ASSERT_EQ(f->Captions(), std::vector<std::string>{"Feedback Successfully Sent"});
  EXPECT_EQ(f->dialogs[0].text, "Thank you for submitting your Bug Report.");
  EXPECT_EQ(f->dialogs[0].kind, web::DialogKind::kInformation);
  EXPECT_FALSE(f->visibleAtDialog[0]);
  EXPECT_FALSE(f->isVisible());

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // substr(30) drops "multipart/form-data; boundary=" (20 plus 10 characters) and leaves the
  // boundary the reader splits on.
  auto parts =
      webtest::ReadMultipart(requests[0].body, requests[0].Header("Content-Type").substr(30));
  ASSERT_EQ(parts.size(), 13u);  // no error log on disk, no file picked
  EXPECT_EQ(parts[0].content, "rep@dealer.example");
  EXPECT_EQ(parts[1].content, "QT7 Pro Firmware Updater Bug Report");
  EXPECT_EQ(parts[6].content, "Email");
  EXPECT_EQ(parts[10].content, QCoreApplication::applicationFilePath().toStdString());
  // The description's line feed goes out as CR LF.
  EXPECT_EQ(parts[12].content, "It stops\r\nat 40 %");

  std::string file = Contact()->fileName().toStdString();
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The saved settings file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Setting Respond Via to 0 before showing has no effect. Showing restores Email, keeps the saved
  // contact details, resets the type and clears the description and the attachment.
  ui.cbRespondVia->setCurrentIndex(0);
  f->show();
  EXPECT_EQ(ui.edName->text(), "Jane Doe");
  EXPECT_EQ(ui.edCompany->text(), "Lakes Survey");
  EXPECT_EQ(ui.edEmail->text(), "jane@lakes.example");
  EXPECT_EQ(ui.edTelephone->text(), "555 0100");
  EXPECT_EQ(ui.edEmailTo->text(), "rep@dealer.example");
  EXPECT_EQ(ui.cbRespondVia->currentText(), "Email");
  EXPECT_EQ(ui.cbFeedbackType->currentText(), "General Feedback");
  EXPECT_EQ(ui.reDescription->toPlainText(), "");
  EXPECT_EQ(ui.edSendFile->text(), "");
}

TEST_F(FeedbackForm, AFailedSendIsToldWithItsErrorAndKeepsTheEntries) {
  LoopbackServer server(
      [](const Request&) { return Reply(500, "Internal Server Error", "Script Completed"); });
  auto f = MakeForm(server.Host());
  Ui::TfrmWeb& ui = f->Form();
  FillIn(*f);
  ui.cbFeedbackType->setCurrentIndex(1);
  ui.btnSend->click();
  // A 500 status counts as a failure even though the body says Script Completed, and the status
  // line becomes the error detail.
  ASSERT_EQ(f->Captions(), std::vector<std::string>{"Error Sending Feedback"});
  EXPECT_EQ(f->dialogs[0].text,
            "There was an error trying to send your Feature Suggestion to Halvorn.\n\n"
            "Please try again.\n\nError: HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(ui.edName->text(), "Jane Doe");
  EXPECT_EQ(ui.reDescription->toPlainText(), "It stops\nat 40 %");
  // The contact details were kept although the send failed.
  EXPECT_EQ(Contact()->value("Name").toString(), "Jane Doe");
}

TEST_F(FeedbackForm, TheAttachmentPickerTakesUpToEightMegabytes) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "Script Completed"); });
  auto f = MakeForm(server.Host());
  Ui::TfrmWeb& ui = f->Form();
  FillIn(*f);

  // 8388608 bytes is exactly 8 MiB and is accepted without a dialog. The field shows only the base
  // name, while UserFilePath keeps the full path.
  f->nextPick = QString::fromStdString(MakeFile("exact.dat", 8388608));
  ui.btnSendFile->click();
  EXPECT_EQ(ui.edSendFile->text(), "exact.dat");
  EXPECT_EQ(f->UserFilePath(), Path("exact.dat"));
  EXPECT_EQ(f->pickedFrom.back().toStdString(), dir_.string() + "/");
  EXPECT_TRUE(f->dialogs.empty());

  // One byte over the limit is refused with an error dialog. The size is reported to one decimal,
  // so 8388609 bytes reads 8.0 MB.
  f->nextPick = QString::fromStdString(MakeFile("over.dat", 8388609));
  ui.btnSendFile->click();
  EXPECT_EQ(ui.edSendFile->text(), "");
  ASSERT_EQ(f->Captions(), std::vector<std::string>{"File Size Error"});
  EXPECT_EQ(f->dialogs[0].kind, web::DialogKind::kError);
  EXPECT_NE(f->dialogs[0].text.find("(this file is 8.0 MB)"), std::string::npos);

  // A pick, then a cancelled pick: nothing is attached.
  f->nextPick = QString::fromStdString(MakeFile("small.txt", 10));
  ui.btnSendFile->click();
  EXPECT_EQ(ui.edSendFile->text(), "small.txt");
  // An empty pick stands for a cancelled picker and clears the earlier attachment. The 13 parts in
  // the send that follows show that no file part went out.
  f->nextPick.clear();
  ui.btnSendFile->click();
  EXPECT_EQ(ui.edSendFile->text(), "");
  f->dialogs.clear();
  ui.btnSend->click();
  ASSERT_EQ(f->Captions(), std::vector<std::string>{"Feedback Successfully Sent"});
  auto r = server.Requests().at(0);
  EXPECT_EQ(webtest::ReadMultipart(r.body, r.Header("Content-Type").substr(30)).size(), 13u);
}

TEST_F(FeedbackForm, AFileDeletedAfterPickingIsToldOnceAndNothingIsSent) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "Script Completed"); });
  auto f = MakeForm(server.Host());
  Ui::TfrmWeb& ui = f->Form();
  FillIn(*f);
  f->nextPick = QString::fromStdString(MakeFile("notes.txt", 100));
  ui.btnSendFile->click();
  // The file is removed between picking and sending, so the send fails when it looks for the file.
  // It gives one dialog, leaves the form and attachment as they were, re-enables Send and contacts
  // no server.
  fs::remove(Path("notes.txt"));
  ui.btnSend->click();
  ASSERT_EQ(f->Captions(), std::vector<std::string>{"Error Reading File"});
  EXPECT_NE(f->dialogs[0].text.find("can't be found"), std::string::npos);
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(ui.edSendFile->text(), "notes.txt");
  EXPECT_TRUE(ui.btnSend->isEnabled());
  EXPECT_EQ(server.HeadsSeen(), 0);
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
 public:
  int shown = 0;
  // Returns false so the Show event still reaches the progress bar; the filter only counts.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) ++shown;
    return false;
  }
};

TEST_F(FeedbackForm, TheProgressBarShowsForUploadsAboveTwoMegabytes) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "Script Completed"); });
  auto f = MakeForm(server.Host());
  Ui::TfrmWeb& ui = f->Form();
  ShowCounter counter;
  ui.pbWeb->installEventFilter(&counter);
  FillIn(*f);

  // What the body holds beside the file's bytes, from a first send.
  auto send = [&](size_t fileSize) {
    f->show();
    FillIn(*f);
    f->nextPick = QString::fromStdString(MakeFile("upload.bin", fileSize));
    ui.btnSendFile->click();
    counter.shown = 0;
    ui.btnSend->click();
    return server.Requests().back().body.size();
  };
  // Everything in the body except the file's bytes, taken from a 1000-byte send. It stays the same
  // for later sends because the fields and the file name do not change.
  size_t overhead = send(1000) - 1000;
  EXPECT_EQ(counter.shown, 0);
  // A body of exactly 2097152 bytes (2 MiB) gets no bar, while one byte more shows it once and
  // hides it again by the end. So the bar appears only for bodies larger than 2 MiB.
  EXPECT_EQ(send(2097152 - overhead), 2097152u);
  EXPECT_EQ(counter.shown, 0);
  EXPECT_EQ(send(2097153 - overhead), 2097153u);
  EXPECT_EQ(counter.shown, 1);
  EXPECT_TRUE(ui.pbWeb->isHidden());
  EXPECT_FALSE(f->TransferBusy());
}

TEST_F(FeedbackForm, ClosingTheFormDuringAnUploadEndsItSilently) {
  // The server never reads the body: the upload stays under way until the form is closed.
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "Script Completed"); },
                        {16384, /*readBodies=*/false});
  // With a server that never reads the body, an 8 MiB upload stalls until the form is closed.
  auto f = MakeForm(server.Host(), {2000, 30});
  Ui::TfrmWeb& ui = f->Form();
  FillIn(*f);
  f->nextPick = QString::fromStdString(MakeFile("big.bin", 8388608));
  ui.btnSendFile->click();
  bool busyAtClose = false;
  // The timer fires 300 ms into the send while click() has not yet returned, so the send has to
  // process events as it runs. It records that a transfer was under way, then closes the form with
  // Esc.
  QTimer::singleShot(300, f.get(), [&] {
    busyAtClose = f->TransferBusy();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.get(), &esc);  // Esc closes as the close box does
  });
  auto start = std::chrono::steady_clock::now();
  ui.btnSend->click();
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(busyAtClose);
  // Under ten seconds shows that closing ended the upload itself, rather than the upload running
  // until a time limit. Hidden, no dialog, a recorded error and Send enabled again make up the
  // silent end.
  EXPECT_LT(seconds, 10.0);
  EXPECT_FALSE(f->isVisible());
  EXPECT_TRUE(f->dialogs.empty());  // the form is hidden: no error is shown
  EXPECT_EQ(f->LastErrorText(), "The connection was closed");
  EXPECT_TRUE(ui.btnSend->isEnabled());
}

TEST_F(FeedbackForm, TheConnectivityTestShowsTheFormOrTheError) {
  LoopbackServer up([](const Request&) { return Reply(200, "OK", "home"); });
  auto f = MakeForm(up.Host());
  // A successful check makes one GET / request, then shows the form with no dialog.
  f->CheckConnectionAndShow();
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(f->dialogs.empty());
  EXPECT_EQ(up.Requests().at(0).requestLine, "GET / HTTP/1.1");
  f->close();

  struct Row {
    const char* what;
    std::function<webtest::Response(const Request&)> handler;
  } rows[] = {
      {"error status", [](const Request&) { return Reply(503, "Service Unavailable", ""); }},
      {"never answers", [](const Request&) { return webtest::NoAnswer(); }},
  };
  // A 503 status and a server that never answers must both leave the form hidden and give one
  // Internet Access Error dialog. The short time limits keep the no-answer case quick.
  for (const Row& row : rows) {
    LoopbackServer server(row.handler);
    auto g = MakeForm(server.Host(), {2000, 1});
    g->CheckConnectionAndShow();
    EXPECT_FALSE(g->isVisible()) << row.what;
    ASSERT_EQ(g->Captions(), std::vector<std::string>{"Internet Access Error"}) << row.what;
    EXPECT_EQ(g->dialogs[0].kind, web::DialogKind::kError);
    // rfind at position 0 checks a prefix: the text must begin with the connection message for the
    // website host with an empty detail, followed somewhere by the error detail.
    EXPECT_EQ(g->dialogs[0].text.rfind(web::ConnectionErrorMessage(HALVBSL_WEBSITE_HOST, ""), 0),
              0u);
    EXPECT_NE(g->dialogs[0].text.find("\n\nError: "), std::string::npos) << row.what;
  }
}

TEST_F(FeedbackForm, TheVersionCheckUsesTheFormsDialogs) {
  LoopbackServer server([](const Request&) { return Reply(200, "OK", "126 http://h/QP.exe"); });
  auto f = MakeForm(server.Host());
  // With the server offering version 126 and 126 installed, the result is 126 in both calls. With
  // the last argument true no dialog is shown; with false one Version Finder dialog is shown, and
  // the form itself stays hidden.
  EXPECT_EQ(f->CheckVersion(126, "/versionfinder/qt7pro-firmware.html", "T", true), 126);
  EXPECT_TRUE(f->dialogs.empty());
  EXPECT_EQ(f->CheckVersion(126, "/versionfinder/qt7pro-firmware.html", "T", false), 126);
  EXPECT_EQ(f->Captions(), std::vector<std::string>{"Version Finder"});
  EXPECT_FALSE(f->isVisible());
  // The real browser launch refuses what is no web address, without starting anything.
  EXPECT_FALSE(f->TfrmWeb::OpenUrl("file:///etc/passwd"));
  EXPECT_FALSE(f->TfrmWeb::OpenUrl("httpx://h.example"));
}

}  // namespace
