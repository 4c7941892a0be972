// The unfinished update's question under a window manager, answered with the keyboard as a user
// would: Return takes the default (OK), Esc is Cancel, and the keyboard goes back to the window
// that asked. Each line of it whole at the form's font and at a larger desktop font.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

#include "app/qt_services.h"
#include "app/settings_file_texts.h"
#include "tests/support/box_lines.h"

namespace desktoptest {
namespace {

struct KeyRow {
  const char* name;
  int pointSize;
  Qt::Key key;
  bool answer;
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class QuestionKeys : public testing::TestWithParam<KeyRow> {};

TEST_P(QuestionKeys, AnswerAndFocusBackInTheWindow) {
  // The application font is saved here and set back at the end, so that each row and each later
  // test starts from the same font.
  const QFont before = QApplication::font();
  QFont font = before;
  font.setPointSize(GetParam().pointSize);
  QApplication::setFont(font);

  // The line edit gives the keyboard a definite place in the owner, which is checked again after
  // the box has closed.
  QWidget owner;
  auto* layout = new QVBoxLayout(&owner);
  auto* edit = new QLineEdit(&owner);
  layout->addWidget(edit);
  owner.resize(342, 280);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 5000));
  // The window is activated and the edit focused before waiting, so the box opens from an active
  // window that has a known focus widget.
  owner.activateWindow();
  edit->setFocus();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner, 5000));

  app::QtDialogService service(&owner);
  testsupport::BoxLines lines;
  QString title;
  // The watcher must be armed before AskOkCancel, because that call only returns after the key has
  // closed the box.
  testsupport::OnNextBox(
      true,
      [&](QMessageBox* box) {
        testsupport::MeasureBox(box, &lines);
        title = box->windowTitle();
        QTest::keyClick(static_cast<QWidget*>(nullptr), GetParam().key);
      },
      20);
  // Return takes the box's default button (OK) and Escape takes Cancel, so the answer is true for
  // Return rows and false for Escape rows.
  const bool answer = service.AskOkCancel(
      app::UnfinishedUpdateQuestion(
          "QT7 Pro Firmware Updater", "QT7 Pro",
          {"QP-01234", "/home/maria.gonzalez/.local/share/Halvorn/HalvBSL/QT7 Pro.settings.txt"},
          false, true),
      "Unfinished Update");
  EXPECT_EQ(title.toStdString(), "Unfinished Update");
  EXPECT_EQ(answer, GetParam().answer);
  ASSERT_TRUE(lines.seen);
  EXPECT_TRUE(lines.wrapped.empty()) << lines.wrapped.size() << " lines wrapped in "
                                     << lines.labelWidth << " px, first: "
                                     << (lines.wrapped.empty() ? "" : lines.wrapped[0]);
  EXPECT_TRUE(lines.labelInside);
  EXPECT_TRUE(lines.withinScreen);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&owner, 5000));
  // The focus must come back to the same edit that held it, not only to some widget in the owner.
  EXPECT_EQ(QApplication::focusWidget(), edit);
  QApplication::setFont(before);
}

// Each key is run at 8 and at 11 points, so line wrapping is checked at two font sizes.
INSTANTIATE_TEST_SUITE_P(Keys, QuestionKeys,
                         testing::Values(KeyRow{"Return8pt", 8, Qt::Key_Return, true},
                                         KeyRow{"Escape8pt", 8, Qt::Key_Escape, false},
                                         KeyRow{"Return11pt", 11, Qt::Key_Return, true},
                                         KeyRow{"Escape11pt", 11, Qt::Key_Escape, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktoptest
