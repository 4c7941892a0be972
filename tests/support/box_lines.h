// What a message box on the screen does to the lines of its text: measured on the box's own text
// label with the label's own font metrics, against the width the label has.
#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct BoxLines {
  bool seen = false;
  std::vector<std::string> wrapped;  // hard lines the label cannot show on one line
  bool withinScreen = false;
  bool labelInside = false;  // the whole text label lies inside the box, its lines within it
  int labelWidth = 0;  // the width the box shows the lines in
};

// The window on the screen, its frame included. Under xcb the frame of a window just mapped is at
// times reported as 1x1 at the window's corner; the window itself is then the best there is.
inline QRect OnScreen(const QWidget* w) {
  const QRect frame = w->frameGeometry();
  return frame.contains(w->geometry()) ? frame : w->geometry();
}

inline void MeasureBox(QMessageBox* box, BoxLines* out) {
  out->seen = true;
  auto* label = box->findChild<QLabel*>("qt_msgbox_label");
  if (!label) return;
  const QFontMetrics metrics = label->fontMetrics();
  const QMargins m = label->contentsMargins();
  // What the box shows of the label: the box cuts a label that reaches past its edge.
  const QRect shown = label->rect() & QRect(label->mapFrom(box, QPoint(0, 0)), box->size());
  // ... and tall enough for its lines as it wraps them.
  out->labelInside = shown == label->rect() &&
                     (!label->wordWrap() || label->heightForWidth(label->width()) <= label->height());
  const int room = shown.width() - m.left() - m.right() - 2 * label->margin() -
                   std::max(label->indent(), 0);
  out->labelWidth = room;
  for (const QString& line : label->text().split('\n'))
    if (metrics.horizontalAdvance(line) > room) out->wrapped.push_back(line.toStdString());
  // The label is as tall as its lines unwrapped, so none of them was broken either.
  if (label->wordWrap() && label->heightForWidth(label->width()) > label->heightForWidth(100000))
    out->wrapped.push_back("(the label wraps at its width)");
  const QRect area = box->screen()->availableGeometry();
  out->withinScreen = area.contains(OnScreen(box));
}

// Calls `act` once with the next message box, once it is visible, or with `active` once it is
// also the active window (so that a key pressed where the keyboard is lands in it).
inline void OnNextBox(bool active, std::function<void(QMessageBox*)> act, int pollMs = 10) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, active, act = std::move(act)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || (active && !box->isActiveWindow())) return;
    poll->stop();
    poll->deleteLater();
    act(box);
  });
  poll->start(pollMs);
}

// Measures the next message box once it is on the screen, then presses its default button.
inline void MeasureNextBox(BoxLines* out) {
  OnNextBox(false, [out](QMessageBox* box) {
    MeasureBox(box, out);
    if (QAbstractButton* b = box->defaultButton()) b->click();
    else box->reject();
  });
}

}  // namespace testsupport
