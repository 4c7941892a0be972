// The File and Settings commands of the main window, the start-up data-erase warning and the
// close guard, without an instrument.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/main_form_update.h"
#include "app/settings_file_texts.h"
#include "loader/bsl_host.h"
#include "platform/device_list.h"
#include "platform/file_lock.h"
#include "tests/app/app_fixture.h"
#include "ui_mainwindow.h"

namespace {

namespace fs = std::filesystem;

class MenuTest : public apptest::WindowFixture {
 protected:
  void SetUp() override {
    apptest::WindowFixture::SetUp();
    ports.rows = {{"ttyUSB0", "ttyUSB0 FT232R USB UART"}};
    // Never the machine's own ports: the listed port leads nowhere.
    fs::create_directories(dir.filePath("sys").toStdString());
    fs::create_directories(dir.filePath("dev").toStdString());
    platform::SetDeviceFoldersForTest(dir.filePath("sys").toStdString().c_str(),
                                      dir.filePath("dev").toStdString().c_str());
  }
  void TearDown() override {
    window.reset();
    platform::SetDeviceFoldersForTest(nullptr, nullptr);
  }
  Ui::TfrmMain* Ui() { return window->ui(); }
  app::MainState& State() { return window->state(); }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A small firmware file; its name gives the model.
  std::string Image(const std::string& name) {
    return Write(name, "@1100\n31 40 00 0A\n@FFFE\n00 11\nq\n");
  }
  // The settings file of the model name, marked as an update's that did not finish.
  std::string Mark(const std::string& name, const std::string& type, const std::string& serial) {
    fs::create_directories(DataFolder());
    const std::string path = DataFolder() + "/" + name + ".settings.txt";
    std::ofstream(path, std::ios::binary)
        << kHead + "type=\"" + type + "\"\r\nsn=\"" + serial + "\"\r\nerased=\"1\"\r\n";
    return path;
  }
  // File > Open Firmware File with path picked in the dialog.
  void OpenImage(const std::string& path) {
    dialogs.nextFile = path;
    Ui()->OpenFirmwareFile1->trigger();
  }
  // The status line, "" while it is hidden.
  std::string StatusLine() {
    return Ui()->statusText->isHidden() ? std::string() : Ui()->statusText->text().toStdString();
  }

  const std::string kHead = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";
};

// Normal mode: the warning half a second after start-up, then the quiet version check is armed.
TEST_F(MenuTest, DataEraseWarningOnce) {
  Open();
  EXPECT_TRUE(window->timerEraseWarn->isActive());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.Messages().empty(); }, 3000));
  const auto shown = dialogs.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Data Erase Warning");
  EXPECT_EQ(shown[0].kind, app::MessageKind::kWarning);
  EXPECT_EQ(shown[0].text,
            "WARNING: The QT7 Pro Firmware Updater will erase all measurement data\n stored in "
            "your QT7 Pro.\n\n Please download any data you want to save before continuing.");
  EXPECT_FALSE(window->timerEraseWarn->isActive());
  EXPECT_TRUE(window->tWebCheck->isActive());
}

TEST_F(MenuTest, OpenFirmwareFile) {
  Open();
  EXPECT_FALSE(Ui()->OpenFirmwareFile1->isEnabled());  // only in representative or factory mode
  window.reset();
  arguments = {"-rep"};
  Open();
  ASSERT_TRUE(Ui()->OpenFirmwareFile1->isEnabled());
  dialogs.nextFile = Write("LM60-1-50.txt", "@1100\n31 40 00 0A\n@FFFE\n00 11\nq\n");
  Ui()->OpenFirmwareFile1->trigger();
  EXPECT_EQ(dialogs.shown.front().form, "open");
  EXPECT_EQ(dialogs.shown.front().caption, "Please select a firmware file");
  EXPECT_EQ(State().gDisplayName, "Lumetra LM-60");
  EXPECT_EQ(Ui()->userText2->text(), "LM60-1.50");
  EXPECT_EQ(Ui()->userText1->text(), "This utility updates Lumetra LM-60 firmware to");
  EXPECT_EQ(Ui()->commLabel->text(), "Connect to Lumetra LM-60 with Comm Port");
  EXPECT_EQ(Ui()->lblConnect->text(), "Connect Lumetra LM-60 to computer comm port.");
  EXPECT_EQ(window->windowTitle(), "QT7 Pro Firmware Updater");
  EXPECT_EQ(State().gUpdaterVersion, 150u);
  EXPECT_EQ(dialogs.shown.back().form, "beep");
  // A cancelled dialog changes nothing; during a run the command does nothing at all.
  dialogs.shown.clear();
  dialogs.nextFile.reset();
  Ui()->OpenFirmwareFile1->trigger();
  EXPECT_EQ(dialogs.shown.size(), 1u);
  State().gBusy = true;
  Ui()->OpenFirmwareFile1->trigger();
  EXPECT_EQ(dialogs.shown.size(), 1u);
  State().gBusy = false;
}

