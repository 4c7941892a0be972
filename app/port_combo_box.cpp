/*
 * Re-emits the drop-down's opening as a signal before Qt shows the list, so a slot connected to
 * dropDown can refill the items first.
 */
#include "app/port_combo_box.h"

namespace app {

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {}

void PortComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

}  // namespace app
