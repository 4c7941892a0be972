// Help, About, the message helper, the production dialog service driven through real Qt message
// boxes, the keys of the form's default and cancel buttons, and the pump of long pauses.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/application.h"
#include "app/image_fit_text.h"
#include "app/settings_file_texts.h"
#include "build_settings.h"
#include "app_fixture.h"
#include "comm/waits.h"
#include "instrument/catalogue.h"
#include "ui_mainwindow.h"
#include "tests/support/box_lines.h"
#include "tests/support/test_files.h"

namespace apptest {
namespace {

// The log's records, split on the CR LF that ends each (messages hold bare line feeds).
std::vector<std::string> Records(const std::string& log) {
  // Splits on CR LF only and drops text after the last one: "a\r\nb\nc\r\ntail" gives {"a",
  // "b\nc"}, so a message with line feeds stays one record.
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = log.find("\r\n", from)) != std::string::npos; from = at + 2)
    out.push_back(log.substr(from, at - from));
  return out;
}

// The Help text the fixture's build gives for the build's instrument; it ends with the fixture's
// two contact lines and no line feed.
const char* const kHelpFor7 =
    "The QT7 Pro Firmware Updater replaces the firmware that operates your QT7 Pro.\n"
    "Following the simple steps will help ensure a successful update.\n\n"
    "WARNING: Updating the firmware in your QT7 Pro will erase any stored measurement data.\n"
    "Please download any measurement data stored in your QT7 Pro that you want to save.\n\n"
    "Before beginning these steps, please make sure your instrument is powered on.\n\n"
    "Step 1. Connect your QT7 Pro to an available serial communication port on your computer.\n\n"
    "Step 2. Select the correct serial port from the Comm Port control.\n\n"
    "Step 3. Click the \"Start\" button. The updater shows progress in the Status area.\n\n"
    "WARNING: Do not disconnect your QT7 Pro from the computer while the updater is running.\n"
    "An incomplete firmware update could leave your QT7 Pro unusable.\n\n"
    "WARNING: Do not quit the QT7 Pro Firmware Updater while the updater is running.\n"
    "An incomplete firmware update could leave your QT7 Pro unusable.\n\n"
    "Step 4. Once the update is complete, you can disconnect your QT7 Pro from the computer.\n"
    "Please verify your QT7 Pro configuration is correct. Enjoy using the updated firmware "
    "version.\n\n"
    "If you have trouble with this QT7 Pro Firmware Updater, Please contact Halvorn or\n"
    "an authorized Halvorn Distributor for help:\n\n"
    "Contact line 1\nContact line 2";

using DialogsTest = WindowFixture;

TEST_F(DialogsTest, HelpTextKindAndLog) {
  app::TfrmMain& w = Open();
  // Clears whatever opening the window recorded, so the two entries checked come from the Help
  // action alone.
  dialogs.shown.clear();
  w.ui()->Help2->trigger();
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].form, "beep");
  EXPECT_EQ(dialogs.shown[0].sound, app::Sound::kExclamation) << "the plain kind sounds too";
  EXPECT_EQ(dialogs.shown[1].caption, "Help");
  EXPECT_EQ(dialogs.shown[1].kind, app::MessageKind::kPlain);
  EXPECT_EQ(dialogs.shown[1].text, kHelpFor7);
  // The Help text is also written to the log, as its last record.
  const auto records = Records(testsupport::ReadFile(LogPath()));
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find(std::string("ErrorOK Told User:")), std::string::npos);
  // The whole text must be the tail of one record; had its line feeds ended records, the last
  // record would hold only the final contact line.
  EXPECT_EQ(records.back().substr(records.back().size() - strlen(kHelpFor7)), kHelpFor7)
      << "one record, line feeds inside";
}

