// Start-up of the main window: command line, settings store, data folder, labels, timers, the
// construction-error path and the close.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "build_settings.h"
#include "comm/halvlog.h"
#include "loader/bsl_host.h"
#include "loader/builtin_image.h"
#include "ui_mainwindow.h"
#include "tests/support/test_files.h"

namespace apptest {
namespace {

// The temporary stream writes and closes at the end of the statement, so the file is complete
// before anything reads it. Binary mode keeps the "\n" line ends unchanged.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using StartupTest = WindowFixture;

// The caption, application name, labels and menu text all come from the build's instrument. The
// start-up state holds the log, protocol, port enumerator and a loader host built without error.
TEST_F(StartupTest, CaptionsAndLabelsNameTheBuildInstrument) {
  ports.rows = {{"ttyUSB0", "ttyUSB0 USB Serial Port"}};
  app::TfrmMain& w = Open();
  Ui::TfrmMain* u = w.ui();
  EXPECT_EQ(w.windowTitle().toStdString(), "QT7 Pro Firmware Updater");
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "QT7 Pro Updater");
  EXPECT_EQ(u->About1->text().toStdString(), "About QT7 Pro Firmware Updater");
  EXPECT_EQ(u->userText1->text().toStdString(), "This utility updates QT7 Pro firmware to");
  EXPECT_EQ(u->userText2->text().toStdString(), "QP 1.26");
  EXPECT_EQ(u->commLabel->text().toStdString(), "Connect to QT7 Pro with Comm Port");
  EXPECT_EQ(u->lblConnect->text().toStdString(), "Connect QT7 Pro to computer comm port.");
  EXPECT_EQ(u->userText2->textFormat(), Qt::PlainText);
  EXPECT_FALSE(u->statusText->isVisible());
  EXPECT_FALSE(u->newSNstr->isVisible());
  // The edit takes 15 characters; its validator cuts what comes in beyond them.
  u->newSNstr->setText(QString(20, 'A'));
  EXPECT_EQ(u->newSNstr->text().size(), 15);
  u->newSNstr->clear();
  EXPECT_EQ(u->statusBar->minimum(), 0);
  EXPECT_EQ(u->statusBar->maximum(), 100);
  EXPECT_EQ(u->cbCommPort->toolTip().toStdString(), "Pick your comm port from this list.");

  const app::MainState& s = w.state();
  EXPECT_EQ(s.gDisplayName, "QT7 Pro");
  EXPECT_EQ(s.gVersionFinderPath, "/versionfinder/qt7pro-firmware.html");
  EXPECT_EQ(s.gStepX, 1);
  // The upload moves the bar by 69 positions whatever the image's length.
  EXPECT_FLOAT_EQ(s.gStepW, 35328.0f / static_cast<float>(s.gBSL->imageLength));
  EXPECT_EQ(s.gUpdaterVersion, 126u);
  EXPECT_TRUE(s.gVerboseLog);
  EXPECT_TRUE(u->VerboseErrorFile1->isChecked());
  // Verbose logging is on and shown checked, but the menu item cannot be changed.
  EXPECT_FALSE(u->VerboseErrorFile1->isEnabled());
  ASSERT_NE(s.gLog, nullptr);
  EXPECT_EQ(s.gLog->threshold, kLogProgress);
  EXPECT_NE(s.gProto, nullptr);
  ASSERT_NE(s.gEnumSerial, nullptr);
  EXPECT_EQ(s.gEnumSerial->log, s.gLog);
  EXPECT_EQ(s.gEnumSerial->handle, 0);
  EXPECT_EQ(s.gBSL->constructionStatus, 0);
}

// Minimum and maximum size are equal, so the window cannot be resized. Only the close button is in
// its title bar.
TEST_F(StartupTest, WindowIsFixedWithCloseBoxOnlyAndTheFormsMenus) {
  app::TfrmMain& w = Open();
  Ui::TfrmMain* u = w.ui();
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_EQ(u->centralwidget->size(), QSize(342, 262));
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);

