// Feedback and the firmware version check of the main window.
#include "app/main_form.h"

#include <QTimer>

#include "ui_mainwindow.h"

namespace app {

void TfrmMain::InitVersionFinderPath() {
  state_.gVersionFinderPath = InstrumentTypeTable[BuildInstrumentType].versionFinderPath;
}

void TfrmMain::SendFeedbacktoHalvorn1Click() {}

void TfrmMain::CheckforUpdates1Click() {}

void TfrmMain::tWebCheckTimer() { tWebCheck->stop(); }

}  // namespace app
