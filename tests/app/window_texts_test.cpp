// Every text of the main window shown whole: each label with each text it shows for every
// instrument type of the catalogue (after File > Open Firmware File for that type), measured with
// the label's own font metrics against the rectangle the label shows it in. Run at the form's
// font, under a larger desktop font, and with a larger font on the window itself; the scale
// factors run the same cases in processes of their own (tests/app/CMakeLists.txt).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <cstdlib>
#include <sstream>

#include "app/main_form_update.h"
#include "app/settings_file_texts.h"
#include "app_fixture.h"
#include "instrument/catalogue.h"
#include "tests/support/test_files.h"
#include "ui_mainwindow.h"

namespace apptest {
namespace {

// The texts the run shows in the status line and the instruction line for an instrument name.
std::vector<std::string> StatusTexts(const std::string& name) {
  return {"Connecting to " + name + "...",
          "Checking battery power...",
          "Saving settings for this " + name + "...",
          "Using saved settings for this " + name + "...",
          "Starting the firmware loader...",
          "Erasing firmware memory...",
          "Uploading new firmware code...",
          "Restarting the " + name + ", please wait...",
          "Checking new firmware...",
          "Restoring settings...",
          "Erasing old data...",
          "Successfully updated firmware in 9 seconds.",
          "Successfully updated firmware in 9999 seconds."};
}

// The lines a failed run leaves up once its box is closed, and the lines while an update waits to
// be finished, here or with another image; the window grows to hold them.
std::vector<std::string> EndStatusTexts(const std::string& name) {
  std::vector<std::string> texts = {app::NewFirmwareWithoutSettingsStatus()};
  for (app::BrokenOff where : {app::BrokenOff::kNoFirmware, app::BrokenOff::kNoAnswer,
                               app::BrokenOff::kFailedCheck})
    for (bool inFile : {true, false}) texts.push_back(app::BrokenOffStatus(where, name, inFile));
  // A file holds at most 15 characters of a serial number; the widest of them.
  const std::string widest = "WWWWWWWWWWWWWWW";
  for (const std::string& serial : {std::string(), widest}) {
    texts.push_back(app::WaitingUpdateStatus(name, serial));
    for (const char* restart : {"", "QT7 Pro Firmware Updater"})
      for (bool openFile : {true, false})
        texts.push_back(app::WaitingElsewhereStatus(name, serial, restart, openFile));
  }
  // Other models named after it: the longest names of the catalogue. The same after the model's
  // own waiting line and after the success line.
  for (size_t others = 1; others <= 3; ++others) {
    std::vector<app::WaitingModel> models = {{name, widest}};
    for (const char* other : {"Twinhead Seepage Meter", "Vesmira Series 3", "Canopy Sampler"})
      if (models.size() <= others) models.push_back({other, ""});
    for (bool openFile : {true, false}) {
      texts.push_back(app::WaitingElsewhereStatus(models, "QT7 Pro Firmware Updater", openFile));
      std::vector<app::WaitingModel> elsewhere(models.begin() + 1, models.end());
      elsewhere[0].serial = widest;
      const std::string after =
          "\n" + app::WaitingElsewhereStatus(elsewhere, "QT7 Pro Firmware Updater", openFile);
      texts.push_back(app::WaitingUpdateStatus(name, widest) + after);
      texts.push_back("Successfully updated firmware in 9999 seconds." + after);
    }
  }
  return texts;
}

std::vector<std::string> InstructionTexts(const std::string& name) {
  return {"Connect " + name + " to computer comm port.",
          "Do NOT disconnect " + name + " until finished.",
          "You may disconnect your " + name + " now."};
}

// Why `label` does not show its text whole, or empty: the text's extent (wrapped within the
// label's width when the label wraps) must lie inside the label's contents, inside every
// ancestor up to the client area, and over no other control of the window.
std::string WhyCut(const QLabel* label, QWidget* client) {
  const QString text = label->text();
  const QRect contents = label->contentsRect();
  const QFontMetrics fm(label->font());
  const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
  const QRect extent = fm.boundingRect(contents, flags, text);
  std::ostringstream why;
  if (!contents.contains(extent)) {
    why << "needs " << extent.width() << "x" << extent.height() << ", has " << contents.width()
        << "x" << contents.height();
    return why.str();
  }
  for (const QWidget* w = label; w != client && w->parentWidget(); w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    if (!parent->rect().contains(QRect(label->mapTo(parent, extent.topLeft()), extent.size()))) {
      why << "outside " << parent->objectName().toStdString();
      return why.str();
    }
  }
  const QRect inClient(label->mapTo(client, extent.topLeft()), extent.size());
  for (const QWidget* other : client->findChildren<QWidget*>()) {
    if (other == label || !other->isVisibleTo(client) || other->isAncestorOf(label) ||
        !other->findChildren<QWidget*>().isEmpty())
      continue;  // containers paint nothing of their own
    const QRect area(other->mapTo(client, QPoint(0, 0)), other->size());
    if (area.intersects(inClient)) {
      why << "under " << other->objectName().toStdString();
      return why.str();
    }
  }
  return "";
}

// Why `label` breaks the menu path that its text names over two lines, or empty: the label
// wraps its plain text as QPainter::drawText does, at the width of its contents.
std::string WhyMenuPathSplit(const QLabel* label) {
  const QString path = QString::fromUtf8(app::kOpenFirmwareFileMenu);
  QString text = label->text();
  const int at = text.indexOf(path);
  if (at < 0) return "";
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  std::string why;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(label->contentsRect().width());
    const int end = line.textStart() + line.textLength();
    if (line.textStart() <= at && at < end && at + path.size() > end)
      why = "the menu path breaks after \"" + text.mid(at, end - at).trimmed().toStdString() + "\"";
  }
  layout.endLayout();
  return why;
}

struct FontCase {
  const char* name;
  double desktopPoints;  // 0: the application's own font
  double windowPoints;   // 0: the form's font
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }

class WindowTexts : public WindowFixture, public testing::WithParamInterface<FontCase> {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    desktop_ = QApplication::font();
    if (GetParam().desktopPoints > 0) {
      QFont f = desktop_;
      f.setPointSizeF(GetParam().desktopPoints);
      QApplication::setFont(f);
    }
  }
  void TearDown() override {
    window.reset();
    QApplication::setFont(desktop_);
  }

