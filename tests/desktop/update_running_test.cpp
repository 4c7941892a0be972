// The settings file's boxes under a window manager: the real main window with real message boxes,
// against the simulated type-7 instrument. A second window's Start while another process holds
// the model's settings file is refused with one box, the keyboard comes back to the window after
// it, nothing reaches the instrument, and Start works once the holder has ended. On the loader
// road, Cancel at the question leaves a status line that says what the instrument holds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <map>
#include <string>

#include "app/main_form.h"
#include "app/qt_services.h"
#include "app/settings_file_texts.h"
#include "sim/updatable_instrument.h"
#include "tests/app/app_fixture.h"
#include "tests/comm/fake_device_tree.h"
#include "tests/support/box_lines.h"
#include "tests/support/test_files.h"
#include "ui_mainwindow.h"

extern char** environ;

namespace desktoptest {
namespace {

namespace fs = std::filesystem;

// Another process holding the lock of the settings file until its standard input closes:
// flock(1) with cat, as a second copy of the updater holds it for its run.
struct LockHolder {
  pid_t pid = -1;
  int input = -1;
  bool Start(const std::string& lockPath) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    char* argv[] = {const_cast<char*>("flock"), const_cast<char*>("-x"),
                    const_cast<char*>(lockPath.c_str()), const_cast<char*>("cat"), nullptr};
    const int rc = posix_spawnp(&pid, "flock", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input = fds[1];
    return rc == 0;
  }
  void End() {
    if (input >= 0) close(input);
    input = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~LockHolder() {
    if (pid > 0) kill(pid, SIGKILL);
    End();
  }
};

class UpdateRunningWindow : public apptest::WindowFixture {
 protected:
  void SetUp() override {
    apptest::WindowFixture::SetUp();
    faketree::UsbFacts usb;
    usb.serial = "QP7SIM";
    usb.productName = "FT232R USB UART";
    tree.AddUsb("ttyUSB0", usb, false);
    arguments = {"-rep"};  // no start-up warning
  }
  void TearDown() override {
    window.reset();
    peer.Stop();
  }
  // The instrument on the line, then the window with real boxes.
  void Open(halvsim::LoaderSimConfig loader = {}) {
    sim = std::make_unique<halvsim::UpdatableInstrument>(halvsim::DefaultInstrumentProfile(7),
                                                         loader);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.LinkInto(tree.Dev(), "ttyUSB0"));
    peer.Start(sim->MakeBehaviour());
    before = sim->Instrument().Settings();
    app::AppEnvironment env = Environment();
    env.ports = &systemPorts;
    env.dialogs = &boxes;
    window = std::make_unique<app::TfrmMain>(env);
    boxes.SetOwner(window.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
    ASSERT_TRUE(fs::is_directory(DataFolder()));
  }
  // The next box once it is the active window: measured, then answered with a key where the
  // keyboard is, as a user would.
  struct SeenBox {
    testsupport::BoxLines lines;
    std::string title, text;
  };
  static void AnswerNextBox(Qt::Key key, SeenBox* seen) {
    testsupport::OnNextBox(true, [key, seen](QMessageBox* box) {
      testsupport::MeasureBox(box, &seen->lines);
      seen->title = box->windowTitle().toStdString();
      seen->text = box->text().toStdString();
      QTest::keyClick(static_cast<QWidget*>(nullptr), key);
    });
  }
  bool WaitForTheRunsEnd(int ms) {
    return QTest::qWaitFor(
        [&] { return window->ui()->btnStart->isEnabled() && !window->state().gBusy; }, ms);
  }

  faketree::DeviceTree tree;
  app::CommPortSource systemPorts;
  halvsim::PtyPeer peer;
  std::unique_ptr<halvsim::UpdatableInstrument> sim;
  std::map<std::string, std::string> before;
  app::QtDialogService boxes;
};

TEST_F(UpdateRunningWindow, StartIsRefusedWhileTheFileIsHeldAndWorksAfterwards) {
  Open();
  Ui::TfrmMain* ui = window->ui();
  const std::string settings = DataFolder() + "/QT7 Pro.settings.txt";

  LockHolder holder;
  ASSERT_TRUE(holder.Start(settings + ".lock"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(settings + ".lock"); }, 5000));
  QTest::qWait(100);  // flock(1) takes the lock right after making the file