  // One row per menu action: its text, shortcut, and whether it should be enabled and visible.
  struct Item {
    QAction* action;
    const char* text;
    const char* shortcut;
    bool enabled, visible;
  };
  const Item items[] = {
      {u->OpenFirmwareFile1, "&Open Firmware File...", "Ctrl+O", false, true},
      {u->UpdateFirmware1, "&Update Firmware", "Ctrl+F", true, true},
      {u->Exit1, "&Exit", "Ctrl+Q", true, true},
      {u->VerboseErrorFile1, "&Verbose Error File", "", false, true},
      {u->ForceFindAllCommPorts1, "Force Find All &Comm Ports", "", true, true},
      {u->DontEraseData1, "&Don't Erase Data", "", false, false},
      {u->PromptforSerialNumber1, "&Replace Serial Number", "", false, false},
      {u->Help2, "&Help", "F1", true, true},
      {u->SendFeedbacktoHalvorn1, "Send Feedback to Halvorn...", "", true, true},
      {u->CheckforUpdates1, "Check for Newer Firmware Version", "", true, true},
  };
  for (const Item& i : items) {
    SCOPED_TRACE(i.text);
    EXPECT_EQ(i.action->text().toStdString(), i.text);
    EXPECT_EQ(i.action->shortcut().toString().toStdString(), i.shortcut);
    EXPECT_EQ(i.action->isVisible(), i.visible);
    // Enabled is checked only for visible actions. The table's enabled value for hidden ones is
    // not asserted.
    if (i.visible) {
      EXPECT_EQ(i.action->isEnabled(), i.enabled);
    }
  }
  EXPECT_EQ(u->File1->title().toStdString(), "&File");
  EXPECT_EQ(u->Edit1->title().toStdString(), "&Settings");
  EXPECT_EQ(u->Help1->title().toStdString(), "&Help");
  // Dump is in no menu, yet its shortcut belongs to the window.
  EXPECT_FALSE(u->File1->actions().contains(u->DumpFirmwareImage1));
  EXPECT_TRUE(w.actions().contains(u->DumpFirmwareImage1));
  EXPECT_EQ(u->DumpFirmwareImage1->shortcut().toString().toStdString(), "Ctrl+Alt+D");
}

struct ArgumentCase {
  std::vector<std::string> args;
  bool rep, factory;
};

// GoogleTest prints this for a failing case. Each argument is bracketed so that trailing spaces,
// as in "-rep ", can be seen.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& a : c.args) *os << " [" << a << "]";
}

class ArgumentTest : public WindowFixture, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentTest, ModesMenusAndTheStartupTimer) {
  const ArgumentCase& c = GetParam();
  arguments = c.args;
  app::TfrmMain& w = Open();
  Ui::TfrmMain* u = w.ui();
  EXPECT_EQ(w.state().gRepMode, c.rep);
  EXPECT_EQ(w.state().gFactoryMode, c.factory);
  EXPECT_EQ(u->OpenFirmwareFile1->isEnabled(), c.rep);
  EXPECT_EQ(u->PromptforSerialNumber1->isVisible(), c.factory);
  EXPECT_EQ(u->DontEraseData1->isVisible(), c.factory);
  // The build's instrument stores data: the erase warning comes first in normal mode only.
  EXPECT_EQ(w.timerEraseWarn->isActive(), !c.rep);
  // The web check runs at start-up only in rep mode, the mode that skips the erase warning.
  EXPECT_EQ(w.tWebCheck->isActive(), c.rep);
  EXPECT_EQ(w.timerEraseWarn->interval(), 500);
  EXPECT_EQ(w.tWebCheck->interval(), 500);
  EXPECT_FALSE(w.timerConstructorErrors->isActive());
  EXPECT_FALSE(w.timerStart->isActive());
}

// Matching is exact and case-sensitive. "-factory" implies rep mode, and repeats or extra words do
// no harm. "-Factory", "--rep", "x-rep", "-REP" and "-rep " set nothing.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentTest,
    testing::Values(ArgumentCase{{}, false, false}, ArgumentCase{{"-rep"}, true, false},
                    ArgumentCase{{"-factory"}, true, true},
                    ArgumentCase{{"-rep", "-factory"}, true, true},
                    ArgumentCase{{"-rep", "-rep", "file.txt"}, true, false},
                    ArgumentCase{{"-Factory"}, false, false}, ArgumentCase{{"--rep"}, false, false},
                    ArgumentCase{{"x-rep"}, false, false}, ArgumentCase{{"-REP"}, false, false},
                    ArgumentCase{{"-rep "}, false, false}));

