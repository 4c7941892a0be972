// A message box under a window manager: each line of its text whole, the box on the screen and
// centred on the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/texts.h"
#include "app/qt_services.h"
#include "tests/support/box_lines.h"

namespace desktoptest {
namespace {

TEST(DesktopMessageBox, HelpKeepsItsLinesOnTheScreenCentredOnTheWindow) {
  QWidget owner;
  // The owner gets a fixed size so its centre on the screen is a definite target; the box's centre
  // must land within 40 pixels of it, measured as Manhattan distance.
  owner.resize(342, 280);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 5000));
  app::QtDialogService service(&owner);
  testsupport::BoxLines lines;
  QPoint boxCentre;
  // The watcher is armed before ShowMessage because the checks right after that call expect the
  // box to have been measured and closed by then; Return is sent to wherever the keyboard is, as a
  // user would press it.
  testsupport::OnNextBox(
      true,
      [&](QMessageBox* box) {
        testsupport::MeasureBox(box, &lines);
        boxCentre = testsupport::OnScreen(box).center();
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
      },
      20);
  service.ShowMessage(app::BuildHelpText("QT7 Pro Firmware Updater", "QT7 Pro", true,
                                         "Halvorn Devices, Inc.\nE-mail: support@halvorn.example"),
                      "Help", app::MessageKind::kPlain);
  // seen stays false if no box ever became active, and then every check below would pass on empty
  // data.
  ASSERT_TRUE(lines.seen);
  EXPECT_TRUE(lines.wrapped.empty()) << lines.wrapped.size() << " lines wrapped, first: "
                                     << (lines.wrapped.empty() ? "" : lines.wrapped[0]);
  EXPECT_TRUE(lines.withinScreen);
  const QPoint ownerCentre = testsupport::OnScreen(&owner).center();
  EXPECT_LE((boxCentre - ownerCentre).manhattanLength(), 40)
      << "box at " << boxCentre.x() << "," << boxCentre.y() << ", window at " << ownerCentre.x()
      << "," << ownerCentre.y();
}

}  // namespace
}  // namespace desktoptest