// Before any Start, the status line says that an update waits to be finished while the settings
// file of the window's model is marked: at start-up, and after File > Open Firmware File picks a
// model. Not where the file is unmarked, missing or unreadable, or another run holds it.
TEST_F(MenuTest, TheStatusLineSaysThatAnUpdateWaitsWhileTheFileIsMarked) {
  const std::string marked = kHead + "type=\"QP\"\r\nsn=\"QP-01234\"\r\nerased=\"1\"\r\n";
  struct Row {
    const char* name;
    std::string text;    // the file; "" none, "/" a folder in its place
    bool held;           // another run holds it
    const char* serial;  // the line names it; null: no line
  };
  const std::vector<Row> rows = {
      {"marked", marked, false, "QP-01234"},
      {"marked, no serial number", kHead + "type=\"QP\"\r\nerased=\"1\"\r\n", false, ""},
      {"unmarked", kHead + "type=\"QP\"\r\nsn=\"QP-01234\"\r\n", false, nullptr},
      {"missing", "", false, nullptr},
      {"not a file", "/", false, nullptr},
      {"held by another run", marked, true, nullptr},
  };
  const std::string settings = DataFolder() + "/QT7 Pro.settings.txt";
  for (const Row& row : rows) {
    fs::remove_all(settings);
    fs::create_directories(DataFolder());
    if (row.text == "/")
      fs::create_directories(settings);
    else if (!row.text.empty())
      std::ofstream(settings, std::ios::binary) << row.text;
    platform::FileLock other;
    if (row.held) {
      ASSERT_EQ(other.TryTake(settings + ".lock"), 1);
    }
    window.reset();
    Open();
    EXPECT_EQ(Ui()->statusText->isHidden(), row.serial == nullptr) << row.name;
    if (row.serial) {
      EXPECT_EQ(Ui()->statusText->text().toStdString(),
                app::WaitingUpdateStatus("QT7 Pro", row.serial))
          << row.name;
    }
  }

  // Another model's file: its line comes when a firmware file of that model is opened.
  fs::remove_all(settings);
  window.reset();
  arguments = {"-rep"};
  Open();
  ASSERT_TRUE(Ui()->statusText->isHidden());
  Mark("Lumetra LM-60", "LM60", "LM-777");
  OpenImage(Image("LM60-1-50.txt"));
  ASSERT_EQ(State().gDisplayName, "Lumetra LM-60");
  EXPECT_FALSE(Ui()->statusText->isHidden());
  EXPECT_EQ(Ui()->statusText->text().toStdString(),
            app::WaitingUpdateStatus("Lumetra LM-60", "LM-777"));
}

// Start updates the model of the image that is in. After File > Open Firmware File puts in
// another model's image, no line stays that tells to press Start to finish the update of the
// model before: while that model's file is marked the line says how to get back to it, else the
// line goes. Its own image brings its own waiting line back. Lines of no waiting update stay.
TEST_F(MenuTest, NoLineTellsToPressStartForAnotherModelsUpdate) {
  const std::string qt7 = DataFolder() + "/QT7 Pro.settings.txt";
  const std::string qpImage = Image("QP-1-26.txt");
  const std::string vs4Image = Image("VS4-2-06.txt");
  const std::string lm60Image = Image("LM60-1-50.txt");
  const std::string waiting = app::WaitingUpdateStatus("QT7 Pro", "QP-01234");
  const std::string elsewhere =
      app::WaitingElsewhereStatus("QT7 Pro", "QP-01234", "QT7 Pro Firmware Updater");
  ASSERT_EQ(elsewhere.find("Start to"), std::string::npos) << elsewhere;
  arguments = {"-rep"};

  Mark("QT7 Pro", "QP", "QP-01234");
  Open();
  ASSERT_EQ(StatusLine(), waiting);
  OpenImage(vs4Image);
  ASSERT_EQ(State().gDisplayName, "Vesmira 4");
  EXPECT_EQ(StatusLine(), elsewhere);
  EXPECT_EQ(Ui()->userText1->text(), "This utility updates Vesmira 4 firmware to");
  EXPECT_EQ(Ui()->lblConnect->text(), "Connect Vesmira 4 to computer comm port.");
  EXPECT_EQ(window->windowTitle(), "QT7 Pro Firmware Updater");
  OpenImage(lm60Image);  // a third model: the QT7 Pro's update still waits for its image
  EXPECT_EQ(StatusLine(), elsewhere);
  OpenImage(qpImage);
  ASSERT_EQ(State().gDisplayName, "QT7 Pro");
  EXPECT_EQ(StatusLine(), waiting);

  // Another model's line names that model, without the restart of the built-in image's.
  fs::remove(qt7);
  Mark("Lumetra LM-60", "LM60", "LM-777");
  OpenImage(lm60Image);
  EXPECT_EQ(StatusLine(), app::WaitingUpdateStatus("Lumetra LM-60", "LM-777"));
  OpenImage(vs4Image);
  EXPECT_EQ(StatusLine(), app::WaitingElsewhereStatus("Lumetra LM-60", "LM-777", ""));
  fs::remove(DataFolder() + "/Lumetra LM-60.settings.txt");

  // Where the other model's update waits no more, or another window's run holds its file, or the
  // line up is about that model's image now in, the line goes.
  struct Row {
    const char* name;
    std::function<void()> between;  // after the QT7 Pro's line, before the image is opened
    const std::string* then;        // the image opened
  };
  platform::FileLock other;
  const std::vector<Row> rows = {
      {"finished elsewhere", [&] { fs::remove(qt7); }, &vs4Image},
      {"mark taken off",
       [&] { std::ofstream(qt7, std::ios::binary) << kHead + "type=\"QP\"\r\nsn=\"QP-01234\"\r\n"; },
       &vs4Image},
      {"held by another run", [&] { ASSERT_EQ(other.TryTake(qt7 + ".lock"), 1); }, &vs4Image},
      {"its own image, finished meanwhile",
       [&] {
         OpenImage(vs4Image);
         ASSERT_EQ(StatusLine(), elsewhere);
         fs::remove(qt7);
       },
       &qpImage},
  };
  for (const Row& row : rows) {
    Mark("QT7 Pro", "QP", "QP-01234");
    window.reset();
    Open();
    ASSERT_EQ(StatusLine(), waiting) << row.name;
    row.between();
    OpenImage(*row.then);
    EXPECT_EQ(StatusLine(), "") << row.name;
    other.Release();
  }

  // A line of the run's own, with nothing marked, stays whatever model is opened.
  fs::remove(qt7);
  window.reset();
  Open();
  window->UpdateRun().ShowStatus("Successfully updated firmware in 9 seconds.");
  OpenImage(vs4Image);
  EXPECT_EQ(StatusLine(), "Successfully updated firmware in 9 seconds.");
}

// Outside a run, wherever the window would show no line, other models' waiting updates are told:
// at start-up, after File > Open Firmware File and after a run that leaves no line of its own.
TEST_F(MenuTest, OtherModelsWaitingUpdatesAreToldWhereNoLineStands) {
  const std::string vs4Image = Image("VS4-2-06.txt");
  const std::string lm60Image = Image("LM60-1-50.txt");
  const std::string vs4 = app::WaitingElsewhereStatus("Vesmira 4", "VS4-0042", "");
  arguments = {"-rep"};

  Mark("Vesmira 4", "VS4", "VS4-0042");
  Open();
  EXPECT_EQ(StatusLine(), vs4);
  OpenImage(lm60Image);
  EXPECT_EQ(StatusLine(), vs4);
  // No instrument on the port: the run of a third model's image fails before anything is sent.
  QTest::mouseClick(Ui()->btnStart, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Ui()->btnStart->isEnabled() && !State().gBusy; },
                              30000));
  ASSERT_FALSE(dialogs.Messages().empty());
  EXPECT_EQ(dialogs.Messages().back().caption, "Connection Error");
  EXPECT_EQ(StatusLine(), vs4);
  OpenImage(vs4Image);
  EXPECT_EQ(StatusLine(), app::WaitingUpdateStatus("Vesmira 4", "VS4-0042"));

  // Two other models: both told, in the catalogue's order.
  Mark("Lumetra LM-60", "LM60", "LM-777");
  window.reset();
  Open();
  EXPECT_EQ(StatusLine(), app::WaitingElsewhereStatus({{"Lumetra LM-60", "LM-777"},
                                                 {"Vesmira 4", "VS4-0042"}},
                                                ""));
  // The built-in image's model comes first, with the way back by a new start.
  fs::remove(DataFolder() + "/Vesmira 4.settings.txt");
  Mark("QT7 Pro", "QP", "QP-01234");
  OpenImage(vs4Image);
  EXPECT_EQ(StatusLine(), app::WaitingElsewhereStatus({{"QT7 Pro", "QP-01234"},
                                                 {"Lumetra LM-60", "LM-777"}},
                                                "QT7 Pro Firmware Updater"));
}

// Without -rep File > Open Firmware File is disabled: another model's line sends the user to that
// model's own updater, at start-up and after a run that fails before the erase. While the window's
// own model's file is marked too, its line comes first and names the other model after it, with
// and without -rep, and so does the line a failed run leaves.
TEST_F(MenuTest, AnotherModelsWaitingUpdateWithoutRepAndBesideTheOwnLine) {
  const std::string vs4 = app::WaitingElsewhereStatus("Vesmira 4", "VS4-0042", "", false);
  const std::string vs4Rep = app::WaitingElsewhereStatus("Vesmira 4", "VS4-0042", "", true);
  const auto startWithoutInstrument = [&] {
    dialogs.shown.clear();
    QTest::mouseClick(Ui()->btnStart, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Ui()->btnStart->isEnabled() && !State().gBusy; }, 30000));
    const auto shown = dialogs.Messages();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [](const auto& m) { return m.caption == "Connection Error"; }));
  };

  Mark("Vesmira 4", "VS4", "VS4-0042");
  Open();
  ASSERT_FALSE(Ui()->OpenFirmwareFile1->isEnabled());
  EXPECT_EQ(StatusLine(), vs4);
  EXPECT_NE(vs4.find("To finish it, start the Vesmira 4 Firmware Updater."), std::string::npos);
  EXPECT_EQ(vs4.find("Open"), std::string::npos) << vs4;
  startWithoutInstrument();
  EXPECT_EQ(StatusLine(), vs4);

  const std::string own = app::WaitingUpdateStatus("QT7 Pro", "QP-01234");
  Mark("QT7 Pro", "QP", "QP-01234");
  for (const bool rep : {false, true}) {
    window.reset();
    arguments.clear();
    if (rep) arguments.push_back("-rep");
    Open();
    EXPECT_EQ(StatusLine(), own + "\n" + (rep ? vs4Rep : vs4)) << (rep ? "-rep" : "no -rep");
  }
  startWithoutInstrument();
  EXPECT_EQ(StatusLine(), own + "\n" + vs4Rep);
}

TEST_F(MenuTest, DumpFirmwareImage) {
  Open();
  const std::string path = dir.filePath("dump.txt").toStdString();
  dialogs.nextFile = path;
  Ui()->DumpFirmwareImage1->trigger();  // reached by its shortcut although it is in no menu
  EXPECT_EQ(dialogs.shown.back().caption, "Save Firmware Image");
  ASSERT_TRUE(fs::exists(path));
  EXPECT_GT(fs::file_size(path), 100000u);
  dialogs.nextFile = dir.filePath("no-such-folder/dump.txt").toStdString();
  Ui()->DumpFirmwareImage1->trigger();
  ASSERT_FALSE(dialogs.Messages().empty());
  const auto last = dialogs.Messages().back();
  EXPECT_EQ(last.caption, "Error");
  EXPECT_EQ(last.kind, app::MessageKind::kWarning);
  EXPECT_EQ(last.text, "Error saving firmware image: -2");
}

