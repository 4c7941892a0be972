/*
 * Keeps the run's dealings with the settings file as flags and turns them into a verdict at the
 * end. Begin resets everything and Hold takes the lock. Found, TakeForRestore, Saved, Marked and
 * Restored record steps as they happen, and Decide only reads the flags.
 */
#include "app/settings_file_life.h"

#include <utility>

#include "base/codes.h"

namespace app {

void SettingsFileLife::Begin(const std::string& path) {
  // The previous run's lock is let go before the path changes, so the old file is never left held.
  lock_.Release();
  path_ = path;
  lockless_ = held_ = false;
  exists_ = foundUnmarked_ = foundMarked_ = restoreFromFile_ = false;
  saved_ = false;
  savedText_.clear();
  marked_ = markedHere_ = false;
  unfinishedSerial_.clear();
  restoreRan_ = false;
  restoreResult_ = 0;
}

int SettingsFileLife::Hold(UpdateServices& services, std::string* why) {
  const int rc = services.HoldSettingsFile(path_, &lock_, why);
  // Every other code lets the run go on. A negative one means no lock could be made there, which
  // lockless records.
  if (rc == halv::kSettingsFileHeld) return rc;
  lockless_ = rc < 0;
  held_ = true;
  return 1;
}

void SettingsFileLife::Found(const UnfinishedUpdate& found) {
  // exists_ stays true once any look found the file, while foundUnmarked_ follows only the last
  // look.
  exists_ = exists_ || found.exists;
  foundUnmarked_ = found.exists && found.verdict == FileVerdict::kSave;
  // The loader road looks again after its own mark: that is no mark the run found.
  if (!marked_)
    foundMarked_ = found.exists && found.verdict != FileVerdict::kSave &&
                   found.verdict != FileVerdict::kUnreadable;
}

void SettingsFileLife::TakeForRestore(const std::string& newSerial) {
  marked_ = true;
  restoreFromFile_ = true;
  unfinishedSerial_ = newSerial;
}

void SettingsFileLife::Saved(std::string text) {
  saved_ = true;
  savedText_ = std::move(text);
}

void SettingsFileLife::Marked(bool loaderRoad) {
  marked_ = true;
  // Set only when the loader road marked a file the last look found unmarked.
  markedHere_ = loaderRoad && foundUnmarked_;
}

void SettingsFileLife::Restored(int result) {
  restoreRan_ = true;
  restoreResult_ = result;
}

SettingsFileLife::Ending SettingsFileLife::Decide() const {
  Ending end;
  char line[160];
  // The checks run in this order. A restore that failed with the missing-file code gives an empty
  // Ending, so nothing is removed and nothing is logged. Any other negative result, such as -5,
  // keeps the file with "…failed (-5): " and the path.
  if (restoreRan_ && restoreResult_ < 0) {
    // A restore that found no file (the loader road with none left by an earlier run) has none
    // to keep.
    if (restoreResult_ != halv::kSettingsFileMissing) {
      snprintf(line, sizeof line, "Settings file kept, the settings restore failed (%d): ",
               restoreResult_);
      end.kept = line + path_;
    }
  } else if (!restoreRan_ && marked_) {
    end.kept = "Settings file kept, the settings of the erased instrument were not restored "
               "from it: " + path_;
  } else if (saved_ || restoreFromFile_) {
    end.remove = true;
  } else if (exists_) {
    end.kept = "Settings file kept, this run neither saved it nor restored from it: " + path_;
  }
  return end;
}

}  // namespace app
