/*
 * Switches the main window's controls through an update run. RunRequested and then RunStarting
 * disable them. RunEnded gives them all back and clears the shared busy flag. ConfirmQuit reads
 * that flag to refuse quitting while it is set.
 */
#include "app/run_controls.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/main_state.h"

namespace app {

RunControls::RunControls(MainState& state, std::string caption, RunControlItems items)
    : state_(state), caption_(std::move(caption)), items_(items) {}

void RunControls::RunRequested() {
  items_.start->setEnabled(false);
  items_.close->setEnabled(false);
  items_.updateFirmware->setEnabled(false);
}

void RunControls::RunStarting() {
  items_.portList->setEnabled(false);
  // Qt stacks override cursors; the flag pushes only one, so the single restore in RunEnded always
  // takes it off.
  if (!cursorSet_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
  }
}

void RunControls::RunEnded() {
  items_.start->setEnabled(true);
  // The default moves from Start to Close, so Enter after a run closes rather than starting again.
  items_.start->setDefault(false);
  items_.close->setEnabled(true);
  items_.close->setDefault(true);
  items_.updateFirmware->setEnabled(true);
  // The flag keeps its value; with the edit empty it changes nothing, and the next click on the
  // item sets it from the new tick.
  items_.replaceSerial->setChecked(false);
  items_.newSerialEdit->hide();
  items_.newSerialLabel->hide();
  items_.newSerialEdit->clear();
  items_.portList->setEnabled(true);
  if (cursorSet_) {
    QApplication::restoreOverrideCursor();
    cursorSet_ = false;
  }
  // Cleared last: ConfirmQuit lets the window close only after every control has been given back.
  state_.gBusy = false;
}

void RunControls::ReplaceSerialToggled(bool checked) {
  state_.gReplaceSerial = checked;
  items_.newSerialLabel->setVisible(checked);
  items_.newSerialEdit->setVisible(checked);
  if (checked) items_.newSerialEdit->setFocus();
}

bool RunControls::ConfirmQuit(const Refusal& refuse) {
  if (state_.gBusy) {
    const std::string& name = state_.gDisplayName;
    refuse("The " + caption_ + " is updating your " + name +
               "!\nThis process should NOT be interrupted.\n\n" + "Your " + name +
               " may be unusable or have missing settings\n" +
               "until you complete the firmware update process.\n\n" +
               "Click OK to continue updating your " + name + ".\n",
           "Don't Quit Now!");
    return false;
  }
  // Quitting is allowed, so gContinue is cleared before answering true.
  state_.gContinue = false;
  return true;
}

QPushButton* RunControls::DefaultButton() const {
  // Start is checked before Close. During a run both are disabled, so the answer is null.
  for (QPushButton* b : {items_.start, items_.close})
    if (b->isDefault() && b->isEnabled()) return b;
  return nullptr;
}

}  // namespace app