TEST_F(DialogsTest, HelpAfterAnotherInstrumentsFileNamesItButKeepsTheCaption) {
  app::TfrmMain& w = Open();
  // Sets the display name directly to the state that opening another instrument's file leaves.
  w.state().gDisplayName = "Lumetra LM-60";  // what opening "LM60-1-50.txt" leaves
  const std::string help = w.HelpText();
  EXPECT_EQ(help.rfind("The QT7 Pro Firmware Updater replaces the firmware that operates your "
                       "Lumetra LM-60.\n",
                       0),
            0u);
  EXPECT_NE(help.find("WARNING: Updating the firmware in your Lumetra LM-60 will erase"),
            std::string::npos)
      << "the data paragraph follows the build's instrument";
  EXPECT_NE(help.find("Do not quit the Lumetra LM-60 Firmware Updater"), std::string::npos);
  // Searching from offset 10 skips the caption's own name at index 4, which is kept; any later hit
  // would be the build's name left in the body.
  EXPECT_EQ(help.find("QT7 Pro", 10), std::string::npos);
}

TEST_F(DialogsTest, TheBuildsContactBlockHoldsAddressTelephoneAndFaxBesideEmailAndWeb) {
  app::ProductionServices services;
  app::AppEnvironment env = Environment();
  // Takes only the contact block the production services build for this program name and keeps the
  // rest of the fixture's environment.
  env.build.helpContact = services.Environment({"HalvBSL"}).build.helpContact;
  window = std::make_unique<app::TfrmMain>(env);
  window->show();
  const std::string help = window->HelpText();
  const std::string head = "an authorized Halvorn Distributor for help:\n\n";
  ASSERT_NE(help.find(head), std::string::npos);
  const std::string block = help.substr(help.find(head) + head.size());
  size_t at = 0;
  // Each line is searched from where the previous one ended, so the lines must appear in this
  // order.
  for (const std::string line : {HALVBSL_POSTAL_ADDRESS "\n", "Telephone: " HALVBSL_TELEPHONE "\n",
                                 "Fax: " HALVBSL_FAX "\n", "E-mail: " HALVBSL_SUPPORT_EMAIL "\n"}) {
    const size_t found = block.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in order, in:\n" << block;
    // A missing line leaves at unchanged, so the lines after it are still checked.
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_NE(block.find("Web: "), std::string::npos);
  // The block, and with it the help text, ends without a line feed.
  EXPECT_NE(block.back(), '\n');
}

TEST(HelpText, WithoutStoredDataThereIsNoErasureParagraph) {
  // Without stored data, the introduction's paragraph is followed directly by the power-on
  // paragraph.
  const std::string t = app::BuildHelpText("C", "N", false, "X");
  EXPECT_EQ(t.find("WARNING: Updating"), std::string::npos);
  EXPECT_NE(t.find("update.\n\nBefore beginning"), std::string::npos);
}

struct AboutCase {
  app::FileVersion version;
  const char* text;  // after the first line, which names the running system
};

// The running system as its kernel names it.
std::string SystemName() {
  struct utsname u;
  // An empty name if uname fails; the expected first line then ends in "for ".
  return uname(&u) == 0 ? u.sysname : "";
}

// Names each case in the test output: no version resource, a resource without a value, or the
// value itself.
void PrintTo(const AboutCase& c, std::ostream* os) {
  *os << (!c.version.hasResource ? "no version resource"
          : c.version.value      ? *c.version.value
                                 : "no FileVersion");
}

class AboutTest : public WindowFixture, public testing::WithParamInterface<AboutCase> {};

TEST_P(AboutTest, TextCaptionAndKind) {
  app::AppEnvironment env = Environment();
  env.build.fileVersion = GetParam().version;
  window = std::make_unique<app::TfrmMain>(env);
  window->show();
  window->state().gDisplayName = "Lumetra LM-60";
  dialogs.shown.clear();
  window->ui()->About1->trigger();
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  const ShownDialog m = dialogs.Messages()[0];
  EXPECT_EQ(m.text, "Halvorn Universal Firmware Updater for " + SystemName() + "\n\n" +
                        GetParam().text);
#ifdef __linux__
  EXPECT_EQ(m.text.rfind("Halvorn Universal Firmware Updater for Linux\n\n", 0), 0u);
#endif
  // The caption follows the display name set above, while the menu item keeps the build's
  // instrument name.
  EXPECT_EQ(m.caption, "About Lumetra LM-60 Firmware Updater");
  EXPECT_EQ(window->ui()->About1->text().toStdString(), "About QT7 Pro Firmware Updater");
  EXPECT_EQ(m.kind, app::MessageKind::kInformation);
  // shown[0] is the beep that comes before the message, with the information kind's sound.
  EXPECT_EQ(dialogs.shown[0].sound, app::Sound::kAsterisk);
}

// A resource with a value shows it, a resource without one shows "Unknown", and no resource leaves
// the version empty; the protocol line stays the same.
INSTANTIATE_TEST_SUITE_P(
    Versions, AboutTest,
    testing::Values(
        AboutCase{{true, std::string("1.15.0.89")},
                  "HalvBSL Engine version "
                  "1.15.0.89\nCommunication Protocol version 1.7.10\n\nLast line."},
        AboutCase{{true, std::nullopt},
                  "HalvBSL Engine version "
                  "Unknown\nCommunication Protocol version 1.7.10\n\nLast line."},
        AboutCase{{false, std::nullopt},
                  "HalvBSL Engine version "
                  "\nCommunication Protocol version 1.7.10\n\nLast line."}));

struct KindCase {
  app::MessageKind kind;
  app::Sound sound;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << "kind " << static_cast<int>(c.kind); }

class MessageKindTest : public WindowFixture, public testing::WithParamInterface<KindCase> {};

TEST_P(MessageKindTest, SoundFirstThenTheDialogThenOneLogLine) {
  app::TfrmMain& w = Open();
  dialogs.shown.clear();
  std::string logWhileShown;
  // Reads the log while the message is up, so the check below can show that the text is logged
  // only after the dialog returns.
  dialogs.onMessage = [&](const ShownDialog&) { logWhileShown = testsupport::ReadFile(LogPath()); };
  w.ShowMessageAndLog("first line\nsecond line", "Some Caption", GetParam().kind);
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].form, "beep");
  EXPECT_EQ(dialogs.shown[0].sound, GetParam().sound);
  EXPECT_EQ(dialogs.shown[1].form, "message");
  EXPECT_EQ(dialogs.shown[1].kind, GetParam().kind);
  EXPECT_EQ(dialogs.shown[1].caption, "Some Caption");
  EXPECT_EQ(logWhileShown.find("first line"), std::string::npos) << "logged after it closed";
  const auto records = Records(testsupport::ReadFile(LogPath()));
  ASSERT_FALSE(records.empty());
  const std::string& last = records.back();
  EXPECT_NE(last.find("ErrorOK Told User:"), std::string::npos);
  // 22 is the length of "first line\nsecond line" (10 + 1 + 11), so the record ends with the whole
  // text, line feed inside.
  EXPECT_EQ(last.substr(last.size() - 22), "first line\nsecond line");
}

