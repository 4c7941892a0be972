// The firmware update: from the instrument's command line through its bootstrap loader to the
// verified new firmware, with the settings carried across, the clock set and the stored data
// erased; and the frame around one run (what the start timer does) with the progress hook.
//
// Plain C++: it talks to the window only through UpdateUi and to the instrument, the loader
// host, the clock and the disk only through UpdateServices, so every road runs without a window.
#pragma once

#include <cstdint>
#include <string>

#include "app/update_services.h"
#include "app/main_state.h"
#include "app/update_ui.h"

class HalvLog;

namespace app {

class UpdateWorkflow {
 public:
  UpdateWorkflow(MainState& state, UpdateUi& ui, UpdateServices& services, HalvLog* log);

  // One run as the start timer makes it: prepares the state, runs RunUpdate, presents the
  // outcome (success text, calibration reminder, settings file deleted) or cleans up after a
  // failure. gBusy is set throughout. Returns RunUpdate's result.
  int Run();

  // The update itself: 1, or the negative code of the step that ended it (after its dialog).
  int RunUpdate();
  // The version-window check; false after its own dialog or a Cancel.
  bool CheckFirmwareVersionWindow(const InstrumentInfo& info);
  // Accepts every instrument.
  bool CheckHardwareRevision();
  void ShowCalibrationReminder(int8_t type);

  // The loader host's progress report: moves the bar, repaints, answers gContinue.
  uint8_t Progress(char letter);

  // The settings restore of the last run: whether it ran, and its result.
  bool RestoreRan() const { return restoreRan_; }
  int RestoreResult() const { return restoreResult_; }

 private:
  void Advance(int steps);
  void SetBar(int position);
  bool Ask(const std::string& text, const std::string& caption);
  void Tell(const std::string& text, const std::string& caption);
  void ReportConnectionFailure(int code);
  void ReportStepFailure(const std::string& caption, int code);
  int Checks();
  int CheckImageFits();
  int SaveSettings();
  int CheckSettingsFile();
  int TellUnreadable(const UnfinishedUpdate& found);
  int TakeUnfinishedUpdate(bool loaderRoad);
  void UnmarkAnotherInstrumentsFile();
  void RestoreSettings();
  int EraseData();

  MainState& state_;
  UpdateUi& ui_;
  UpdateServices& services_;
  HalvLog* log_;
  bool restoreRan_ = false;
  int restoreResult_ = 0;
  bool savedThisRun_ = false;     // this run's save wrote the settings file
  bool fileMarked_ = false;       // the file says its instrument was erased: the only copy left
  bool restoreFromFile_ = false;  // this run's settings come from the file, not from a save
  bool foundUnmarked_ = false;    // the file was there, unmarked, when the run checked it
  bool markedHere_ = false;       // the loader road marked a file that was unmarked
  bool fileFound_ = false;        // a settings file was there when the run looked
  std::string unfinishedSerial_;  // the new serial number of the unfinished update, if any
};

// The loader host's progress hook. It reaches the workflow of the running program through one
// pointer, set by the main window (and by tests); with none set it only answers "go on".
uint8_t BSLProgress(int32_t total, int32_t done, int32_t phase, char letter);
void SetProgressTarget(UpdateWorkflow* workflow);
UpdateWorkflow* ProgressTarget();

}  // namespace app