struct StoreCase {
  const char* file;  // the settings file's text; null: no file
  bool findAll;
  std::string port;  // the chosen port
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << (c.findAll ? "all ports, " : "listed ports, ") << c.port;
}

class StoreTest : public WindowFixture, public testing::WithParamInterface<StoreCase> {};

TEST_P(StoreTest, ValuesReadAtStartup) {
  const StoreCase& c = GetParam();
  // A null file leaves no store at all, so defaults apply.
  if (c.file) WriteFile(SettingsFile(), c.file);
  ports.rows = {{"ttyUSB1", "ttyUSB1 A"}, {"ttyUSB3", "ttyUSB3 B"}, {"ttyUSB4", "ttyUSB4 C"}};
  app::TfrmMain& w = Open();
  EXPECT_EQ(w.state().gFindAllComms, c.findAll);
  EXPECT_EQ(w.ui()->ForceFindAllCommPorts1->isChecked(), c.findAll);
  // The start-up fill is given the stored flag, which the fake port source records.
  EXPECT_EQ(ports.lastForceAll, c.findAll ? 1 : 0) << "the start-up fill uses the stored value";
  EXPECT_EQ(w.state().gPortName, c.port);
  // Every port name here has seven characters, so the first seven of the entry's text are its
  // name.
  EXPECT_EQ(w.ui()->cbCommPort->currentText().toStdString().substr(0, 7), c.port);
}

// Any nonzero number, 7 included, turns FindAllComms on, while text reads as off. A CommPort that
// differs in case, is not listed, holds a list or a variant value, or comes from a non-INI file
// falls back to the first listed port.
INSTANTIATE_TEST_SUITE_P(
    Files, StoreTest,
    testing::Values(StoreCase{nullptr, false, "ttyUSB1"},
                    StoreCase{"[General]\nFindAllComms=1\nCommPort=ttyUSB4\n", true, "ttyUSB4"},
                    StoreCase{"[General]\nFindAllComms=0\nCommPort=ttyUSB3\n", false, "ttyUSB3"},
                    StoreCase{"[General]\nFindAllComms=7\n", true, "ttyUSB1"},
                    StoreCase{"[General]\nFindAllComms=abc\n", false, "ttyUSB1"},
                    StoreCase{"[General]\nCommPort=TTYUSB4\n", false, "ttyUSB1"},
                    StoreCase{"[General]\nCommPort=ttyUSB9\n", false, "ttyUSB1"},
                    StoreCase{"[General]\nCommPort=ttyUSB4, ttyUSB3\n", false, "ttyUSB1"},
                    StoreCase{"[General]\nCommPort=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", false,
                              "ttyUSB1"},
                    StoreCase{"not a settings file at all\n", false, "ttyUSB1"}));

// Even with nothing found, the close writes every setting back, CommPort included as an empty
// value.
TEST_F(StartupTest, CloseWritesTheStoreAndAnEmptyPortWhenNoneWasFound) {
  WriteFile(SettingsFile(), "[General]\nFindAllComms=1\nCommPort=ttyUSB4\n");
  app::TfrmMain& w = Open();
  EXPECT_EQ(w.ui()->cbCommPort->itemText(0).toStdString(), "No Comm Ports Found");
  // close() returns true, so the close was accepted.
  EXPECT_TRUE(w.close());
  QSettings stored(QString::fromStdString(SettingsFile()), QSettings::IniFormat);
  EXPECT_EQ(stored.value("FindAllComms").toString().toStdString(), "1");
  EXPECT_EQ(stored.value("VerboseLog").toString().toStdString(), "1");
  EXPECT_TRUE(stored.contains("CommPort"));
  EXPECT_EQ(stored.value("CommPort").toString().toStdString(), "");
}

TEST_F(StartupTest, CloseWritesTheChosenPortForTheNextStart) {
  ports.rows = {{"ttyUSB1", "ttyUSB1 A"}, {"ttyUSB3", "ttyUSB3 B"}};
  {
    app::TfrmMain& w = Open();
    w.ui()->cbCommPort->setCurrentIndex(1);
    emit w.ui()->cbCommPort->activated(1);
    EXPECT_TRUE(w.close());
  }
  settings.reset();
  app::TfrmMain& again = Open();
  // The picked port and its index come back, and FindAllComms stays off as no value set it.
  EXPECT_EQ(again.state().gPortName, "ttyUSB3");
  EXPECT_EQ(again.state().gPortIndex, 1);
  EXPECT_FALSE(again.state().gFindAllComms);
}

// The data folder exists after start-up, and messages shown with ShowMessageAndLog land in the log
// inside it.
TEST_F(StartupTest, DataFolderIsMadeAndHoldsTheLogNamedAfterTheCaption) {
  app::TfrmMain& w = Open();
  EXPECT_EQ(w.state().gDataFolder, DataFolder());
  EXPECT_EQ(w.state().gErrorLogPath, LogPath());
  EXPECT_TRUE(std::filesystem::is_directory(DataFolder()));
  w.ShowMessageAndLog("one", "Caption", app::MessageKind::kWarning);
  EXPECT_NE(testsupport::ReadFile(LogPath()).find("one"), std::string::npos);
}

TEST_F(StartupTest, WithoutApplicationDataTheLogLiesBesideTheProgram) {
  std::filesystem::create_directories(dir.filePath("bin").toStdString());
  window = std::make_unique<app::TfrmMain>([&] {
    app::AppEnvironment env = Environment();
    // Without an application-data folder, the log goes into the program folder under the caption's
    // name, and no message is shown.
    env.appDataFolder.reset();
    return env;
  }());
  window->show();
  EXPECT_TRUE(dialogs.Messages().empty());
  EXPECT_EQ(window->state().gErrorLogPath,
            dir.filePath("bin").toStdString() + "/QT7 Pro Firmware Updater.errors.txt");
}

// The second window appends to the log the first one wrote instead of replacing it.
TEST_F(StartupTest, TheLogGrowsAcrossRuns) {
  Open().ShowMessageAndLog("first run", "C", app::MessageKind::kError);
  window.reset();
  Open().ShowMessageAndLog("second run", "C", app::MessageKind::kError);
  const std::string log = testsupport::ReadFile(LogPath());
  EXPECT_NE(log.find("first run"), std::string::npos);
  EXPECT_NE(log.find("second run"), std::string::npos);
}