// Each kind with the sound that goes before its message; plain shares the exclamation with
// warning.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MessageKindTest,
    testing::Values(KindCase{app::MessageKind::kWarning, app::Sound::kExclamation},
                    KindCase{app::MessageKind::kError, app::Sound::kHand},
                    KindCase{app::MessageKind::kInformation, app::Sound::kAsterisk},
                    KindCase{app::MessageKind::kConfirmation, app::Sound::kQuestion},
                    KindCase{app::MessageKind::kPlain, app::Sound::kExclamation}));

TEST_F(DialogsTest, EmptyTextGivesAnEmptyMessageAndNoLogMeansNoLine) {
  // Built but not shown, the window has no log yet: the message still appears but is never
  // written, not even after show.
  window = std::make_unique<app::TfrmMain>(Environment());  // not shown: no log yet
  window->ShowMessageAndLog("early", "C", app::MessageKind::kError);
  EXPECT_EQ(dialogs.Messages().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  window->show();
  window->ShowMessageAndLog("", "C", app::MessageKind::kError);
  const auto records = Records(testsupport::ReadFile(LogPath()));
  // Only the empty message makes a record, the tag with nothing after it, and no trace of the
  // earlier text.
  ASSERT_EQ(records.size(), 1u);
  const std::string tag = "ErrorOK Told User:";
  EXPECT_EQ(records[0].find("early"), std::string::npos);
  EXPECT_NE(records[0].find(tag), std::string::npos);
}

TEST_F(DialogsTest, QuestionsAndTheOkBoxAreNeverLogged) {
  app::TfrmMain& w = Open();
  // The recorder hands these out in order, so the two questions return false and then true.
  dialogs.answers = {false, true};
  EXPECT_FALSE(w.AskOkCancel("Sure?", "Newer Firmware"));
  EXPECT_TRUE(w.AskOkCancel("Sure?", "Newer Firmware"));
  w.ShowOkBox("Busy!", "Don't Quit Now!");
  w.Beep(app::Sound::kAsterisk);
  ASSERT_EQ(dialogs.shown.size(), 4u);
  EXPECT_EQ(dialogs.shown[0].form, "okcancel");
  EXPECT_EQ(dialogs.shown[0].caption, "Newer Firmware");
  EXPECT_EQ(dialogs.shown[2].form, "okbox");
  EXPECT_EQ(dialogs.shown[2].text, "Busy!");
  EXPECT_EQ(dialogs.shown[3].sound, app::Sound::kAsterisk);
  // Questions, the OK box and beeps are recorded as shown, but their texts never reach the log.
  const std::string log = testsupport::ReadFile(LogPath());
  EXPECT_EQ(log.find("Sure?"), std::string::npos);
  EXPECT_EQ(log.find("Busy!"), std::string::npos);
}

// ---- The production dialog service through real message boxes ----

// Answers the next modal message box: records what it shows, then presses a button.
struct BoxAnswer {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QList<QMessageBox::StandardButton> buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  bool onTop = false;
  Qt::TextFormat format = Qt::AutoText;
  QWidget* parent = nullptr;
};

// Must be called before the call that opens the box: that call blocks in the box's own event loop,
// where this 10 ms timer finds the box, records it and clicks press, which lets the call return.
void AnswerNextBox(QMessageBox::StandardButton press, BoxAnswer* seen) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, press, seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Keeps polling until a modal message box is active; any other modal widget is ignored.
    if (!box) return;
    poll->stop();
    // deleteLater frees the timer once control is back in the event loop, after this slot returns.
    poll->deleteLater();
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    // Buttons are recorded as standard buttons, in the order the box lists them.
    for (QAbstractButton* b : box->buttons()) seen->buttons << box->standardButton(b);
    if (box->defaultButton()) seen->defaultButton = box->standardButton(box->defaultButton());
    seen->onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
    seen->format = box->textFormat();
    seen->parent = box->parentWidget();
    QTest::mouseClick(box->button(press), Qt::LeftButton);
  });
  poll->start(10);
}

