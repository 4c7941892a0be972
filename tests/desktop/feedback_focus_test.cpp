// After each message of the feedback form the keyboard is back in the form, on the field the
// message names: the real form and its real message boxes, closed by a key, under a window
// manager that decides which window is active when a box goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "tests/app/app_fixture.h"
#include "tests/support/box_lines.h"
#include "tests/web/loopback_server.h"
#include "ui_feedback.h"
#include "ui_mainwindow.h"
#include "web/form/feedback_form.h"

namespace desktoptest {
namespace {

constexpr int kWaitMs = 5000;

// The real form; only the file picker answers by itself.
class PickingForm : public TfrmWeb {
 public:
  using TfrmWeb::TfrmWeb;
  QString PickFile(const QString&) override { return nextPick; }
  QString nextPick;
};

// Closes the next message box with Return, pressed where the keyboard is, once the box is the
// active window; records its caption.
void CloseNextBoxByKey(QString* caption) {
  testsupport::OnNextBox(
      true,
      [caption](QMessageBox* box) {
        *caption = box->windowTitle();
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
      },
      20);
}

enum class Act { kSend, kPickFile };
enum class Entries { kNoName, kNoContact, kComplete, kFileGone };

struct FocusRow {
  const char* name;
  Entries entries;
  Act act;
  const char* caption;
  const char* focus;  // object name of the field that must have the focus; null: any of the form
};

void PrintTo(const FocusRow& row, std::ostream* os) { *os << row.name; }

class FeedbackFocus : public apptest::WindowFixture, public testing::WithParamInterface<FocusRow> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
  }
  app::TfrmMain& OpenWithForm() {
    int port;
    {
      webtest::LoopbackServer gone(
          [](const webtest::Request&) { return webtest::Reply(200, "OK", ""); });
      port = gone.Port();
    }
    const std::string nobody = "127.0.0.1:" + std::to_string(port);
    app::AppEnvironment env = Environment();
    env.makeFeedbackForm = [this, nobody](QWidget* owner) {
      auto f = std::make_unique<PickingForm>(owner, nobody, web::HttpTimeouts{2000, 2});
      form = f.get();
      return std::unique_ptr<TfrmWeb>(std::move(f));
    };
    window = std::make_unique<app::TfrmMain>(env);
    window->show();
    return *window;
  }
  std::string MakeFile(const char* name, size_t size) {
    const std::string p = dir.filePath(name).toStdString();
    std::ofstream(p, std::ios::binary);
    std::filesystem::resize_file(p, size);
    return p;
  }

  PickingForm* form = nullptr;
};

TEST_P(FeedbackFocus, AfterTheMessageTheFormHasTheKeyboard) {
  const FocusRow& row = GetParam();
  app::TfrmMain& w = OpenWithForm();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitMs));
  w.timerEraseWarn->stop();
  w.tWebCheck->stop();
  QSignalSpy started(w.ui()->btnStart, &QPushButton::clicked);
  QSignalSpy closed(w.ui()->btnClose, &QPushButton::clicked);

  form->SetFeedbackContext("QT7 Pro Firmware Updater", "QP 1.26", "", "", "support@halvorn.example",
                           "", "", "", dir.path().toStdString() + "/");
  form->show();
  form->raise();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form, kWaitMs));
  Ui::TfrmWeb& ui = form->Form();
  if (row.entries != Entries::kNoName) ui.edName->setText("Jane Doe");
  if (row.entries == Entries::kComplete || row.entries == Entries::kFileGone)
    ui.edEmail->setText("jane@lakes.example");
  if (row.entries == Entries::kFileGone) {
    form->nextPick = QString::fromStdString(MakeFile("notes.txt", 100));
    ui.btnSendFile->click();
    std::filesystem::remove(form->nextPick.toStdString());
  }
  ui.edName->setFocus();

  QString caption;
  CloseNextBoxByKey(&caption);
  if (row.act == Act::kSend) {
    QTest::mouseClick(ui.btnSend, Qt::LeftButton);
  } else {
    form->nextPick = QString::fromStdString(MakeFile("big.dat", 8388609));
    QTest::mouseClick(ui.btnSendFile, Qt::LeftButton);
  }
  ASSERT_EQ(caption.toStdString(), row.caption);

  EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form; }, kWaitMs))
      << "the active window is "
      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                       : "none");
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->window(), form);
  if (row.focus) {
    EXPECT_EQ(focus->objectName().toStdString(), row.focus);
    // What the user types next lands in that field.
    auto* edit = qobject_cast<QLineEdit*>(focus);
    ASSERT_NE(edit, nullptr);
    const QString before = edit->text();
    QTest::keyClicks(static_cast<QWidget*>(nullptr), "Zq");
    EXPECT_EQ(edit->text(), before + "Zq");
  }
  // Esc closes the form, not the program; Return and Esc never reached the main window.
  QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([this] { return !form->isVisible(); }, kWaitMs));
  w.timerStart->stop();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(closed.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FeedbackFocus,
    testing::Values(
        FocusRow{"NoName", Entries::kNoName, Act::kSend, "Missing Information", "edName"},
        FocusRow{"NoContact", Entries::kNoContact, Act::kSend, "Missing Information",
                 "edTelephone"},
        FocusRow{"FileTooBig", Entries::kComplete, Act::kPickFile, "File Size Error", nullptr},
        FocusRow{"FileGone", Entries::kFileGone, Act::kSend, "Error Reading File", nullptr},
        FocusRow{"SendFailed", Entries::kComplete, Act::kSend, "Error Sending Feedback",
                 nullptr}),
    [](const testing::TestParamInfo<FocusRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktoptest
