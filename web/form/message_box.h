// The program's message box: a QMessageBox that shows each line of its text as one line on the
// screen. QMessageBox wraps any text wider than half the screen (500 px at most), so texts
// written line by line gain dangling words; this box is as wide as its longest line instead,
// within the screen, and wraps only a line that the screen itself cannot hold. Plain text only:
// the texts quote replies, file names and device answers. The main window's dialogs use it too.
#pragma once

#include <QMessageBox>

namespace halvqt {

class LineMessageBox : public QMessageBox {
 public:
  LineMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
                 QWidget* parent);

  // Places the box at the centre of this widget's window rather than of its parent.
  void CentreOn(QWidget* widget) { centreOn_ = widget; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FitLines();

  QWidget* centreOn_ = nullptr;
};

}  // namespace halvqt