TEST(QtDialogService, MessagesQuestionsAndBoxesAreRealMessageBoxes) {
  QWidget owner;
  owner.show();
  app::QtDialogService service(&owner);

  struct Row {
    app::MessageKind kind;
    QMessageBox::Icon icon;
  };
  for (Row r : {Row{app::MessageKind::kWarning, QMessageBox::Warning},
                Row{app::MessageKind::kError, QMessageBox::Critical},
                Row{app::MessageKind::kInformation, QMessageBox::Information},
                Row{app::MessageKind::kConfirmation, QMessageBox::Question},
                Row{app::MessageKind::kPlain, QMessageBox::NoIcon}}) {
    BoxAnswer seen;
    AnswerNextBox(QMessageBox::Ok, &seen);
    // Markup and a line feed in the text check that the box shows it as plain text over two lines.
    service.ShowMessage("File \"<b>x</b>.txt\"\nnext line", "Caption A", r.kind);
    EXPECT_EQ(seen.title.toStdString(), "Caption A");
    EXPECT_EQ(seen.text.toStdString(), "File \"<b>x</b>.txt\"\nnext line");
    EXPECT_EQ(seen.format, Qt::PlainText) << "markup in file names is shown as it is";
    EXPECT_EQ(seen.icon, r.icon);
    EXPECT_EQ(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    EXPECT_EQ(seen.defaultButton, QMessageBox::Ok);
    EXPECT_TRUE(seen.onTop);
    // Each box is parented to the widget the service was given.
    EXPECT_EQ(seen.parent, &owner);
  }

  for (auto press : {QMessageBox::Ok, QMessageBox::Cancel}) {
    BoxAnswer seen;
    AnswerNextBox(press, &seen);
    // The question returns true only when Ok is pressed; Cancel gives false.
    EXPECT_EQ(service.AskOkCancel("Go on?", "Question"), press == QMessageBox::Ok);
    EXPECT_EQ(seen.title.toStdString(), "Question");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.contains(QMessageBox::Ok));
    EXPECT_TRUE(seen.buttons.contains(QMessageBox::Cancel));
    EXPECT_EQ(seen.defaultButton, QMessageBox::Ok);
  }

  BoxAnswer seen;
  AnswerNextBox(QMessageBox::Ok, &seen);
  service.ShowOkBox("Don't", "Don't Quit Now!");
  EXPECT_EQ(seen.title.toStdString(), "Don't Quit Now!");
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
  EXPECT_EQ(seen.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
}

// A caption and a text, shown as a message (with an icon of its kind) or as the OK/Cancel question.
struct BoxText {
  std::string caption;
  std::string text;
  bool question = false;
  app::MessageKind kind = app::MessageKind::kInformation;
};

// Builds the program's long texts with sample arguments: Help per named instrument type, About,
// launch errors, and the unfinished-update, settings-file and firmware cases, so each can be shown
// and measured.
std::vector<BoxText> ProgramBoxTexts() {
  const std::string caption = "QT7 Pro Firmware Updater";
  std::vector<BoxText> texts;
  const std::string contact =
      "Halvorn Devices, Inc.\nTechnical Support\nE-mail: support@halvorn.example";
  for (const InstrumentTypeRow& row : InstrumentTypeTable) {
    // Rows without a display name give no Help text.
    if (!row.displayName || !*row.displayName) continue;
    texts.push_back({"Help", app::BuildHelpText(caption, row.displayName, true, contact)});
  }
  app::FileVersion version;
  version.value = std::string("1.0.0");
  texts.push_back({"About", app::BuildAboutText(version, "Copyright Halvorn Devices, Inc.",
                                                app::RunningSystemName())});
  for (int status : {-60, -101, -7})
    texts.push_back({"Application Launch Error", app::BuildLaunchErrorText(caption, status)});
  // The first Help text again, shown as an OK/Cancel question, so the question box is measured
  // with the same long lines.
  texts.push_back({"Question", texts[0].text, true});

  // A settings file an unfinished update left, in a user's data folder.
  const std::string path = "/home/maria.gonzalez/.local/share/Halvorn/HalvBSL/QT7 Pro.settings.txt";
  // The same long path goes into every settings-file and unfinished-update text below.
  const app::LeftFile file{"QP-01234", path};
  // Each text is built for both values of loaderRoad, and the questions also for a readable and an
  // unreadable serial.
  for (bool loaderRoad : {false, true}) {
    for (bool serialUnreadable : {false, true})
      texts.push_back({"Unfinished Update",
                       app::UnfinishedUpdateQuestion(caption, "QT7 Pro", file, serialUnreadable,
                                                     loaderRoad),
                       true});
    texts.push_back({"Unfinished Update",
                     app::UnfinishedUpdateRefusal(caption, "QT7 Pro", "Vesmira 4", file,
                                                  "QP-09999", loaderRoad),
                     false, app::MessageKind::kError});
    using Kind = app::UnreadableFile::Kind;
    // Four unreadable-file cases: no access with a user name and without one, a damaged file, and
    // one of another kind with its own reason.
    for (const app::UnreadableFile& unreadable :
         {app::UnreadableFile{path, "Permission denied", Kind::kNoAccess, "maria.gonzalez"},
          app::UnreadableFile{path, "Permission denied", Kind::kNoAccess, ""},
          app::UnreadableFile{path, "the file is damaged: it is not a settings file this updater wrote",
                              Kind::kDamaged, ""},
          app::UnreadableFile{path, "it is larger than 1048576 bytes", Kind::kOther, ""}})
      texts.push_back({"Settings Error",
                       app::UnreadableSettingsFileText(caption, "QT7 Pro", unreadable, loaderRoad),
                       false, app::MessageKind::kError});
  }
  for (const char* lockOwner : {"", "maria.gonzalez"})
    texts.push_back({"Update Running", app::UpdateRunningText(caption, "QT7 Pro", path, lockOwner),
                     false, app::MessageKind::kError});
  // The same two cases again with the extra true argument to UnreadableSettingsFileText.
  for (const app::UnreadableFile& unreadable :
       {app::UnreadableFile{path, "Permission denied", app::UnreadableFile::Kind::kNoAccess,
                            "maria.gonzalez"},
        app::UnreadableFile{path, "the file is damaged: it is not a settings file this updater wrote",
                            app::UnreadableFile::Kind::kDamaged, ""}})
    texts.push_back({"Settings Error",
                     app::UnreadableSettingsFileText(caption, "QT7 Pro", unreadable, true, true),
                     false, app::MessageKind::kError});
  // An image that does not fit, held against each type, with a long label from a file name.
  for (const InstrumentTypeRow& row : InstrumentTypeTable)
    texts.push_back({"Firmware Does Not Fit",
                     app::ImageDoesNotFitText(caption, "VS4QLS-10.25-factory-calibration-build",
                                              row.displayName, 0x27FFE),
                     false, app::MessageKind::kError});
  // An image whose reset vector starts nothing, for each type.
  for (const InstrumentTypeRow& row : InstrumentTypeTable)
    texts.push_back({"Firmware Will Not Start",
                     app::ImageCannotStartText(caption, "VS4QLS-10.25-factory-calibration-build",
                                               row.displayName),
                     false, app::MessageKind::kError});
  return texts;
}

// The boxes take the desktop's font, not the window's: at the form's 8 pt and at a larger one. A
// desktop with the larger font has a screen of 1024 px or more; the offscreen screen is 800 px
// wide, so CMake runs these cases on a larger one too (HALV_TEST_SCREEN_WIDTH says its width).
struct BoxFont {
  const char* name;
  double points;
  int leastScreenWidth;
};

void PrintTo(const BoxFont& f, std::ostream* os) { *os << f.name; }

class QtDialogBoxes : public testing::TestWithParam<BoxFont> {
 protected:
  void SetUp() override {
    // Keeps the desktop font so TearDown can restore it and later tests are not measured in this
    // case's size.
    desktop_ = QApplication::font();
    QFont f = desktop_;
    f.setPointSizeF(GetParam().points);
    QApplication::setFont(f);
  }
  void TearDown() override { QApplication::setFont(desktop_); }

  QFont desktop_;
};

// Each line of the program's texts stays one line in the box: the box is as wide as its longest
// line (QMessageBox on its own wraps at half the screen, so "...operates your" / "QT7 Pro.").
TEST_P(QtDialogBoxes, ShowEachLineOfTheirTextsWhole) {
  QWidget owner;
  owner.show();
  // The available width, without the desktop's panels, decides whether this font's case applies.
  const int screenWidth = owner.screen()->availableGeometry().width();
  // When a width is set for the run, the screen must have it; otherwise a run meant for the larger
  // screen would skip without notice.
  if (const char* width = getenv("HALV_TEST_SCREEN_WIDTH")) {
    ASSERT_EQ(screenWidth, atoi(width)) << "the screen is set";
  }
  // The 11 pt case needs at least 1024 px and is skipped on the 800 px offscreen screen; the 8 pt
  // case, needing 0, never skips here.
  if (screenWidth < GetParam().leastScreenWidth)
    GTEST_SKIP() << "a desktop with this font has a screen of " << GetParam().leastScreenWidth
                 << " px or more, this one is " << screenWidth << " px wide";
  app::QtDialogService service(&owner);
  for (const BoxText& t : ProgramBoxTexts()) {
    // Names a failing text by its caption and first line.
    SCOPED_TRACE(t.caption + ": " + t.text.substr(0, t.text.find('\n')));
    testsupport::BoxLines lines;
    // Armed before the call that opens the box, since that call blocks until the box is closed.
    testsupport::MeasureNextBox(&lines);
    if (t.question)
      service.AskOkCancel(t.text, t.caption);
    else
      service.ShowMessage(t.text, t.caption, t.kind);
    ASSERT_TRUE(lines.seen);
    // Any wrapped line fails, reported with the count, the label's width and the first such line.
    EXPECT_TRUE(lines.wrapped.empty())
        << lines.wrapped.size() << " lines wrapped in " << lines.labelWidth << " px, first: \""
        << (lines.wrapped.empty() ? "" : lines.wrapped[0]) << "\"";
    EXPECT_TRUE(lines.withinScreen);
  }
}

// A line wider than the screen (a long folder name in a path, a long device reply) is wrapped
// at words inside the box, which stays on the screen; nothing of it is cut at the box's edge.
TEST(QtDialogService, ALineTheScreenCannotHoldIsWrappedInsideTheBox) {
  QWidget owner;
  owner.show();
  app::QtDialogService service(&owner);
  const int screenWidth = owner.screen()->availableGeometry().width();
  std::string line;
  // Repeats a path segment until the line measures at least twice the screen's width in the
  // application font, so no box on this screen can hold it unwrapped.
  while (QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromStdString(line)) <
         2 * screenWidth)
    line += "/home/maria gonzalez/Field Season 2026";
  for (const bool question : {false, true}) {
    SCOPED_TRACE(question ? "question" : "message");
    testsupport::BoxLines lines;
    testsupport::MeasureNextBox(&lines);
    const std::string text = "The settings file\n" + line + "\ncannot be read.";
    if (question)
      service.AskOkCancel(text, "Unfinished Update");
    else
      service.ShowMessage(text, "Settings Error", app::MessageKind::kError);
    ASSERT_TRUE(lines.seen);
    EXPECT_TRUE(lines.withinScreen);
    EXPECT_TRUE(lines.labelInside) << "the label is cut at the box's edge";
    // Here wrapping is required, yet the box stays on the screen and its label stays inside the
    // box.
    EXPECT_FALSE(lines.wrapped.empty());  // the long line, and only by wrapping
  }
}