TEST_F(StartupTest, DamagedBuiltInImageIsReportedThenTheWindowCloses) {
  ports.rows = {{"ttyUSB0", "ttyUSB0 A"}};
  window = std::make_unique<app::TfrmMain>([&] {
    app::AppEnvironment env = Environment();
    env.makeLoaderHost = [](HalvLog* log) {
      auto host = std::make_unique<HalvBSLHost>(log);
      std::string text(kBuiltinImageText, kBuiltinImageSize);
      // Flips the middle character: '0' becomes '1' and anything else becomes '0', so the text
      // always changes and the install reports -101.
      text[text.size() / 2] = text[text.size() / 2] == '0' ? '1' : '0';
      host->constructionStatus =
          BSLInstallImage(host.get(), text.data(), text.size(), kBuiltinImageLength,
                          kBuiltinImageSum, kBuiltinImageVectors);
      return host;
    };
    return env;
  }());
  bool visibleWhenReported = false;
  bool startEnabledWhenReported = true;
  // Records the window at the moment of the report: still visible, with Start already disabled.
  dialogs.onMessage = [&](const ShownDialog&) {
    visibleWhenReported = window->isVisible();
    startEnabledWhenReported = window->ui()->btnStart->isEnabled();
  };
  window->show();
  EXPECT_EQ(window->state().gBSL->constructionStatus, -101);
  EXPECT_FALSE(window->ui()->btnStart->isEnabled()) << "a damaged image never reaches a device";
  EXPECT_TRUE(window->timerConstructorErrors->isActive());
  EXPECT_EQ(window->timerConstructorErrors->interval(), 100);
  // The window closes itself after the message, driven by the 100 ms timer, within at most 3000
  // ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 3000));
  ASSERT_EQ(dialogs.Messages().size(), 1u);
  const ShownDialog m = dialogs.Messages()[0];
  EXPECT_EQ(m.caption, "Application Launch Error");
  EXPECT_EQ(m.kind, app::MessageKind::kError);
  EXPECT_EQ(m.text,
            "The internal firware file for this QT7 Pro Firmware Updater is corrupt.\n\n"
            "Please restart this application and try again.");
  EXPECT_TRUE(visibleWhenReported);
  EXPECT_FALSE(startEnabledWhenReported);
  const std::string log = testsupport::ReadFile(LogPath());
  EXPECT_NE(log.find("HalvBSL frmMain"), std::string::npos);
  EXPECT_NE(log.find("HostBSL class got an constructor error (-101)"), std::string::npos);
  // The "Told User" entry comes before the entry with the constructor error in the log.
  EXPECT_LT(log.find("ErrorOK Told User:"), log.find("HostBSL class got an constructor error"));
  QSettings stored(QString::fromStdString(SettingsFile()), QSettings::IniFormat);
  // The stored CommPort shows that the normal close path ran after the error.
  EXPECT_EQ(stored.value("CommPort").toString().toStdString(), "ttyUSB0") << "the close ran";
}

// -60 gets the out-of-memory text. Any other status, such as -7, gets the general text with the
// number in brackets.
TEST(LaunchErrorText, ByConstructionStatus) {
  const std::string c = "QT7 Pro Firmware Updater";
  EXPECT_EQ(app::BuildLaunchErrorText(c, -60),
            "The QT7 Pro Firmware Updater ran out of memory while allocating internal buffers.\n\n"
            "Please restart this application and try again.");
  EXPECT_EQ(app::BuildLaunchErrorText(c, -7),
            "The QT7 Pro Firmware Updater got an unexpected error starting up.\n[Error: -7]\n\n"
            "Please restart this application and try again.");
}

// This runs only when LC_TIME is German. LC_NUMERIC must stay "C", so snprintf and strtod keep the
// decimal point.
TEST(Locale, NumbersStayInCConventionsUnderAGermanLocale) {
  // The environment asked for German; the application object took it for everything else.
  const char* time = setlocale(LC_TIME, nullptr);
  if (!time || std::string(time).find("de_DE") == std::string::npos)
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", 1.5);
  EXPECT_STREQ(buf, "1.50");
  EXPECT_DOUBLE_EQ(strtod("2.25", nullptr), 2.25);
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// The program name is dropped from the arguments. Settings and dialogs point at the services' own
// members, and the help contact is several lines with no trailing newline.
TEST(ProductionEnvironment, CommandLineAfterTheProgramNameAndTheBuildsTexts) {
  app::ProductionServices services;
  app::AppEnvironment env = services.Environment({"HalvBSL", "-rep", "-factory"});
  EXPECT_EQ(env.arguments, (std::vector<std::string>{"-rep", "-factory"}));
  EXPECT_EQ(env.settings, &services.settings);
  EXPECT_EQ(env.dialogs, &services.dialogs);
  EXPECT_NE(env.build.helpContact.find('\n'), std::string::npos) << "a block of lines";
  EXPECT_NE(env.build.helpContact.back(), '\n');
  ASSERT_TRUE(env.build.fileVersion.value);
  EXPECT_EQ(*env.build.fileVersion.value, HALVBSL_VERSION_STRING);
  EXPECT_FALSE(env.programFolder.empty());
}

// Other schemes, an empty string and a bare word are all refused.
TEST(ProductionEnvironment, OnlyWebAddressesAreOpened) {
  app::DesktopUrlOpener opener;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "", "x"})
    EXPECT_FALSE(opener.Open(url)) << url;
}

}  // namespace
}  // namespace apptest
