// Enter and Esc in the open port list act on the list alone; with the list closed they press the
// default button and Close, as in a dialog. Real keys, delivered where the keyboard is, to the
// real window under a window manager.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/app/app_fixture.h"
#include "ui_mainwindow.h"

namespace desktoptest {
namespace {

constexpr int kWaitMs = 5000;

// Presses a key where the keyboard is: the open popup's list, else the focus widget.
void PressKey(Qt::Key key) { QTest::keyClick(static_cast<QWidget*>(nullptr), key); }

struct KeyRow {
  const char* name;
  Qt::Key key;
  bool afterRun;  // Close is the default button, as after every run
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class PortListKeys : public apptest::WindowFixture, public testing::WithParamInterface<KeyRow> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // Names that open nothing: a run started by mistake must not reach a real port.
    const std::string none = dir.filePath("none").toStdString();
    ports.rows = {{none + "/ttyA", "ttyA first"}, {none + "/ttyB", "ttyB second"}};
  }
  // Opens the list as the user does, with a click on the closed combo box.
  QAbstractItemView* DropDown() {
    app::PortComboBox* combo = window->ui()->cbCommPort;
    QTest::mouseClick(combo, Qt::LeftButton);
    if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kWaitMs))
      return nullptr;
    QAbstractItemView* view = combo->view();
    if (!QTest::qWaitFor([view] { return view->window()->isVisible(); }, kWaitMs)) return nullptr;
    return view;
  }
};

TEST_P(PortListKeys, AKeyInTheOpenListActsOnTheListAlone) {
  const KeyRow& row = GetParam();
  app::TfrmMain& w = Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitMs));
  if (row.afterRun) w.SetDefaultButton(w.ui()->btnClose);
  QSignalSpy started(w.ui()->btnStart, &QPushButton::clicked);
  QSignalSpy closed(w.ui()->btnClose, &QPushButton::clicked);

  ASSERT_NE(DropDown(), nullptr) << "the list did not open";
  PressKey(Qt::Key_Down);
  PressKey(row.key);
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; },
                              kWaitMs))
      << "the key closes the list";
  w.timerStart->stop();  // a run started by mistake stops here
  QTest::qWait(50);
  EXPECT_EQ(started.count(), 0) << row.name << " in the list started an update";
  EXPECT_EQ(closed.count(), 0) << row.name << " in the list pressed Close";
  EXPECT_TRUE(w.isVisible()) << row.name << " in the list closed the program";
  const bool picks = row.key != Qt::Key_Escape;
  EXPECT_EQ(w.state().gPortName, ports.rows[picks ? 1 : 0].name);

  // With the list closed the same key reaches the window's button.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, kWaitMs));
  PressKey(row.key);
  w.timerStart->stop();
  if (row.key == Qt::Key_Escape) {
    EXPECT_EQ(closed.count(), 1);
  } else if (row.afterRun) {
    EXPECT_EQ(closed.count(), 1) << "Close is the default button after a run";
  } else {
    EXPECT_EQ(started.count(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, PortListKeys,
                         testing::Values(KeyRow{"Return", Qt::Key_Return, false},
                                         KeyRow{"Enter", Qt::Key_Enter, true},
                                         KeyRow{"Esc", Qt::Key_Escape, false}),
                         [](const testing::TestParamInfo<KeyRow>& info) {
                           return std::string(info.param.name) +
                                  (info.param.afterRun ? "AfterARun" : "OnAFreshWindow");
                         });

}  // namespace
}  // namespace desktoptest