// The name function gives each case its readable name, FormFont8pt or Desktop11pt.
INSTANTIATE_TEST_SUITE_P(Fonts, QtDialogBoxes,
                         testing::Values(BoxFont{"FormFont8pt", 8, 0},
                                         BoxFont{"Desktop11pt", 11, 1024}),
                         [](const testing::TestParamInfo<BoxFont>& i) { return i.param.name; });

// Answers the next file dialog with a path (or cancels it), recording how it was set up.
struct FileAnswer {
  QString title;
  QStringList filters;
  QString suffix;
  QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
  QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
  bool confirmsOverwrite = true;
};

// Works like AnswerNextBox for file dialogs: an empty path rejects the dialog, any other path is
// typed into it and accepted.
void AnswerNextFileDialog(const QString& path, FileAnswer* seen) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, path, seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    poll->stop();
    poll->deleteLater();
    seen->title = dialog->windowTitle();
    seen->filters = dialog->nameFilters();
    seen->suffix = dialog->defaultSuffix();
    seen->mode = dialog->acceptMode();
    seen->fileMode = dialog->fileMode();
    // Records whether the dialog would ask before replacing a file, the inverse of
    // DontConfirmOverwrite.
    seen->confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      // What a user types: the dialog's own file model fills in the background and may reset a
      // selection made through selectFile, never the typed name.
      dialog->setDirectory(QFileInfo(path).absolutePath());
      // Qt's own dialog names its file name field fileNameEdit; without that field the path is
      // selected instead.
      if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
        edit->setText(QFileInfo(path).fileName());
      else
        dialog->selectFile(path);
      // Calls accept at once inside this slot, as pressing the dialog's accept button would.
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    }
  });
  poll->start(10);
}

