// The update run and the File and Settings commands of the main window.
#include "app/main_form.h"

#include <QTimer>

#include "ui_mainwindow.h"

namespace app {

void TfrmMain::btnStartClick() {}

void TfrmMain::UpdateFirmware1Click() {}

void TfrmMain::timerStartTimer() { timerStart->stop(); }

void TfrmMain::OpenFirmwareFile1Click() {}

void TfrmMain::DumpFirmwareImage1Click() {}

void TfrmMain::Exit1Click() { close(); }

void TfrmMain::ForceFindAllCommPorts1Click(bool) {}

void TfrmMain::DontEraseData1Click(bool) {}

void TfrmMain::PromptforSerialNumber1Click(bool) {}

void TfrmMain::timerEraseWarnTimer() { timerEraseWarn->stop(); }

void TfrmMain::btnCloseClick() { close(); }

bool TfrmMain::ConfirmQuit() { return true; }

}  // namespace app