TEST_F(MenuTest, SettingsMenu) {
  arguments = {"-factory"};
  Open();
  Ui()->ForceFindAllCommPorts1->trigger();
  EXPECT_TRUE(State().gFindAllComms);
  EXPECT_TRUE(Ui()->ForceFindAllCommPorts1->isChecked());
  Ui()->DontEraseData1->trigger();
  EXPECT_TRUE(State().gDontEraseData);
  Ui()->DontEraseData1->trigger();
  EXPECT_FALSE(State().gDontEraseData);
  Ui()->PromptforSerialNumber1->trigger();
  EXPECT_TRUE(State().gReplaceSerial);
  EXPECT_FALSE(Ui()->newSNstr->isHidden());
  EXPECT_FALSE(Ui()->newSN->isHidden());
  Ui()->PromptforSerialNumber1->trigger();
  EXPECT_TRUE(Ui()->newSNstr->isHidden());
}

// A serial number pasted from a table or a mail brings tabs and line ends along, or the next
// field. The instrument's command line cannot take them, and the number is sent only after the
// flash: the edit keeps the first field of a paste, cut to 15 characters after that. Typed text
// stops at 15 characters wherever it goes.
TEST_F(MenuTest, PastedSerialNumberKeepsItsFirstField) {
  arguments = {"-factory"};
  Open();
  Ui()->PromptforSerialNumber1->trigger();
  QLineEdit* edit = Ui()->newSNstr;
  const struct {
    std::string typed, pasted, kept;
  } cases[] = {
      {"", "NEW999", "NEW999"},
      {"", "QP-01234\tREV B", "QP-01234"},
      {"", "QP-01234\r\nQP-05678\r\n", "QP-01234"},
      {"", "\tABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
      {"", "\x01\x7f" "NEW\x1b" "999", "NEW"},
      {"", "ABCDEFGHIJKLMNOPQR\tX", "ABCDEFGHIJKLMNO"},
      {"QP", "\t-01\t99", "QP-01"},
      {"QP-0123456789", "\t4567", "QP-012345678945"},
      {"", "\t\n", ""},
      {"ABCDEFGHIJKLMNOPQ", "", "ABCDEFGHIJKLMNO"},
  };
  for (const auto& c : cases) {
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(c.typed));
    if (!c.pasted.empty()) {
      QApplication::clipboard()->setText(QString::fromStdString(c.pasted));
      edit->paste();
    }
    EXPECT_EQ(edit->text().toStdString(), c.kept) << c.typed << " then " << c.pasted;
    EXPECT_EQ(edit->cursorPosition(), edit->text().size()) << c.pasted;
  }
  // A key typed into the middle of a full edit changes nothing.
  edit->setCursorPosition(3);
  QTest::keyClicks(edit, "Z");
  EXPECT_EQ(edit->text().toStdString(), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(edit->cursorPosition(), 3);
}

// Start and File > Update Firmware only request the run; it begins from the timer.
TEST_F(MenuTest, UpdateFirmwareRequestsARunLikeStart) {
  arguments = {"-rep"};
  Open();
  Ui()->UpdateFirmware1->trigger();
  EXPECT_FALSE(Ui()->btnStart->isEnabled());
  EXPECT_FALSE(Ui()->btnClose->isEnabled());
  EXPECT_FALSE(Ui()->UpdateFirmware1->isEnabled());
  EXPECT_TRUE(Ui()->statusText->isHidden());
  EXPECT_TRUE(window->timerStart->isActive());
  // No instrument on the port: the run fails with its dialog and gives everything back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Ui()->btnStart->isEnabled(); }, 30000));
  ASSERT_FALSE(dialogs.Messages().empty());
  EXPECT_EQ(dialogs.Messages().back().caption, "Connection Error");
  EXPECT_TRUE(Ui()->btnClose->isEnabled());
  EXPECT_TRUE(Ui()->UpdateFirmware1->isEnabled());
  EXPECT_TRUE(Ui()->statusText->isHidden());
}

TEST_F(MenuTest, CloseGuard) {
  arguments = {"-rep"};
  Open();
  State().gBusy = true;
  window->close();
  Ui()->Exit1->trigger();
  EXPECT_TRUE(window->isVisible());
  int boxes = 0;
  for (const auto& d : dialogs.shown) {
    if (d.form != "okbox") continue;
    ++boxes;
    EXPECT_EQ(d.caption, "Don't Quit Now!");
  }
  EXPECT_EQ(boxes, 2);
  EXPECT_TRUE(dialogs.Messages().empty());  // the refusal is not logged
  State().gBusy = false;
  window->close();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
