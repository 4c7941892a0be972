// The comm-port drop-down: a combo box that says when the user opens its list, before the list
// is shown, so that the list can be filled again first (QComboBox has no such signal).
#pragma once

#include <QComboBox>

namespace app {

class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit PortComboBox(QWidget* parent = nullptr);
  void showPopup() override;

 signals:
  void dropDown();
};

}  // namespace app
