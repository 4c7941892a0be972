// Which controls of the main window an update run disables and gives back, and the close guard.
// Handed the window's actions and widgets, so that it is tested without a window.
#pragma once

#include <functional>
#include <string>

class QAction;
class QLineEdit;
class QPushButton;
class QWidget;

namespace app {

struct MainState;

struct RunControlItems {
  QPushButton* start = nullptr;
  QPushButton* close = nullptr;
  QAction* updateFirmware = nullptr;   // File > Update Firmware
  QWidget* portList = nullptr;
  QAction* replaceSerial = nullptr;    // Settings > Replace Serial Number
  QWidget* newSerialLabel = nullptr;
  QLineEdit* newSerialEdit = nullptr;
};

class RunControls {
 public:
  RunControls(MainState& state, std::string caption, RunControlItems items);

  // Start or File > Update Firmware: nothing more can request a run until this one has ended.
  void RunRequested();
  // The run begins: the port list is locked and the cursor shows that the program is busy.
  void RunStarting();
  // The run has ended, well or not: everything is given back, Close becomes the default button,
  // and a new serial number applies to one run only.
  void RunEnded();

  // Replace Serial Number was toggled (the action has already changed its tick).
  void ReplaceSerialToggled(bool checked);

  // The close guard, for the window's close and File > Exit: while a run is in progress it shows
  // the refusal through refuse and answers false; otherwise it clears gContinue and answers true.
  using Refusal = std::function<void(const std::string& text, const std::string& caption)>;
  bool ConfirmQuit(const Refusal& refuse);

  // The button that Enter presses (the window emulates default buttons), when it is enabled.
  QPushButton* DefaultButton() const;

 private:
  MainState& state_;
  std::string caption_;
  RunControlItems items_;
  bool cursorSet_ = false;
};

}  // namespace app