  // Measures `label` with the text it shows now.
  void Measure(const QLabel* label) {
    ++measured_;
    std::string why = WhyCut(label, window->ui()->centralwidget);
    if (why.empty()) why = WhyMenuPathSplit(label);
    if (!why.empty())
      cut_.push_back(label->objectName().toStdString() + " \"" + label->text().toStdString() +
                     "\": " + why);
  }

  QFont desktop_;
  int measured_ = 0;
  std::vector<std::string> cut_;
};

TEST_P(WindowTexts, EveryLabelShowsEveryTextWhole) {
  arguments = {"-factory"};  // Open Firmware File enabled, Replace Serial Number shown
  app::TfrmMain& w = Open();
  if (GetParam().windowPoints > 0) {
    QFont f;
    f.setPointSizeF(GetParam().windowPoints);
    w.setFont(f);
  }
  if (const char* factor = getenv("QT_SCALE_FACTOR")) {
    EXPECT_DOUBLE_EQ(w.devicePixelRatioF(), atof(factor)) << "the screen is scaled";
  }
  Ui::TfrmMain* u = w.ui();
  u->PromptforSerialNumber1->trigger();
  ASSERT_TRUE(u->newSN->isVisibleTo(&w));
  app::MainFormUpdate& run = w.UpdateRun();

  for (int type = 1; type < kInstrumentTypeCount; ++type) {
    const InstrumentTypeRow& row = InstrumentTypeTable[type];
    // A file name's prefix ends at the first '-': no file names "TAV3N-KR".
    if (std::string(row.shortName).find('-') != std::string::npos) continue;
    SCOPED_TRACE(row.displayName);
    const std::string file =
        testsupport::ProcessFolder() + "/" + row.shortName + "-1-50.txt";
    ASSERT_TRUE(testsupport::WriteFile(file, "@1100\n31 40 00 0A\n@FFFE\n00 11\nq\n"));
    dialogs.nextFile = file;
    u->OpenFirmwareFile1->trigger();
    ASSERT_EQ(w.state().gDisplayName, row.displayName);
    for (const QLabel* l : {u->userText1, u->userText2, u->commLabel, u->lblConnect, u->Label1,
                            u->newSN})
      Measure(l);
    // The window has made room for the run's texts: it keeps its size through a run.
    const QSize size = w.size();
    EXPECT_EQ(size.width(), 342);
    EXPECT_GE(u->centralwidget->height(), 262) << "the form's geometry is the least";
    for (const std::string& t : InstructionTexts(row.displayName)) {
      run.SetInstruction(t);
      Measure(u->lblConnect);
      EXPECT_EQ(w.size(), size) << t;
    }
    for (const std::string& t : StatusTexts(row.displayName)) {
      run.ShowStatus(t);
      Measure(u->statusText);
      EXPECT_EQ(w.size(), size) << t;
    }
    for (const std::string& t : EndStatusTexts(row.displayName)) {
      run.ShowStatus(t);
      Measure(u->statusText);
      EXPECT_EQ(w.width(), size.width()) << t;
    }
    // The next run's first line takes the window back to its size.
    run.ShowStatus(StatusTexts(row.displayName).front());
    EXPECT_EQ(w.size(), size);
  }
  std::ostringstream list;
  for (const std::string& c : cut_) list << "\n  " << c;
  EXPECT_TRUE(cut_.empty()) << measured_ - cut_.size() << " of " << measured_
                            << " texts whole; cut:" << list.str();
  for (const QPushButton* b : {u->btnStart, u->btnClose})
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowTexts,
                         testing::Values(FontCase{"FormFont", 0, 0},
                                         FontCase{"Desktop11pt", 11, 0},
                                         FontCase{"Window11pt", 0, 11}),
                         [](const testing::TestParamInfo<FontCase>& i) { return i.param.name; });

using WindowFont = WindowFixture;

TEST_F(WindowFont, EightPointWhateverTheDesktopsFont) {
  const QFont desktop = QApplication::font();
  QFont large = desktop;
  large.setPointSizeF(11);
  QApplication::setFont(large);
  app::TfrmMain& w = Open();
  Ui::TfrmMain* u = w.ui();
  for (const QWidget* x : std::initializer_list<const QWidget*>{
           u->userText1, u->userText2, u->lblConnect, u->commLabel, u->Label1, u->statusText,
           u->cbCommPort, u->btnStart})
    EXPECT_EQ(x->font().pointSizeF(), 8.0) << x->objectName().toStdString();
  EXPECT_TRUE(u->userText2->font().bold());
  EXPECT_TRUE(u->lblConnect->font().bold());
  EXPECT_FALSE(u->userText1->font().bold());
  window.reset();
  QApplication::setFont(desktop);
}

}  // namespace
}  // namespace apptest