TEST(QtDialogService, FileDialogsOpenExistingFilesAndSaveWithoutAsking) {
  QTemporaryDir dir;
  const QString existing = dir.filePath("QP-1-27.txt");
  // The file must exist, because the open dialog accepts only existing files.
  std::ofstream(existing.toStdString()) << "q\n";
  app::QtDialogService service;
  app::FileDialogRequest open{"Please select a firmware file",
                              dir.path().toStdString(),
                              "txt",
                              {{"Firmware File", "*.txt"}, {"Any File", "*"}}};
  FileAnswer seen;
  AnswerNextFileDialog(existing, &seen);
  auto chosen = service.AskOpenFile(open);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, existing.toStdString());
  EXPECT_EQ(seen.title.toStdString(), "Please select a firmware file");
  EXPECT_EQ(seen.filters, (QStringList{"Firmware File (*.txt)", "Any File (*)"}));
  EXPECT_EQ(seen.mode, QFileDialog::AcceptOpen);
  EXPECT_EQ(seen.fileMode, QFileDialog::ExistingFile);

  // Reuses seen; only the cancel result is checked here.
  AnswerNextFileDialog("", &seen);
  EXPECT_FALSE(service.AskOpenFile(open)) << "cancelled";

  // The save request has no filters; only its mode, suffix and overwrite option are checked.
  app::FileDialogRequest save{"Save Firmware Image", dir.path().toStdString(), "txt", {}};
  AnswerNextFileDialog(existing, &seen);
  chosen = service.AskSaveFile(save);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, existing.toStdString());
  EXPECT_EQ(seen.mode, QFileDialog::AcceptSave);
  EXPECT_EQ(seen.suffix.toStdString(), "txt");
  EXPECT_FALSE(seen.confirmsOverwrite) << "an existing file is replaced without a question";
}

TEST_F(DialogsTest, HelpThroughTheRealServiceIsOneOkBoxWithoutIcon) {
  // The real service takes the recorder's place and gets the window as owner once the window
  // exists, so the box's parent can be checked.
  app::QtDialogService real;
  app::AppEnvironment env = Environment();
  env.dialogs = &real;
  window = std::make_unique<app::TfrmMain>(env);
  real.SetOwner(window.get());
  window->show();
  BoxAnswer seen;
  AnswerNextBox(QMessageBox::Ok, &seen);
  window->ui()->Help2->trigger();
  EXPECT_EQ(seen.title.toStdString(), "Help");
  EXPECT_EQ(seen.text.toStdString(), kHelpFor7);
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.parent, window.get());
  // The Help text still reaches the log when it is shown through the real service.
  EXPECT_NE(testsupport::ReadFile(LogPath()).find("Step 4."), std::string::npos);
}

// ---- Keys, shortcuts and the pump ----

TEST_F(DialogsTest, EnterPressesTheDefaultButtonEscTheCloseButtonOnlyWhileEnabled) {
  ports.rows = {{"ttyUSB0", "ttyUSB0 A"}};
  app::TfrmMain& w = Open();
  w.activateWindow();
  // Keys are sent only once the window is active, so its own key handling sees them.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QSignalSpy started(w.ui()->btnStart, &QPushButton::clicked);
  QSignalSpy closed(w.ui()->btnClose, &QPushButton::clicked);
  // Start is the window's default button, so Return presses it.
  EXPECT_EQ(w.DefaultButton(), w.ui()->btnStart);
  QTest::keyClick(&w, Qt::Key_Return);
  EXPECT_EQ(started.count(), 1);
  w.ui()->btnStart->setEnabled(false);
  // Enter on the keypad does nothing once Start is disabled.
  QTest::keyClick(&w, Qt::Key_Enter);
  EXPECT_EQ(started.count(), 1);
  w.ui()->btnClose->setEnabled(false);
  // Esc with Close disabled neither clicks it nor closes the window.
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(w.isVisible());
  w.ui()->btnClose->setEnabled(true);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(DialogsTest, HiddenDumpItemsShortcutStillWorks) {
  app::TfrmMain& w = Open();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QSignalSpy dump(w.ui()->DumpFirmwareImage1, &QAction::triggered);
  // Ctrl+Alt+D triggers the dump action through its shortcut.
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(dump.count(), 1);
}

TEST(Pump, PausesKeepTheEventLoopRunningOnlyTheShortestSleep) {
  int fired = 0;
  QTimer::singleShot(30, [&] { ++fired; });
  const uint32_t start = HSMilliseconds();
  // HSDelay keeps processing events for its whole length, so the 30 ms timer fires inside the 250
  // ms pause, which still lasts at least 250 ms.
  HSDelay(250);
  EXPECT_GE(HSMilliseconds() - start, 250u);
  EXPECT_EQ(fired, 1) << "the timer fired inside the pause";

  QTimer::singleShot(10, [&] { ++fired; });
  HSDelay(100);  // the pauses of the line protocols keep the window running too
  EXPECT_EQ(fired, 2);

  QTimer::singleShot(5, [&] { ++fired; });
  // A 20 ms pause is below the pumping length, so it only sleeps, and the 5 ms timer waits until
  // qWait runs the loop.
  HSDelay(20);  // below the pumping length: nothing is processed
  EXPECT_EQ(fired, 2);
  QTest::qWait(20);
  EXPECT_EQ(fired, 3);
}

}  // namespace
}  // namespace apptest
