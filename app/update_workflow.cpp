#include "app/update_workflow.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/image_fit_text.h"
#include "app/settings_file_texts.h"

#include "base/codes.h"
#include "base/text_scan.h"
#include "build_settings.h"
#include "comm/halvlog.h"

namespace {

constexpr const char* kHostTag = "HalvBSL Host";
constexpr uint8_t kConnectTries = 3;
constexpr uint32_t kReconnectPauseMs = 1500;
constexpr uint32_t kLoaderRoadVersion = 999;
constexpr int kLowBatteryPercent = 10;
constexpr int kBarMax = 100;

std::string Num(long long v) { return std::to_string(v); }

// The settings file of the model name: one per model in the data folder.
std::string SettingsPathFor(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".settings.txt";
}

std::string SettingsPathOf(const app::MainState& s) {
  return SettingsPathFor(s.gDataFolder, s.gDisplayName);
}

// A firmware version (major * 100 + minor digits) as "2.02", whatever the locale.
std::string Version(uint32_t v) {
  char buffer[24];
  snprintf(buffer, sizeof buffer, "%u.%02u", v / 100, v % 100);
  return buffer;
}

}  // namespace

namespace app {

UpdateWorkflow::UpdateWorkflow(MainState& state, UpdateUi& ui, UpdateServices& services,
                               HalvLog* log)
    : state_(state), ui_(ui), services_(services), log_(log) {}

void UpdateWorkflow::SetBar(int position) {
  ui_.SetProgress(std::clamp(position, 0, kBarMax));
}

void UpdateWorkflow::Advance(int steps) { SetBar(ui_.Progress() + steps); }

bool UpdateWorkflow::Ask(const std::string& text, const std::string& caption) {
  return ui_.AskOkCancel(text, caption);
}

void UpdateWorkflow::Tell(const std::string& text, const std::string& caption) {
  ui_.ShowMessageAndLog(text, caption, MessageKind::kError);
}

// ---- The frame of one run ----

int UpdateWorkflow::Run() {
  MainState& s = state_;
  const std::string& name = s.gDisplayName;
  s.gBusy = true;
  s.gContinue = true;
  SetBar(0);
  ui_.SetInstruction("Do NOT disconnect " + name + " until finished.");
  s.gSettingsPath = SettingsPathOf(s);
  services_.ClearInstrumentData();
  s.gInstrumentInfo = InstrumentInfo{};
  s.gSettingsNotSaved = false;
  file_.Begin(s.gSettingsPath);
  endStatus_.clear();
  line_ = Line::kNone;
  ui_.ShowStatus("Connecting to " + name + "...");

  const uint32_t start = services_.Milliseconds();
  const int rc = RunUpdate();
  if (rc < 0) {
    // The dialog has been shown; both users of the port let go of it, the settings file stays.
    // A status line that says what the instrument holds now stays up; else, while the file says
    // that an update waits to be finished, the line says so, and names other models' waiting
    // updates after it. A file another window's run holds is that run's to tell of. Where that
    // leaves no line, other models' waiting updates are told.
    if (endStatus_.empty() && rc != halv::kSettingsFileHeld)
      endStatus_ = WithOthersWaiting(MarkedFileLine(s.gSettingsPath, file_.held()));
    if (!endStatus_.empty()) {
      // Every line left up but the one that names no model tells to press Start for this one.
      line_ = endStatus_ == NewFirmwareWithoutSettingsStatus() ? Line::kOutcome : Line::kHere;
      lineModel_ = name;
    } else if (endStatus_ = ElsewhereLine(); !endStatus_.empty()) {
      line_ = Line::kElsewhere;
    }
    if (endStatus_.empty())
      ui_.HideStatus();
    else
      ui_.ShowStatus(endStatus_);
    SetBar(0);
    services_.LoaderDisconnect();
    services_.Disconnect(kWithoutLogout);
    ui_.SetInstruction("Connect " + name + " to computer comm port.");
  } else {
    const uint32_t seconds = (services_.Milliseconds() - start) / 1000;
    if (s.gInstrumentInfo.calibrationReminder) ShowCalibrationReminder(s.gInstrumentInfo.type);
    SetBar(kBarMax);
    // Other models' files may still be the only copies of their instruments' settings.
    ui_.ShowStatus(
        WithOthersWaiting("Successfully updated firmware in " + Num(seconds) + " seconds."));
    line_ = Line::kOutcome;
    ui_.Beep(MessageKind::kInformation);
    ui_.Repaint();
    LogMessage(log_, kLogError, kHostTag, "Finished updating device in %u seconds", seconds);
    const SettingsFileLife::Ending end = file_.Decide();
    if (end.remove)
      services_.DeleteFile(s.gSettingsPath);
    else if (!end.kept.empty())
      LogMessage(log_, kLogError, kHostTag, "%s", end.kept.c_str());
    ui_.SetInstruction("You may disconnect your " + name + " now.");
  }
  // The next run, in this window or another, may take the file now.
  file_.Release();
  s.gBusy = false;
  return rc;
}

std::string UpdateWorkflow::WaitingUpdateLine() {
  if (state_.gBusy) return "";
  return MarkedFileLine(SettingsPathOf(state_), false);
}

// held: this run holds the file. Otherwise the file is looked at again under a hold of its own,
// as a run elsewhere may be marking or clearing it.
std::string UpdateWorkflow::MarkedFileLine(const std::string& path, bool held) {
  std::string serial;
  if (!FileMarked(path, held, &serial)) return "";
  return WaitingUpdateStatus(state_.gDisplayName, serial);
}

bool UpdateWorkflow::FileMarked(const std::string& path, bool held, std::string* serial) {
  UnfinishedUpdate found;
  const auto marked = [&] {
    return services_.CheckSettingsFile(path, &found) > 0 && found.verdict == FileVerdict::kRestore;
  };
  if (!marked()) return false;
  if (!held) {
    platform::FileLock lock;
    std::string why;
    if (services_.HoldSettingsFile(path, &lock, &why) == halv::kSettingsFileHeld || !marked())
      return false;
  }
  *serial = found.serial;
  return true;
}

// The other models' files that say that an update waits, each looked at as the model's own is:
// the built-in image's model first, for a new start of the updater brings its image back.
std::string UpdateWorkflow::ElsewhereLine() {
  const MainState& s = state_;
  const std::string builtIn = InstrumentTypeTable[BuildInstrumentType].displayName;
  std::vector<int> types = {BuildInstrumentType};
  for (int t = 1; t < kInstrumentTypeCount; ++t)  // type 0 names no image
    if (t != BuildInstrumentType) types.push_back(t);
  std::vector<WaitingModel> waiting;
  for (const int type : types) {
    const InstrumentTypeRow& row = InstrumentTypeTable[type];
    // A model that saves nothing leaves no file.
    if (!row.saveFlag || row.displayName == s.gDisplayName) continue;
    std::string serial;
    if (FileMarked(SettingsPathFor(s.gDataFolder, row.displayName), false, &serial))
      waiting.push_back({row.displayName, serial});
  }
  if (waiting.empty()) return "";
  // Without File > Open Firmware File this window holds the built-in image alone.
  return WaitingElsewhereStatus(waiting, waiting[0].name == builtIn ? ui_.Caption() : "",
                                s.gRepMode);
}

std::string UpdateWorkflow::WithOthersWaiting(std::string line) {
  if (line.empty()) return line;
  if (std::string others = ElsewhereLine(); !others.empty()) line += "\n" + others;
  return line;
}

UpdateWorkflow::ImageStatus UpdateWorkflow::StatusForImage() {
  using Change = ImageStatus::Change;
  const MainState& s = state_;
  if (s.gBusy) return {};
  const std::string& name = s.gDisplayName;
  if (std::string own = WithOthersWaiting(WaitingUpdateLine()); !own.empty()) {
    line_ = Line::kHere;
    lineModel_ = name;
    return {Change::kShow, std::move(own)};
  }
  // A line that tells to press Start for this model is still true for the image of that model.
  if (line_ == Line::kOutcome || (line_ == Line::kHere && lineModel_ == name)) return {};
  // Start here finishes no other model's update: while some wait, the line says how to get
  // back to them; where none waits any more, neither does the line.
  if (std::string elsewhere = ElsewhereLine(); !elsewhere.empty()) {
    line_ = Line::kElsewhere;
    return {Change::kShow, std::move(elsewhere)};
  }
  const bool up = line_ != Line::kNone;
  line_ = Line::kNone;
  return {up ? Change::kHide : Change::kKeep, ""};
}

uint8_t UpdateWorkflow::Progress(char letter) {
  MainState& s = state_;
  if (letter == 'X') {
    Advance(s.gStepX);
  } else if (letter == 'W') {
    s.gProgressAccum += s.gStepW;
    SetBar(static_cast<int>(s.gProgressAccum + 0.5f));
  }
  ui_.Repaint();
  return s.gContinue ? 1 : 0;
}

void UpdateWorkflow::ShowCalibrationReminder(int8_t type) {
  switch (type) {
    case 7:
      ui_.ShowMessageAndLog(
          "The calibration of your QT7 Pro is outdated or missing.\n\n"
          "Please contact Halvorn or your authorized Halvorn representative\n"
          "to have your QT7 Pro calibrated.",
          "QT7 Pro Calibration", MessageKind::kWarning);
      break;
    case 8:
      ui_.ShowMessageAndLog(
          "Updating the firmware in your Lumetra LM-60 requires you to calibrate\n"
          "the internal sensors using the external sensor as a reference.\n\n"
          "Please see your LM-60 user manual for probe calibration instructions.\n\n"
          "Please also reset the Daylight Savings setting in your Lumetra LM-60.",
          "Please Calibrate Your LM-60", MessageKind::kWarning);
      break;
    case 9:
      ui_.ShowMessageAndLog(
          std::string("Updating the firmware in your Canopy Sampler requires you to calibrate\n"
                      "the the sensor head using the Halvorn-supplied calibration plate.\n\n"
                      "Please see the Canopy Sampler user manual (version 7 or newer) for\n"
                      "calibration instructions. The latest user manual is available for "
                      "download from:\n") +
              HALVBSL_USER_MANUAL_URL,
          "Please Calibrate Your Sampler", MessageKind::kWarning);
      break;
    default:
      break;
  }
}

// ---- The road of one update ----

void UpdateWorkflow::ReportConnectionFailure(int code) {
  const MainState& s = state_;
  const InstrumentInfo& info = s.gInstrumentInfo;
  const std::string port = "\"" + ui_.PortText() + "\"";
  const std::string cannotConnect = "The " + ui_.Caption() + " is unable to connect to your " +
                                    s.gDisplayName + "\n on Comm Port " + port +
                                    ".\n\nPlease check your serial cable and Comm Port choice.";
  std::string text;
  switch (code) {
    case halv::kPortInUse:
      text = "Comm Port " + port + " is already in use by another application.\n" +
             "Please choose a new Comm Port to use or quit the application using this port.";
      break;
    case halv::kNoSuchPort:
      text = "Comm Port " + port + " isn't available.\nPlease choose a new Comm Port to use.";
      break;
    case halv::kNoPermission:
      text = "Comm Port " + port + " can't be opened: permission denied.\n" +
             "Please make sure that your user may use serial ports (on most systems: membership "
             "of the group \"dialout\").";
      break;
    case halv::kNoConnection:
    case halv::kNoAnswer:
      text = cannotConnect;
      break;
    case halv::kUnsupportedDevice:
      if (info.firmwareVersion != 0 && info.type != 0) {
        text = "The " + ui_.Caption() + " does not support your " + info.displayName + "\n" +
               "running version " + Num(info.firmwareVersion) + ".";
      } else {
        text = "The " + ui_.Caption() + " is unable to connect to your unknown device" +
               "\n on Comm Port " + port +
               ".\n\nPlease check your serial cable and Comm Port choice.\n\n" +
               "Please verify the device connected is a \"" + s.gDisplayName +
               "\" and has a version of\nfirmware that supports updates.";
      }
      break;
    case halv::kLoginRefused:
      text = "The " + ui_.Caption() + " is unable to log into to your " + s.gDisplayName +
             "\n on Comm Port " + port +
             ".\n\nPlease try again or contact your Halvorn representative.";
      break;
    default:
      text = cannotConnect + "\nError " + Num(code);
      break;
  }
  Tell(text, "Connection Error");
}

void UpdateWorkflow::ReportStepFailure(const std::string& caption, int code) {
  Tell("The " + ui_.Caption() + " encountered an error working with your " +
           state_.gDisplayName + ".\n\nPlease try again.\n\n[Error " + Num(code) + "]",
       caption);
}

bool UpdateWorkflow::CheckHardwareRevision() { return true; }

bool UpdateWorkflow::CheckFirmwareVersionWindow(const InstrumentInfo& info) {
  if (!info.versionWindow) return true;
  std::string limit;
  if (info.firmwareVersion > info.maxVersion) {
    limit = Version(info.maxVersion) + " (or older).";
  } else if (info.firmwareVersion < info.minVersion) {
    limit = Version(info.minVersion) + " (or newer).";
  } else {
    return true;
  }
  const MainState& s = state_;
  std::string text = "The " + ui_.Caption() + " doesn't support this " + s.gDisplayName +
                     "\nrunning version " + Version(info.firmwareVersion) +
                     ".\n\nThis updater only works with firmware version " + limit;
  const char* caption = "Wrong Firmware Version";
  if (s.gRepMode || s.gFactoryMode) {
    text += "\n\nClick OK to force the update anyway.";
    text += "\nClick CANCEL to quit the updater.";
    return Ask(text, caption);
  }
  Tell(text, caption);
  return false;
}

int UpdateWorkflow::Checks() {
  MainState& s = state_;
  InstrumentInfo& info = s.gInstrumentInfo;
  const std::string& name = s.gDisplayName;

  if (info.type != services_.ImageType()) {
    std::string text = "The " + ui_.Caption() + " expected to find a " + name +
                       ";\nhowever, it found a " + info.displayName +
                       ".\n\nThis updater can not update a " + info.displayName + ".";
    if (s.gFactoryMode) {
      text += "\n\n[Factory Mode Override: Click OK to load FW anyway]";
      if (!Ask(text, "Wrong Device")) return halv::kWrongInstrument;
    } else {
      Tell(text, "Wrong Device");
      return halv::kWrongInstrument;
    }
  }
  if (!info.supported) {
    Tell("The firmware in the connected " + name +
             "\nis too old.\n\nThis updater can not update this device.",
         "Firmware Too Old");
    return halv::kUnsupportedDevice;
  }
  if (info.firmwareVersion > s.gUpdaterVersion && !s.gFactoryMode) {
    if (!Ask("The firmware in your " + name + "\nis newer than the version in this updater.\n\n" +
                 "Are you sure you want to load older firmware.",
             "Newer Firmware"))
      return halv::kCancelled;
  }
  if (!CheckHardwareRevision()) return halv::kUnsupportedDevice;
  if (!CheckFirmwareVersionWindow(info)) return halv::kUnsupportedDevice;
  if (info.checkBattery) {
    ui_.ShowStatus("Checking battery power...");
    int percent = -1;
    // A reading that failed is no reason to stop; only a low one is.
    if (services_.CheckBattery(&percent) > 0 && percent < kLowBatteryPercent) {
      Tell("The battery power is too low!\n\n"
           "Please replace the batteries before running this updater.",
           "Batteries Too Low");
      return halv::kBatteriesLow;
    }
  }
  return 1;
}

// An image the instrument cannot hold would fail its upload only after the erase, and leave the
// instrument without firmware: refused whatever was overridden, before the settings file or the
// instrument is written to.
int UpdateWorkflow::CheckImageFits() {
  const InstrumentInfo& info = state_.gInstrumentInfo;
  const ImageFit fit = services_.ImageFits(info);
  if (fit.code > 0) return 1;
  if (fit.code == halv::kImageCannotStart) {
    LogMessage(log_, kLogError, kHostTag,
               "The firmware image %s would not start on the %s (%d, reset vector %04X): nothing "
               "erased",
               fit.label.c_str(), info.displayName, fit.code, fit.outside);
    Tell(ImageCannotStartText(ui_.Caption(), fit.label, info.displayName),
         "Firmware Will Not Start");
    return fit.code;
  }
  if (fit.code != halv::kImageDoesNotFit) {
    ReportStepFailure("Firmware Upload Error", fit.code);
    return fit.code;
  }
  LogMessage(log_, kLogError, kHostTag,
             "The firmware image %s does not fit the %s (%d, address %05X): nothing erased",
             fit.label.c_str(), info.displayName, fit.code, fit.outside);
  Tell(ImageDoesNotFitText(ui_.Caption(), fit.label, info.displayName, fit.outside),
       "Firmware Does Not Fit");
  return fit.code;
}

int UpdateWorkflow::TellUnreadable(const UnfinishedUpdate& found, bool loaderRoad,
                                   bool flashed) {
  UnreadableFile file;
  file.path = state_.gSettingsPath;
  file.reason = found.problem;
  file.kind = found.damaged                         ? UnreadableFile::Kind::kDamaged
              : found.code == halv::kSettingsFileDenied ? UnreadableFile::Kind::kNoAccess
                                                        : UnreadableFile::Kind::kOther;
  file.owner = found.owner;
  Tell(UnreadableSettingsFileText(ui_.Caption(), state_.gDisplayName, file, loaderRoad, flashed),
       "Settings Error");
  return found.code < 0 ? found.code : halv::kUnexpectedReply;
}

// The file alone, before anything is written to the instrument: one that cannot be read may be
// the only copy of some instrument's settings, so the run neither writes over it nor deletes it.
int UpdateWorkflow::CheckSettingsFile(bool loaderRoad) {
  UnfinishedUpdate found;
  const int rc = services_.CheckSettingsFile(state_.gSettingsPath, &found);
  if (rc < 0) return rc;
  file_.Found(found);
  return found.verdict == FileVerdict::kUnreadable ? TellUnreadable(found, loaderRoad, false) : 1;
}

// A settings file left by an update that erased its instrument and did not finish is the only
// copy of that instrument's settings: a save would write the erased values over it, and another
// instrument must never get them. 1 restore from it, 0 no such file, below 0 the run stops.
int UpdateWorkflow::TakeUnfinishedUpdate(bool loaderRoad) {
  MainState& s = state_;
  UnfinishedUpdate found;
  const int rc = services_.FindUnfinishedUpdate(s.gSettingsPath, &found);
  if (rc < 0) return rc;
  file_.Found(found);
  const LeftFile file{found.serial, s.gSettingsPath};
  switch (found.verdict) {
    case FileVerdict::kSave:
      return 0;
    case FileVerdict::kUnreadable:
      // On the loader road the new firmware is in by now.
      if (loaderRoad) endStatus_ = NewFirmwareWithoutSettingsStatus();
      return TellUnreadable(found, loaderRoad, loaderRoad);
    case FileVerdict::kAnother:
      Tell(UnfinishedUpdateRefusal(ui_.Caption(), s.gDisplayName, s.gInstrumentInfo.displayName,
                                   file, found.instrumentSerial, loaderRoad),
           "Unfinished Update");
      UnmarkAnotherInstrumentsFile();
      if (loaderRoad) endStatus_ = NewFirmwareWithoutSettingsStatus();
      return halv::kIdentityMismatch;
    case FileVerdict::kAsk:
      if (!Ask(UnfinishedUpdateQuestion(ui_.Caption(), s.gDisplayName, file,
                                        found.serialUnreadable, loaderRoad),
               "Unfinished Update")) {
        LogMessage(log_, kLogError, kHostTag,
                   "The user took this instrument for another than the one of %s: nothing "
                   "restored, the file kept",
                   s.gSettingsPath.c_str());
        UnmarkAnotherInstrumentsFile();
        if (loaderRoad) endStatus_ = NewFirmwareWithoutSettingsStatus();
        return halv::kCancelled;
      }
      LogMessage(log_, kLogError, kHostTag,
                 "The user took this instrument for the one of %s", s.gSettingsPath.c_str());
      break;
    case FileVerdict::kRestore:
      break;
  }
  file_.TakeForRestore(found.newSerial);
  return 1;
}

// The loader road marks the file it finds before it erases, not yet knowing whose it is. A file
// that was unmarked and turns out to be another instrument's belongs to an update that broke off
// before its erase: that instrument still holds its settings, and its next run must save them
// afresh, not restore the file's older ones.
void UpdateWorkflow::UnmarkAnotherInstrumentsFile() {
  if (!file_.markedHere()) return;
  const int rc = services_.ClearSettingsMarks(state_.gSettingsPath);
  if (rc < 0)
    LogMessage(log_, kLogError, kHostTag,
               "The mark this run put on the settings file %s could not be taken off (%d)",
               state_.gSettingsPath.c_str(), rc);
  else
    file_.Unmarked();
}

// The loader did not start. Where this run's save marked the file and the firmware is known to
// run still, the instrument holds its settings: the next run saves them afresh, and another
// instrument's run may save over the file as before. A mark that was on the file when the run
// began stays: the firmware that refused may be new firmware that came up without the settings
// the file holds.
void UpdateWorkflow::KeepOrTakeOffMark(int rc) {
  const std::string& path = state_.gSettingsPath;
  if (file_.foundMarked()) {
    LogMessage(log_, kLogError, kHostTag,
               "The loader did not start (%d): the mark that an earlier run put on the settings "
               "file %s stays",
               rc, path.c_str());
    return;
  }
  if (!file_.OwnMarkBeforeBootLine() || !services_.LoaderLeftFirmwareRunning()) return;
  const int cleared = services_.ClearSettingsMarks(path);
  if (cleared < 0) {
    LogMessage(log_, kLogError, kHostTag,
               "The firmware did not start its loader, but the mark could not be taken off the "
               "settings file %s (%d)",
               path.c_str(), cleared);
    return;
  }
  LogMessage(log_, kLogError, kHostTag,
             "The firmware did not start its loader: the mark is taken off the settings file %s",
             path.c_str());
  file_.MarksCleared();
}

// One run at a time holds the settings file: it is one per model in a user account, and a
// second window's run would save over, mark or delete it while this one still needs it.
int UpdateWorkflow::HoldSettingsFile() {
  const std::string& path = state_.gSettingsPath;
  std::string why;
  const int rc = file_.Hold(services_, &why);
  if (rc < 0) {
    if (why.empty())
      LogMessage(log_, kLogError, kHostTag,
                 "Another run holds the settings file %s: nothing sent to the instrument (%d)",
                 path.c_str(), rc);
    else
      LogMessage(log_, kLogError, kHostTag,
                 "The lock file of the settings file %s is the user %s's and cannot be opened: "
                 "taken as held, nothing sent to the instrument (%d)",
                 path.c_str(), why.c_str(), rc);
    Tell(UpdateRunningText(ui_.Caption(), state_.gDisplayName, path, why), "Update Running");
    return rc;
  }
  if (file_.lockless())
    LogMessage(log_, kLogError, kHostTag,
               "No lock can be made beside the settings file %s (%s): the run goes on without one",
               path.c_str(), why.c_str());
  return 1;
}

// From the boot line on (on the loader road: from the erase on) the settings file may be the
// only copy of the settings, and it says so: a run that breaks off leaves the next one a file to
// restore, not to save over. A run that saved the file marks that same file, or sends no boot
// line and erases nothing.
int UpdateWorkflow::MarkSettingsFile(bool loaderRoad) {
  if (!file_.NeedsMark(loaderRoad)) return 1;
  const std::string& path = state_.gSettingsPath;
  int rc = services_.MarkSettingsErased(path, file_.savedText());
  if (rc == 0 && file_.saved()) {
    LogMessage(log_, kLogError, kHostTag,
               "The settings file %s that this run saved is gone: nothing is erased", path.c_str());
    rc = halv::kSettingsFileMissing;
  }
  if (rc > 0) file_.Marked(loaderRoad);
  if (rc < 0) {
    Tell("The " + ui_.Caption() + " could not write the settings file for your " +
             state_.gDisplayName + ".\n\nPlease try again or contact Halvorn for help.\n\n[Error " +
             Num(rc) + "]",
         "Settings Error");
    return rc;
  }
  return 1;
}

int UpdateWorkflow::SaveSettings() {
  MainState& s = state_;
  const InstrumentInfo& info = s.gInstrumentInfo;
  const std::string& name = s.gDisplayName;
  const std::string notRetrieved =
      "This " + ui_.Caption() + " could not retrieve the settings from your " + name +
      ".\nPlease try again or contact Halvorn for help.";
  if (const int rc = CheckSettingsFile(false); rc < 0) return rc;
  // The login comes first: some types give their serial number only after it.
  if (info.saveSettings && info.needsLogin) {
    const int rc = services_.Login();
    if (rc < 0) {
      Tell(notRetrieved, "Login Error");
      return rc;
    }
  }
  const int taken = TakeUnfinishedUpdate(false);
  if (taken < 0) return taken;
  if (taken > 0) {
    ui_.ShowStatus("Using saved settings for this " + name + "...");
    return 1;
  }
  if (!info.saveSettings) return 1;
  ui_.ShowStatus("Saving settings for this " + name + "...");
  const int rc = services_.SaveInfo(s.gSettingsPath);
  if (rc >= 0) {
    // What the save wrote, so that the mark before the erase goes on this file and no other.
    std::string text;
    if (services_.ReadSettingsFile(s.gSettingsPath, &text) < 0) text.clear();
    file_.Saved(std::move(text));
    return 1;
  }
  if (s.gRepMode || s.gFactoryMode) {
    if (!Ask("The " + ui_.Caption() + " could not retrieve the settings from your " + name +
                 ".\nThis can happen when an intrument is new or doesn't have " +
                 "a serial number set yet.\n\nClick OK to continue loading new firmware." +
                 "\nClick CANCEL to try retrieving the settings again.",
             "Settings Retrieve Error"))
      return halv::kCancelled;
    s.gSettingsNotSaved = true;
    return 1;
  }
  Tell(notRetrieved, "Settings Error");
  return rc;
}

void UpdateWorkflow::RestoreSettings() {
  MainState& s = state_;
  std::string serial = ui_.NewSerialText();
  bool newSerial = s.gReplaceSerial && !serial.empty();
  if (s.gSettingsNotSaved && newSerial) {
    s.gSettingsNotSaved = false;
    services_.MakeSerialOnlySet();
  }
  if (!s.gInstrumentInfo.saveSettings || s.gSettingsNotSaved) return;
  // The update that broke off was to give the instrument a new serial number: this run finishes
  // that, unless a number is typed for this one.
  if (!newSerial && !file_.unfinishedSerial().empty()) {
    serial = file_.unfinishedSerial();
    newSerial = true;
    LogMessage(log_, kLogError, kHostTag,
               "The serial number \"%s\" that the unfinished update was to give replaces the "
               "restored one",
               serial.c_str());
  }

  int rc;
  if (newSerial && text::HasControl(serial.c_str())) {
    // Typed text goes into a device command line; a control character could end it early.
    LogMessage(log_, kLogError, kHostTag,
               "The new serial number holds a control character; nothing restored");
    rc = halv::kOutOfRange;
  } else {
    // Should this restore break off, the next run knows the instrument by its new number too.
    if (newSerial && file_.marked() && serial != file_.unfinishedSerial() &&
        services_.RecordNewSerial(s.gSettingsPath, serial) < 0)
      LogMessage(log_, kLogError, kHostTag,
                 "The new serial number could not be recorded in the settings file %s",
                 s.gSettingsPath.c_str());
    rc = services_.RestoreInfo(s.gSettingsPath, newSerial ? serial.c_str() : nullptr);
  }
  file_.Restored(rc);
  // Every setting is back in its instrument: should a later step fail, the instrument holds its
  // settings again, and the next run saves them afresh.
  if (rc >= 0 && file_.marked()) {
    const int cleared = services_.ClearSettingsMarks(s.gSettingsPath);
    if (cleared < 0)
      LogMessage(log_, kLogError, kHostTag,
                 "The settings are restored, but the mark could not be taken out of the settings "
                 "file %s (%d)",
                 s.gSettingsPath.c_str(), cleared);
    else
      file_.MarksCleared();
  }

  const std::string lead = "The " + ui_.Caption();
  const std::string& name = s.gDisplayName;
  const std::string general = lead + " failed to restore the settings for your " + name +
                              ".\n\nPlease try again.\n\n[Error " + Num(rc) + "]";
  switch (rc) {
    case halv::kSettingsFileMissing:
      Tell(lead + " couldn't find the settings file for your " + name +
               ".\n\nPlease try again or contact Halvorn for help.",
           "Settings Error");
      Tell(general, "Settings Error");
      break;
    case halv::kSettingsFileDenied:
    case halv::kSettingsFileBadHandle:
      Tell(lead + " failed to read the settings file for your " + name +
               ".\n\nPlease try again or contact Halvorn for help." + "\n\nError: " + Num(rc),
           "Settings Error");
      break;
    case halv::kPartialSuccess:
      Tell(lead + " failed to restore some of the settings for your " + name +
               ".\n\nPlease check the settings after this updater is finished.",
           "Settings Error");
      break;
    default:
      if (rc < 0) Tell(general, "Settings Error");
      break;
  }
}

int UpdateWorkflow::EraseData() {
  const MainState& s = state_;
  if (!s.gInstrumentInfo.eraseData || s.gDontEraseData) return 1;
  ui_.ShowStatus("Erasing old data...");
  const int rc = services_.EraseData();
  if (rc >= 0) return 1;
  const std::string lead = "The " + ui_.Caption() + " was unable to erase the data in your " +
                           s.gDisplayName;
  if (rc == halv::kDataMemoryBroken) {
    Tell(lead + " because the data storage chip is reporting errors.\n\n"
                "Please contact Halvorn for help.",
         "Data Erase Error");
  } else {
    Tell(lead + ".\nPlease try again.\n[Error: " + Num(rc) + "]", "Data Erase Error");
  }
  return rc;
}

int UpdateWorkflow::RunUpdate() {
  MainState& s = state_;
  InstrumentInfo& info = s.gInstrumentInfo;
  const std::string& name = s.gDisplayName;

  int rc;
  // An image with nothing to upload would leave the instrument erased and without firmware.
  const int uploadable = services_.ImageUploadable();
  if (uploadable < 0) {
    LogMessage(log_, kLogError, kHostTag, "The firmware image has nothing to upload (%d)",
               uploadable);
    ReportStepFailure("Firmware Upload Error", uploadable);
    return uploadable;
  }
  if ((rc = HoldSettingsFile()) < 0) return rc;

  // 1. Connect; 2. an instrument that answers only in its loader takes the loader road.
  rc = services_.Connect(s.gPortName, &info);
  const bool loaderRoad = rc == halv::kLoaderActive || rc == halv::kLoaderWaiting;
  if (rc < 0 && !loaderRoad) {
    ReportConnectionFailure(rc);
    return halv::kNoConnection;
  }
  Advance(2);
  if (loaderRoad) {
    FillInstrumentInfo(services_.ImageType(), kLoaderRoadVersion, &info);
    LogMessage(log_, kLogError, kHostTag,
               "Only the loader answers (%d): updating it as a %s, without identity checks", rc,
               info.displayName);
    if ((rc = CheckImageFits()) < 0) return rc;
    // Its settings can only come from the file, which is checked before anything is erased.
    file_.OnLoaderRoad();
    if ((rc = CheckSettingsFile(true)) < 0) return rc;
  } else {
    // 3. Checks; 4. settings save.
    if ((rc = Checks()) < 0) return rc;
    if ((rc = CheckImageFits()) < 0) return rc;
    Advance(2);
    if ((rc = SaveSettings()) < 0) return rc;
  }

  // 5. Disconnect and start the loader. From the boot line on the instrument may answer only in
  // its loader, and the next run would take the loader road, which erases without a save: the
  // file this run saved says so before the boot line goes out.
  services_.Disconnect(kWithoutLogout);
  if (!loaderRoad && (rc = MarkSettingsFile(false)) < 0) return rc;
  SetBar(6);
  ui_.ShowStatus("Starting the firmware loader...");
  rc = services_.LoaderConnect(s.gPortName, info.loaderBaud);
  if (rc < 0) KeepOrTakeOffMark(rc);
  if (rc == halv::kNoWorkingLoader) {
    Tell("This " + name + " does not have a working firmware loader." +
             "\n\nPlease contact Halvorn for help.",
         "Firmware Loader Error");
    return halv::kNoWorkingLoader;
  }
  if (rc < 0) {
    Tell("The " + ui_.Caption() + " is unable to connect to the firmware loader in your " + name +
             ".\n\nPlease try again.",
         "Firmware Loader Error");
    return halv::kLoaderUnreachable;
  }

  // 6. Erase. The loader road marks the file it found only now: until the erase, another
  // instrument's file it may be still holds nothing that instrument lacks.
  if (loaderRoad && (rc = MarkSettingsFile(true)) < 0) return rc;
  Advance(2);
  ui_.ShowStatus("Erasing firmware memory...");
  // From the erase on a failure leaves the instrument without the firmware it had: the status
  // line left up says where it stands and how to finish.
  endStatus_ = BrokenOffStatus(BrokenOff::kNoFirmware, name, file_.marked());
  rc = services_.LoaderEraseInfo(info.infoStart, info.infoCount, info.infoSegmentSize,
                                 info.address20);
  if (rc < 0) {
    ReportStepFailure("INFO Memory Erase Error", rc);
    return rc;
  }
  rc = services_.LoaderEraseFlash(info.flashStart, info.flashEnd, info.address20);
  if (rc < 0) {
    ReportStepFailure("Firmware Erase Error", rc);
    return rc;
  }

  // 7. Upload.
  s.gProgressAccum = 21.0f;
  SetBar(21);
  ui_.ShowStatus("Uploading new firmware code...");
  rc = services_.LoaderSendFirmware(info.address20);
  if (rc < 0) {
    ReportStepFailure("Firmware Upload Error", rc);
    return rc;
  }

  // 8. Vectors: the instrument restarts into the new firmware.
  ui_.ShowStatus("Restarting the " + name + ", please wait...");
  rc = services_.LoaderSendVectors();
  if (rc < 0) {
    ReportStepFailure("Firmware Upload Error", rc);
    return rc;
  }
  endStatus_ = BrokenOffStatus(BrokenOff::kNoAnswer, name, file_.marked());
  services_.LoaderDisconnect();
  services_.Delay(info.restartWaitMs);
  SetBar(92);
  ui_.Repaint();

  // 9. Reconnect, pausing longer after each failed try.
  for (uint32_t attempt = 0; attempt < kConnectTries; ++attempt) {
    rc = services_.Connect(s.gPortName, &info);
    if (rc > 0) break;
    services_.Delay(attempt * kReconnectPauseMs);
  }
  if (rc < 0) {
    ReportStepFailure("Connection Error", rc);
    return rc;
  }

  // 10. Login (a refusal is reported, the run goes on).
  if (info.needsLogin && services_.Login() < 0) {
    Tell("This " + ui_.Caption() + " failed to log into your " + name +
             ".\nPlease check the settings on your instrument or contact Halvorn for help.",
         "Login Error");
  }

  // 11. Verify.
  endStatus_ = BrokenOffStatus(BrokenOff::kFailedCheck, name, file_.marked());
  Advance(2);
  ui_.ShowStatus("Checking new firmware...");
  rc = services_.CheckFirmware(info.postInit);
  if (rc < 0) {
    Tell("The new firmware for your " + name +
             " is corrupt!\n\nPlease try again or contact Halvorn.",
         "Firmware Error");
    return rc;
  }
  endStatus_.clear();

  // The instrument that waited in its loader is known now: the file's settings go only into the
  // instrument they came from.
  if (loaderRoad && info.saveSettings && (rc = TakeUnfinishedUpdate(true)) < 0) return rc;

  // 12. Settings back, clock, data erase, calibration reminder.
  Advance(2);
  ui_.ShowStatus("Restoring settings...");
  RestoreSettings();
  if (info.setClock) services_.SetTime();
  Advance(2);
  if ((rc = EraseData()) < 0) return rc;
  const std::string adc = services_.AdcSetting();
  if (adc.empty() || adc.find("50.98") != std::string::npos) info.calibrationReminder = 1;
  services_.Disconnect(kWithLogout);
  return 1;
}

// ---- The progress hook ----

namespace {
UpdateWorkflow* g_progressTarget = nullptr;
}

void SetProgressTarget(UpdateWorkflow* workflow) { g_progressTarget = workflow; }
UpdateWorkflow* ProgressTarget() { return g_progressTarget; }

uint8_t BSLProgress(int32_t, int32_t, int32_t, char letter) {
  return g_progressTarget ? g_progressTarget->Progress(letter) : 1;
}

}  // namespace app