  SeenBox seen;
  AnswerNextBox(Qt::Key_Return, &seen);
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.lines.seen; }, 10000));
  ASSERT_TRUE(WaitForTheRunsEnd(10000));
  EXPECT_EQ(seen.title, "Update Running");
  EXPECT_EQ(seen.text,
            app::UpdateRunningText(window->Caption(), "QT7 Pro", settings));
  EXPECT_TRUE(seen.lines.wrapped.empty()) << seen.lines.wrapped.size() << " lines wrapped in "
                                     << seen.lines.labelWidth << " px, first: "
                                     << (seen.lines.wrapped.empty() ? "" : seen.lines.wrapped[0]);
  EXPECT_TRUE(seen.lines.withinScreen);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
  EXPECT_FALSE(ui->statusText->isVisible());
  EXPECT_EQ(ui->lblConnect->text().toStdString(), "Connect QT7 Pro to computer comm port.");
  EXPECT_TRUE(sim->Instrument().Lines().empty());
  EXPECT_EQ(sim->Loader().BootLines(), 0);
  EXPECT_FALSE(fs::exists(settings));

  // The other run ends; Start again goes through, every box of the run answered OK.
  holder.End();
  auto* okEveryBox = new QTimer(window.get());
  int moreBoxes = 0;
  QObject::connect(okEveryBox, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++moreBoxes;
      box->accept();
    }
  });
  okEveryBox->start(50);
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  EXPECT_FALSE(ui->btnStart->isEnabled());  // until the run has ended
  ASSERT_TRUE(WaitForTheRunsEnd(120000));
  okEveryBox->stop();
  EXPECT_EQ(ui->statusText->text().left(32).toStdString(), "Successfully updated firmware in");
  EXPECT_EQ(sim->Loader().Restarts(), 1);
  EXPECT_EQ(sim->Instrument().Settings(), before);
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_LE(moreBoxes, 1) << "beyond the calibration reminder";
}

// The instrument waits in its loader, erased; the file an earlier run left is marked. After the
// flash the instrument has no serial number to tell it by, and the user says it is another one.
TEST_F(UpdateRunningWindow, CancelOnTheLoaderRoadLeavesAStatusLineThatSaysWhatItHolds) {
  halvsim::LoaderSimConfig loader;
  loader.start = halvsim::LoaderState::kWaiting;
  Open(loader);
  Ui::TfrmMain* ui = window->ui();
  const std::string settings = DataFolder() + "/QT7 Pro.settings.txt";
  const std::string left = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
                           "type=\"QP\"\r\nsn=\"QP-01234\"\r\nerased=\"1\"\r\n";
  ASSERT_TRUE(testsupport::WriteFile(settings, left));

  SeenBox seen;
  AnswerNextBox(Qt::Key_Escape, &seen);
  QTest::mouseClick(ui->btnStart, Qt::LeftButton);
  ASSERT_TRUE(WaitForTheRunsEnd(120000));
  ASSERT_TRUE(seen.lines.seen);
  EXPECT_EQ(seen.title, "Unfinished Update");
  EXPECT_NE(seen.text.find("Its new firmware is in place now"), std::string::npos)
      << seen.text;
  EXPECT_TRUE(seen.lines.wrapped.empty()) << seen.lines.wrapped.size() << " lines wrapped, first: "
                                     << (seen.lines.wrapped.empty() ? "" : seen.lines.wrapped[0]);
  EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 5000));
  EXPECT_EQ(sim->Loader().Restarts(), 1);
  EXPECT_TRUE(ui->statusText->isVisible());
  EXPECT_EQ(ui->statusText->text().toStdString(),
            app::NewFirmwareWithoutSettingsStatus());
  EXPECT_EQ(ui->statusBar->value(), 0);
  EXPECT_EQ(testsupport::ReadFile(settings), left);
  EXPECT_TRUE(ui->btnStart->isEnabled());
}

}  // namespace
}  // namespace desktoptest
