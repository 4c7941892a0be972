// The update run and the File and Settings commands of the main window.
#include "app/main_form_update.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include "app/firmware_file_command.h"
#include "app/main_form.h"
#include "comm/comm_port_enum.h"
#include "comm/halvlog.h"
#include "instrument/halv_protocol.h"
#include "loader/bsl_host.h"
#include "ui_mainwindow.h"

namespace app {

namespace {

// Returns the one protocol object that gProto points at. When start-up made none, it makes one
// over gLog, keeps ownership in owned and publishes it in gProto, so later users share it. It is
// called while services_ is built, which works because proto_ is declared before services_ and so
// already exists, empty.
Halv_protocol* ProtocolOf(MainState& s, std::unique_ptr<Halv_protocol>& owned) {
  if (!s.gProto) {
    owned = std::make_unique<Halv_protocol>(s.gLog);
    s.gProto = owned.get();
  }
  return s.gProto;
}

// Hands the run controls the widgets and actions of the form in the order RunControlItems takes
// them.
RunControlItems ItemsOf(Ui::TfrmMain* u) {
  return {u->btnStart, u->btnClose, u->UpdateFirmware1, u->cbCommPort, u->PromptforSerialNumber1,
          u->newSN, u->newSNstr};
}

}  // namespace

// Needs gBSL to exist, because the loader's hook is set through it. TfrmMain only makes this
// object through UpdateRun, after start-up.
MainFormUpdate::MainFormUpdate(TfrmMain& form)
    : form_(form),
      services_(ProtocolOf(form.state(), proto_), form.state().gBSL),
      workflow_(form.state(), *this, services_, form.state().gLog),
      controls_(form.state(), form.Caption(), ItemsOf(form.ui())) {
  // The loader host's progress reaches the bar through the workflow of this window.
  form.state().gBSL->progressHook = &BSLProgress;
  // The progress target is a single shared setting, so the newest MainFormUpdate receives the
  // loader's progress.
  SetProgressTarget(&workflow_);
}

MainFormUpdate::~MainFormUpdate() {
  // Clears the target only while it is still this workflow, so a target set by anything later is
  // kept.
  if (ProgressTarget() == &workflow_) SetProgressTarget(nullptr);
  MainState& s = form_.state();
  // proto_ is freed after this body. Without this reset, gProto would be left pointing at a
  // destroyed object.
  if (s.gProto == proto_.get()) s.gProto = nullptr;
}

// The text is set before LayOutTexts, because rows move down when the new text needs more room.
void MainFormUpdate::SetStatusLine(const std::string& text) {
  form_.ui()->statusText->setText(QString::fromStdString(text));
  form_.LayOutTexts();
  form_.ui()->statusText->show();
}

// Also repaints, so the line appears during a run that blocks the event loop.
void MainFormUpdate::ShowStatus(const std::string& text) {
  SetStatusLine(text);
  Repaint();
}

// No repaint here: start-up calls this before the window is on the screen.
void MainFormUpdate::ShowWaitingUpdate() {
  using Change = UpdateWorkflow::ImageStatus::Change;
  // Any change other than kShow or kHide leaves the status line as it stands.
  const UpdateWorkflow::ImageStatus status = workflow_.StatusForImage();
  if (status.change == Change::kShow)
    SetStatusLine(status.text);
  else if (status.change == Change::kHide)
    HideStatus();
}

void MainFormUpdate::HideStatus() { form_.ui()->statusText->hide(); }

void MainFormUpdate::SetProgress(int position) { form_.ui()->statusBar->setValue(position); }

int MainFormUpdate::Progress() const { return form_.ui()->statusBar->value(); }

void MainFormUpdate::Repaint() {
  form_.repaint();
  // Lets pending events through while a long run holds the thread.
  QCoreApplication::processEvents();
}

void MainFormUpdate::SetInstruction(const std::string& text) {
  form_.ui()->lblConnect->setText(QString::fromStdString(text));
  form_.LayOutTexts();
}

void MainFormUpdate::ShowMessageAndLog(const std::string& text, const std::string& caption,
                                       MessageKind kind) {
  form_.ShowMessageAndLog(text, caption, kind);
}

bool MainFormUpdate::AskOkCancel(const std::string& text, const std::string& caption) {
  return form_.env().dialogs->AskOkCancel(text, caption);
}

// SoundOfKind picks the system sound that belongs to the message kind.
void MainFormUpdate::Beep(MessageKind kind) { form_.env().dialogs->Beep(SoundOfKind(kind)); }

std::string MainFormUpdate::NewSerialText() const {
  return form_.ui()->newSNstr->text().toStdString();
}

std::string MainFormUpdate::Caption() const { return form_.Caption(); }

std::string MainFormUpdate::PortText() const {
  const MainState& s = form_.state();
  // An index outside 0..15 falls back to the stored name. For example, gPortIndex -1 returns
  // gPortName.
  if (s.gPortIndex < 0 || s.gPortIndex >= kPortListCapacity) return s.gPortName;
  return CommPortTextWithoutNote(s.gPorts[s.gPortIndex]);
}

// ---- The handlers ----

MainFormUpdate& TfrmMain::UpdateRun() {
  // Made at the first use and kept until the window is destroyed.
  if (!updateRun_) updateRun_ = std::make_unique<MainFormUpdate>(*this);
  return *updateRun_;
}

void TfrmMain::btnStartClick() {
  // The run starts from the timer, outside the click.
  UpdateRun().Controls().RunRequested();
  // The timer is single-shot, so one click starts one run.
  timerStart->start();
}

void TfrmMain::UpdateFirmware1Click() { btnStartClick(); }

void TfrmMain::timerStartTimer() {
  // Stopped first, as every start-up timer handler does.
  timerStart->stop();
  MainFormUpdate& run = UpdateRun();
  run.Controls().RunStarting();
  // Run returns only when the update has finished. RunEnded follows, and Close then becomes the
  // button that Enter presses.
  run.Workflow().Run();
  run.Controls().RunEnded();
  SetDefaultButton(ui_->btnClose);
}

void TfrmMain::OpenFirmwareFile1Click() {
  MainState& s = state_;
  // Ignored while a run is in progress.
  if (s.gBusy) return;
  FileDialogRequest request;
  request.title = "Please select a firmware file";
  request.directory = QDir::currentPath().toStdString();
  request.defaultSuffix = "txt";
  request.filters = {{"Firmware File", "*.txt"}, {"Any File", "*"}};
  std::optional<std::string> path = env_.dialogs->AskOpenFile(request);
  if (!path) return;
  FirmwareLabels labels;
  // On a failed load, the labels and buttons keep their previous state.
  if (!LoadFirmwareFile(s, s.gBSL, *path, UpdateRun(), &labels)) return;
  ui_->userText2->setText(QString::fromStdString(labels.userText2));
  ui_->userText1->setText(QString::fromStdString(labels.userText1));
  ui_->commLabel->setText(QString::fromStdString(labels.commLabel));
  ui_->lblConnect->setText(QString::fromStdString(labels.instruction));
  // One layout pass for all four changed texts.
  LayOutTexts();
  ui_->btnStart->setEnabled(true);
  ui_->UpdateFirmware1->setEnabled(true);
  UpdateRun().ShowWaitingUpdate();
}

void TfrmMain::DumpFirmwareImage1Click() {
  FileDialogRequest request;
  request.title = "Save Firmware Image";
  request.defaultSuffix = "txt";
  std::optional<std::string> path = env_.dialogs->AskSaveFile(request);
  if (!path) return;
  const int rc = BSLWriteTIFile(state_.gBSL, path->c_str());
  // Only a negative result counts as an error, and its code is shown to the user.
  if (rc < 0)
    ShowMessageAndLog("Error saving firmware image: " + std::to_string(rc), "Error",
                      MessageKind::kWarning);
}

void TfrmMain::Exit1Click() { close(); }

// Checkable actions have already changed their tick when these run.
void TfrmMain::ForceFindAllCommPorts1Click(bool checked) { state_.gFindAllComms = checked; }

void TfrmMain::DontEraseData1Click(bool checked) { state_.gDontEraseData = checked; }

// The new tick goes to the run controls, which act on it.
void TfrmMain::PromptforSerialNumber1Click(bool checked) {
  UpdateRun().Controls().ReplaceSerialToggled(checked);
}

void TfrmMain::timerEraseWarnTimer() {
  timerEraseWarn->stop();
  ShowMessageAndLog("WARNING: The " + Caption() + " will erase all measurement data\n stored in your " +
                        state_.gDisplayName +
                        ".\n\n Please download any data you want to save before continuing.",
                    "Data Erase Warning", MessageKind::kWarning);
  // The warning is modal, so the quiet version check starts only after the user dismisses it.
  tWebCheck->start();
}

// Esc and the button only reach this while it is enabled, that is while no run is in progress.
void TfrmMain::btnCloseClick() { close(); }

bool TfrmMain::ConfirmQuit() {
  // Before start-up has finished there is nothing to guard.
  if (!state_.gBSL) return true;
  return UpdateRun().Controls().ConfirmQuit(
      [this](const std::string& text, const std::string& caption) {
        // Uses the dialog service directly, so this box is not logged.
        env_.dialogs->ShowOkBox(text, caption);
      });
}

}  // namespace app
