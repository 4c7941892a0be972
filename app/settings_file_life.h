// The settings file's life for one run: the run's hold on the file, what the run found, what it
// did with it, and what becomes of it at the end. The file may be the only copy of an
// instrument's settings and calibration; it is one per model in a user account, and it outlives
// runs, users and instruments, so one object answers for it and the workflow asks it and tells it
// what happened.
//
//   the run finds                                           it may
//   the file held by another run (another window)           nothing: stop before the port opens
//   no file                                                 save
//   a file it cannot read or check (permission, damage,     nothing: stop before writing to the
//     size, not a regular file)                               instrument, say which file and why
//   an unmarked file                                        save over it
//   marked, same type, the file's serial number (or the     restore from it, no save
//     one that update was to give)
//   marked, same type, serial number empty or unreadable    ask: OK restore from it, Cancel stop
//   marked, another serial number or type                   nothing: stop, name the file and its
//                                                             instrument
//
// The run holds the file from before it opens the port to its end (a lock the system drops when
// the process ends). A run that saved the file marks it just before the boot line, since from
// then on the instrument may answer only in its loader, and the next run would take the loader
// road, which erases without a save. The mark goes on the file this run saved and on nothing
// else: a run that saved the file and then finds it gone or changed sends no boot line and erases
// nothing. Where the firmware then refuses to start its loader, the instrument still holds its
// settings and the mark comes off again; where the run cannot know, it stays. The loader road
// marks the file it found before its erase and meets the same verdict after the flash; a file it
// marked and that proves another instrument's goes back unmarked. The mark comes off once every
// setting is back.
//
// A run takes off only a mark it put on itself:
//   the mark                                                the loader does not start
//   this run's save, marked before the boot line            off where the firmware is known to
//                                                             run still, else it stays
//   on the file when the run began (the same instrument,    stays, whatever the boot line, the
//     the question answered OK, the loader road)              loader or the port does; logged
// A file marked when the run began holds the settings of an instrument that was erased: the
// firmware that refuses the boot line now may be the new one, which came up without them.
//
// At the end of a successful run:
//   the restore failed (but for a file that was not there)  keep it, and log why
//   marked, and no restore ran                              keep it, and log why
//   this run saved it or restored from it                   delete it
//   found, and neither saved nor restored from              keep it, and log why
//   none found                                              nothing
// A failed run keeps the file.
#pragma once

#include <string>

#include "app/update_services.h"
#include "platform/file_lock.h"

namespace app {

class SettingsFileLife {
 public:
  // A new run on the file at path: forgets everything of the last one and lets go of its hold.
  void Begin(const std::string& path);
  const std::string& path() const { return path_; }

  // Takes the file for this run. 1 held; 1 too when no lock can be made there (lockless() then
  // says so, why says why: no run can write the file there either); kSettingsFileHeld another
  // run holds it.
  int Hold(UpdateServices& services, std::string* why);
  bool lockless() const { return lockless_; }
  // Hold has let this run go on (with the lock, or with none to be had), until Release.
  bool held() const { return held_; }
  // The run has ended: the file is free for the next one.
  void Release() {
    lock_.Release();
    held_ = false;
  }

  // ---- What the run found ----
  // The verdict on the file alone (or the whole verdict): a file was there, marked or not.
  void Found(const UnfinishedUpdate& found);
  // The loader road: the instrument is erased, its settings can come only from the file.
  void OnLoaderRoad() { restoreFromFile_ = true; }
  // The verdict let the run take the file's settings (kRestore, or kAsk answered OK); newSerial:
  // the serial number that unfinished update was to give, if any.
  void TakeForRestore(const std::string& newSerial);

  // ---- What the run did ----
  // This run's save wrote the file, and this is its text as read back.
  void Saved(std::string text);
  bool saved() const { return saved_; }
  // What the mark before the erase must find in the file: this run's save, or null when the run
  // did not save (the loader road marks the file it found).
  const std::string* savedText() const { return saved_ ? &savedText_ : nullptr; }
  // Whether the file needs the mark: this run saved it (marked before the boot line), or the
  // loader road found it (marked before the erase).
  bool NeedsMark(bool loaderRoad) const { return saved_ || loaderRoad; }
  void Marked(bool loaderRoad);
  bool marked() const { return marked_; }
  // The file was marked when the run found it: an earlier run's mark, never this run's to take
  // off but once its settings are back.
  bool foundMarked() const { return foundMarked_; }
  // The one mark a loader that did not start may take off again: the one this run's save put on
  // (a run that found the file marked restores from it and never saves).
  bool OwnMarkBeforeBootLine() const { return saved_ && marked_; }
  // The loader road marked a file it found unmarked: the mark goes again if it is another's.
  bool markedHere() const { return markedHere_; }
  void Unmarked() { marked_ = markedHere_ = false; }
  void MarksCleared() { marked_ = false; }
  const std::string& unfinishedSerial() const { return unfinishedSerial_; }
  void Restored(int result);
  bool restoreRan() const { return restoreRan_; }
  int restoreResult() const { return restoreResult_; }

  // ---- The end of a successful run ----
  struct Ending {
    bool remove = false;  // delete the file
    std::string kept;     // else, when not empty: the log line that says why it stays
  };
  Ending Decide() const;

 private:
  std::string path_;
  platform::FileLock lock_;
  bool lockless_ = false;
  bool held_ = false;
  bool exists_ = false;           // a settings file was there when the run looked
  bool foundUnmarked_ = false;    // ... unmarked, at the last look
  bool foundMarked_ = false;      // ... marked, before this run marked it
  bool restoreFromFile_ = false;  // this run's settings come from the file, not from a save
  bool saved_ = false;
  std::string savedText_;
  bool marked_ = false;      // the file says its instrument was erased: the only copy left
  bool markedHere_ = false;  // the loader road marked a file that was unmarked
  std::string unfinishedSerial_;
  bool restoreRan_ = false;
  int restoreResult_ = 0;
};

}  // namespace app
