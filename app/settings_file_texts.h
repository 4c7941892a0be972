// The texts a run shows about a settings file that an earlier update left: the question when the
// connected instrument cannot be told apart from the file's, the refusal of another instrument,
// the stop before a file that cannot be read, and
// the refusal while another window's run holds the file. Plain C++, shared by the workflow and the tests
// that measure the boxes.
#pragma once

#include <string>
#include <vector>

namespace app {

// Who a settings file belongs to: its serial number ("" when it has none) and where it is.
struct LeftFile {
  std::string serial;
  std::string path;
};

// caption: the window caption; name: the display name of the image's instrument.
// serialUnreadable: the connected instrument's serial number could not be read (else it is empty).
// loaderRoad: the instrument was found waiting in its loader and has its new firmware already.
std::string UnfinishedUpdateQuestion(const std::string& caption, const std::string& name,
                                     const LeftFile& file, bool serialUnreadable,
                                     bool loaderRoad);
// The status line once the loader road has stopped before the settings: the instrument runs the
// new firmware, with none of its settings.
std::string NewFirmwareWithoutSettingsStatus();
// Where an update that broke off after the erase left the instrument.
enum class BrokenOff {
  kNoFirmware,   // the erase, the upload or the vectors failed: nothing in it would start
  kNoAnswer,     // the new firmware is in, but the instrument did not answer after its restart
  kFailedCheck,  // the new firmware answered, and failed its check
};
// The status line that stays up after such a run's box: what the instrument holds now and the
// way on. name: the display name of the image's instrument; settingsInFile: the settings file
// holds its settings (marked as their only copy).
std::string BrokenOffStatus(BrokenOff where, const std::string& name, bool settingsInFile);
// The status line while the settings file of the model name says that an update of its
// instrument waits to be finished: serial is the serial number the file holds ("" for none).
std::string WaitingUpdateStatus(const std::string& name, const std::string& serial);
// The menu path as the status line names it: the line wraps at spaces, and the path is read as
// one, so its spaces do not break.
inline constexpr char kOpenFirmwareFileMenu[] = "File\u00a0>\u00a0Open\u00a0Firmware\u00a0File";
// The same while the window's image is for another model, so that Start here does not finish
// that update: the line says how to get back to it. restartCaption: the window caption where name
// is the built-in image's model, which a new start of the updater brings back; "" otherwise.
// openFileEnabled: File > Open Firmware File is enabled (-rep, -factory); where it is not, the
// line sends the user to that model's own updater.
std::string WaitingElsewhereStatus(const std::string& name, const std::string& serial,
                                   const std::string& restartCaption, bool openFileEnabled = true);
// A model whose settings file says that an update of its instrument waits to be finished.
struct WaitingModel {
  std::string name;
  std::string serial;  // "" for none
};
// The same for several models, none of them the image's: the first is told as above (with the
// restart where restartCaption is given, which is for the first alone), the others are named
// after it. models holds at least one.
std::string WaitingElsewhereStatus(const std::vector<WaitingModel>& models,
                                   const std::string& restartCaption, bool openFileEnabled = true);
// found: the connected instrument's display name; serial: its own serial number, "" when not known. loaderRoad: the
// instrument was found waiting in its loader and has its new firmware already.
std::string UnfinishedUpdateRefusal(const std::string& caption, const std::string& name,
                                    const std::string& found, const LeftFile& file,
                                    const std::string& serial, bool loaderRoad);
// Another window of this updater holds the settings file at path for its run; or, with
// lockOwner, the file's lock file is that user's and this one may not open it, so whether an
// update runs cannot be told.
std::string UpdateRunningText(const std::string& caption, const std::string& name,
                              const std::string& path, const std::string& lockOwner = "");
// A settings file the run cannot use, and why.
struct UnreadableFile {
  enum class Kind {
    kNoAccess,  // it cannot be opened: its owner has not let this user read it
    kDamaged,   // it was read, but it is not a file this updater wrote
    kOther,     // a folder, a device, too large, or another error
  };
  std::string path;
  std::string reason;  // the system's reason ("Permission denied") or what is wrong with it
  Kind kind = Kind::kOther;
  std::string owner;   // kNoAccess: its owner's user name, when known
};
// loaderRoad: the instrument waits in its loader, erased; its settings can come only from the file.
// flashed: on the loader road, after the new firmware went in.
std::string UnreadableSettingsFileText(const std::string& caption, const std::string& name,
                                       const UnreadableFile& file, bool loaderRoad,
                                       bool flashed = false);

}  // namespace app
