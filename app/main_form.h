// The updater's main window: its layout and menus come from forms/mainwindow.ui; everything it
// learns from outside comes through the AppEnvironment it is built with. Its handlers keep the
// form names of the menu items and controls (FormShow, cbCommPortDropDown, Help2Click...).
//
// The handlers live in three files: main_form.cpp (start-up, close, port list, help, about,
// messages), main_form_update.cpp (the update run and the File and Settings commands) and
// main_form_web.cpp (feedback and the firmware version check).
#pragma once

#include <QMainWindow>
#include <QRect>
#include <map>
#include <memory>
#include <string>

#include "app/app_environment.h"
#include "app/dialog_service.h"
#include "app/main_state.h"

class QPushButton;
class QTimer;
class TfrmWeb;
namespace Ui {
class TfrmMain;
}

namespace app {

class MainFormUpdate;

class TfrmMain : public QMainWindow {
  Q_OBJECT

 public:
  // The environment's services must outlive the window.
  explicit TfrmMain(const AppEnvironment& env, QWidget* parent = nullptr);
  ~TfrmMain() override;

  MainState& state() { return state_; }
  const AppEnvironment& env() const { return env_; }
  // The widgets and actions, under their form names.
  Ui::TfrmMain* ui() const { return ui_.get(); }

  // The window caption of this build: the build's display name + " Firmware Updater".
  std::string Caption() const;

  // Shows a modal message (the kind's sound first), then logs the text at level 1 with the tag
  // "ErrorOK Told User:" when the log exists.
  void ShowMessageAndLog(const std::string& text, const std::string& caption, MessageKind kind);

  // The application's message boxes: OK and Cancel (true for OK), or OK alone; both with the
  // exclamation icon and never logged.
  bool AskOkCancel(const std::string& text, const std::string& caption);
  void ShowOkBox(const std::string& text, const std::string& caption);
  // A system sound without a dialog (the information beep at the end of a run).
  void Beep(Sound sound);

  // The texts of Help > Help and Help > About, for the current display name.
  std::string HelpText() const;
  std::string AboutText() const;

  // The button Enter presses (the form's default button); Esc presses btnClose. Either only
  // while the button is enabled.
  void SetDefaultButton(QPushButton* button);
  QPushButton* DefaultButton() const { return defaultButton_; }

  // Places the controls for the texts they show: the form's geometry is the least the window
  // takes, and rows move down where a text or control needs more room at the font in use. Runs
  // whenever a label's text or the font changes.
  void LayOutTexts();

  // The window's side of the update run (main_form_update.cpp), made at its first use.
  MainFormUpdate& UpdateRun();

  // The start-up timers, each single-shot; every handler stops its own timer first.
  QTimer* timerEraseWarn = nullptr;
  QTimer* timerStart = nullptr;
  QTimer* timerConstructorErrors = nullptr;
  QTimer* tWebCheck = nullptr;

 public slots:
  // Start-up: runs once, when the window is first shown.
  void FormShow();
  // Writes the settings store; runs when the window closes.
  void FormClose();
  void timerConstructorErrorsTimer();

  // The comm-port list.
  void cbCommPortDropDown();
  void cbCommPortChange(int index);

  void Help2Click();
  void About1Click();

  // main_form_update.cpp: the update run and the File and Settings menus.
  void btnStartClick();
  void UpdateFirmware1Click();
  void timerStartTimer();
  void OpenFirmwareFile1Click();
  void DumpFirmwareImage1Click();
  void Exit1Click();
  void ForceFindAllCommPorts1Click(bool checked);
  void DontEraseData1Click(bool checked);
  void PromptforSerialNumber1Click(bool checked);
  void timerEraseWarnTimer();
  void btnCloseClick();
  // The close guard: true when the window may close now.
  bool ConfirmQuit();

  // main_form_web.cpp: feedback and the version check.
  void InitVersionFinderPath();
  void SendFeedbacktoHalvorn1Click();
  void CheckforUpdates1Click();
  void tWebCheckTimer();
  void CheckForNewerFirmware(bool verbose);

  // The feedback form, made with the window.
  TfrmWeb* frmWeb() const { return frmWeb_.get(); }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ConnectHandlers();
  void CreateFeedbackForm();
  void StartupFillPortList(bool savedPort);
  int EnumeratePorts();
  void PressDefault();
  void PressCancel();

  AppEnvironment env_;
  MainState state_;
  std::unique_ptr<Ui::TfrmMain> ui_;
  std::unique_ptr<HalvLog> log_;
  std::unique_ptr<Halv_protocol> proto_;
  std::unique_ptr<HalvBSLHost> bsl_;
  std::unique_ptr<HalvSerial> enumSerial_;
  std::unique_ptr<TfrmWeb> frmWeb_;
  QPushButton* defaultButton_ = nullptr;
  bool shown_ = false;
  int listed_ = 0;            // entries of gPorts the list shows
  bool noPortsLine_ = false;  // the list holds only "No Comm Ports Found"
  std::unique_ptr<MainFormUpdate> updateRun_;
  std::map<const QWidget*, QRect> formGeometry_;  // as forms/mainwindow.ui places them
};

}  // namespace app
