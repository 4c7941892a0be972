#include "web/form/message_box.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

namespace halvqt {

LineMessageBox::LineMessageBox(Icon icon, const QString& title, const QString& text,
                               StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent) {
  setTextFormat(Qt::PlainText);
}

bool LineMessageBox::event(QEvent* event) {
  // QMessageBox sizes itself again on every layout request: fit the lines after it each time.
  const bool result = QMessageBox::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) FitLines();
  return result;
}

void LineMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  FitLines();
  const QScreen* s = screen();
  QWidget* over = centreOn_       ? centreOn_->window()
                  : parentWidget() ? parentWidget()->window()
                                   : nullptr;
  if (!s) return;
  const QRect area = s->availableGeometry();
  const QPoint centre = over ? over->frameGeometry().center() : area.center();
  QPoint at = centre - QPoint(width() / 2, height() / 2);
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
  move(at);
}

void LineMessageBox::FitLines() {
  auto* label = findChild<QLabel*>("qt_msgbox_label");
  if (!label || !layout() || !screen()) return;
  const QFontMetrics metrics = label->fontMetrics();
  int longest = 0;
  for (const QString& line : text().split('\n'))
    longest = std::max(longest, metrics.horizontalAdvance(line));
  const QMargins margins = label->contentsMargins();
  // One pixel spare: the label lays out with fractional advances.
  int labelWidth = longest + margins.left() + margins.right() + 2 * label->margin() +
                   std::max(label->indent(), 0) + 1;
  label->setMinimumWidth(labelWidth);
  int boxWidth = layout()->totalMinimumSize().width();
  // Within the screen, its frame included: a line wider than that is wrapped at words.
  const int frame = std::max(frameGeometry().width() - width(), 0);
  const int widest = screen()->availableGeometry().width() - frame;
  if (boxWidth > widest) {
    label->setMinimumWidth(std::max(labelWidth - (boxWidth - widest), 0));
    boxWidth = widest;
  }
  const int boxHeight = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(boxWidth)
                                                      : layout()->totalMinimumSize().height();
  setFixedSize(boxWidth, boxHeight);
  // Lay the label out in the box now: the layout request this fit would post is dropped below,
  // and without it a label that had to shrink keeps its first width, cut at the box's edge.
  layout()->activate();
  QCoreApplication::removePostedEvents(this, QEvent::LayoutRequest);
}

}  // namespace halvqt
