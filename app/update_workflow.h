// The firmware update: from the instrument's command line through its bootstrap loader to the
// verified new firmware, with the settings carried across, the clock set and the stored data
// erased; and the frame around one run (what the start timer does) with the progress hook.
//
// Plain C++: it talks to the window only through UpdateUi and to the instrument, the loader
// host, the clock and the disk only through UpdateServices, so every road runs without a window.
#pragma once

#include <cstdint>
#include <string>

#include "app/main_state.h"
#include "app/settings_file_life.h"
#include "app/update_services.h"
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

  // Outside a run: the status line that says an update of the current model waits to be
  // finished, while its settings file is marked; "" where the file is not marked, is missing or
  // cannot be read, or another window's run holds it.
  std::string WaitingUpdateLine();

  // Outside a run, at start-up and once File > Open Firmware File has put in an image, which
  // may be for another model: what the status line is to say. The model's own waiting line while
  // its file is marked, other models' waiting updates named after it. A line of a run's own that
  // tells of no waiting update stays, and so does one that tells to press Start for this model.
  // Otherwise, while other models' files are marked, the line says how to get back to their updates
  // (no line tells to press Start for them); where none is, a line that told of one goes.
  struct ImageStatus {
    enum class Change { kKeep, kShow, kHide };
    Change change = Change::kKeep;
    std::string text;  // kShow: the line
  };
  ImageStatus StatusForImage();

  // The settings restore of the last run: whether it ran, and its result.
  bool RestoreRan() const { return file_.restoreRan(); }
  int RestoreResult() const { return file_.restoreResult(); }

 private:
  void Advance(int steps);
  void SetBar(int position);
  bool Ask(const std::string& text, const std::string& caption);
  void Tell(const std::string& text, const std::string& caption);
  void ReportConnectionFailure(int code);
  void ReportStepFailure(const std::string& caption, int code);
  int Checks();
  int HoldSettingsFile();
  int CheckImageFits();
  int SaveSettings();
  int CheckSettingsFile(bool loaderRoad);
  int TellUnreadable(const UnfinishedUpdate& found, bool loaderRoad, bool flashed);
  int TakeUnfinishedUpdate(bool loaderRoad);
  void UnmarkAnotherInstrumentsFile();
  void KeepOrTakeOffMark(int loaderRc);
  int MarkSettingsFile(bool loaderRoad);
  void RestoreSettings();
  int EraseData();
  std::string MarkedFileLine(const std::string& path, bool held);
  bool FileMarked(const std::string& path, bool held, std::string* serial);
  std::string ElsewhereLine();
  // line, with other models' waiting updates named after it; "" stays "".
  std::string WithOthersWaiting(std::string line);

  MainState& state_;
  UpdateUi& ui_;
  UpdateServices& services_;
  HalvLog* log_;
  SettingsFileLife file_;  // everything this run holds of and did with the settings file
  std::string endStatus_;  // the status line a failed run leaves up, "" to hide it
  // What the status line up outside a run speaks of.
  enum class Line {
    kNone,       // no line is up
    kOutcome,    // a run's own line that tells of no waiting update
    kHere,       // an update of lineModel_ that Start finishes here: a broken-off or waiting line
    kElsewhere,  // updates of other models than the image's, each waiting for its own image
  };
  Line line_ = Line::kNone;
  std::string lineModel_;
};

// The loader host's progress hook. It reaches the workflow of the running program through one
// pointer, set by the main window (and by tests); with none set it only answers "go on".
uint8_t BSLProgress(int32_t total, int32_t done, int32_t phase, char letter);
void SetProgressTarget(UpdateWorkflow* workflow);
UpdateWorkflow* ProgressTarget();

}  // namespace app
