// Feedback and the firmware version check of the main window.
#include <QTimer>

#include "app/main_form.h"
#include "build_settings.h"
#include "comm/halvlog.h"
#include "ui_mainwindow.h"
#include "web/form/feedback_form.h"

namespace app {

namespace {

// The error log goes with the feedback cut to its last part.
constexpr uint32_t kFeedbackLogTail = 32768;
constexpr bool kVerbose = true;  // every outcome of the version check is told
constexpr bool kQuiet = false;   // only a newer version is

}  // namespace

void TfrmMain::CreateFeedbackForm() {
  frmWeb_ = env_.makeFeedbackForm ? env_.makeFeedbackForm(this) : std::make_unique<TfrmWeb>(this);
  if (UrlOpener* opener = env_.urlOpener) {
    frmWeb_->SetUrlOpener([opener](const std::string& url) { return opener->Open(url); });
  }
}

void TfrmMain::InitVersionFinderPath() {
  state_.gVersionFinderPath = InstrumentTypeTable[BuildInstrumentType].versionFinderPath;
}

void TfrmMain::SendFeedbacktoHalvorn1Click() {
  const std::string caption = windowTitle().toStdString();
  frmWeb_->SetFeedbackContext(caption, ui_->userText2->text().toStdString(), "", "",
                              HALVBSL_SUPPORT_EMAIL, state_.gErrorLogPath, "", "",
                              env_.programFolder + "/");
  // Cut before the connectivity test: also when the form then cannot open.
  if (state_.gLog && LogFileSize(state_.gLog) > 0) {
    LogKeepTail(state_.gLog, kFeedbackLogTail);
  } else {
    LogMessage(state_.gLog, kLogSummary, caption.c_str(), "%s",
               "Launching web feedback with an empty error file.");
  }
  frmWeb_->CheckConnectionAndShow();
}

void TfrmMain::CheckForNewerFirmware(bool verbose) {
  frmWeb_->CheckVersion(state_.gUpdaterVersion, state_.gVersionFinderPath,
                        state_.gDisplayName + " Firmware Updater", !verbose);
}

void TfrmMain::CheckforUpdates1Click() { CheckForNewerFirmware(kVerbose); }

void TfrmMain::tWebCheckTimer() {
  tWebCheck->stop();  // once per start
  CheckForNewerFirmware(kQuiet);
}

}  // namespace app
