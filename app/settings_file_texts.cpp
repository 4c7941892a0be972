/*
 * Assembles the user-facing texts about the settings file: the question and the refusal for a file
 * an unfinished update left, status lines for broken-off and waiting updates, and the notices for
 * an unreadable file or one held by another run. Found opens the texts about a left file, and
 * WaysOn closes the refusal and the Cancel branch of the question. Every function only joins the
 * names, paths and flags it is given into text.
 */
#include "app/settings_file_texts.h"

namespace app {

namespace {

// With name meter, an empty serial gives "the meter without a serial number". A serial A12 gives
// "the meter with the serial number \"A12\"".
std::string Whose(const std::string& name, const LeftFile& file) {
  return "the " + name +
         (file.serial.empty() ? " without a serial number"
                              : " with the serial number \"" + file.serial + "\"");
}

// The lines that open every text about a file an unfinished update left.
std::string Found(const std::string& caption, const std::string& name, const LeftFile& file) {
  return "The " + caption + " found the settings of\n" + Whose(name, file) + " in\n" + file.path +
         ".\nIts update did not finish, and that file is the only copy of its settings.";
}

// The way on after a refusal or a Cancel: the other instrument's update can still be finished,
// and this one updated meanwhile without its file. lead: how the first line begins ("To",
// "After CANCEL, to"); the file's instrument is named in the opening lines.
std::string WaysOn(const std::string& lead, const std::string& name, const std::string& ours) {
  return lead + " finish that update, connect that " + name + " again.\n" + "To update " + ours +
         " meanwhile, move the file elsewhere and keep it\n" +
         "(it is the only copy of that instrument's settings), and put it back\n" +
         "before you connect that one again.";
}

}  // namespace

std::string UnfinishedUpdateQuestion(const std::string& caption, const std::string& name,
                                     const LeftFile& file, bool serialUnreadable,
                                     bool loaderRoad) {
  std::string text = Found(caption, name, file) + "\n\n";
  // On the loader road the sentence begun with "but " goes on in lower case below. Otherwise the
  // next part starts its own sentence.
  if (loaderRoad)
    text += "This " + name + " was waiting in its loader. Its new firmware is in place now,\nbut ";
  // An unreadable serial number and an empty one get different wording. For each, the loader flag
  // picks "its" or "it has" to continue the sentence, or "The" or "This <name> has" to start one.
  text += serialUnreadable ? std::string(loaderRoad ? "its" : "The") + " serial number of this " +
                                 name + " cannot be read,"
                           : std::string(loaderRoad ? "it has" : "This " + name + " has") +
                                 " no serial number,";
  text += " so this updater\ncannot tell whether it is that one.\n\n";
  text += "Click OK if it is: its settings are restored from that file.\n";
  // On the loader road the firmware has already been written, so Cancel can only promise that no
  // settings are written.
  text += "Click CANCEL if it is another " + name + ": " +
          (loaderRoad ? "no settings are written to it" : "nothing is written to it") +
          ",\nand the file is kept.\n\n";
  // The Cancel branch ends with the ways on, led by "After CANCEL, to" and naming this instrument.
  return text + WaysOn("After CANCEL, to", name, "this " + name);
}

std::string NewFirmwareWithoutSettingsStatus() { return "New firmware in place, no settings restored."; }

// Every text begins with the same clause and names the point where the update broke off.
std::string BrokenOffStatus(BrokenOff where, const std::string& name, bool settingsInFile) {
  std::string text = "The update did not finish: ";
  switch (where) {
    case BrokenOff::kNoFirmware: text += "this " + name + " has no working firmware now."; break;
    case BrokenOff::kNoAnswer:
      text += "this " + name + " has its new firmware, but did not answer after its restart.";
      break;
    case BrokenOff::kFailedCheck:
      text += "the new firmware of this " + name + " failed its check.";
      break;
  }
  // The settings note is joined to the first line, before the advice on the next line.
  if (settingsInFile) text += " Its settings are kept in the settings file.";
  // A loader that stopped answering, or firmware that does not start, listens again only after
  // the power comes back; the next run then finds the loader waiting.
  if (where == BrokenOff::kNoAnswer)
    return text + "\nSwitch it off and on, then press Start to finish the update.";
  // In the other cases Start is offered first, and switching off and on is advised only if the
  // instrument does not answer.
  return text + "\nPress Start to finish the update. If it does not answer, switch it off and " +
         "on first.";
}

std::string WaitingUpdateStatus(const std::string& name, const std::string& serial) {
  std::string text = "An update of the " + name;
  // The serial clause is left out when the serial is empty.
  if (!serial.empty()) text += " with the serial number \"" + serial + "\"";
  return text + " did not finish. Its settings are kept in the settings file.\n" +
         "Connect it, switch it off and on, then press Start to finish the update.";
}

std::string WaitingElsewhereStatus(const std::string& name, const std::string& serial,
                                   const std::string& restartCaption, bool openFileEnabled) {
  std::string text = "An update of the " + name;
  if (!serial.empty()) text += " with the serial number \"" + serial + "\"";
  text += " did not finish. Its settings are kept in the settings file.\n";
  // Without the open-file item, the only advice is to start the model's own updater.
  if (!openFileEnabled) return text + "To finish it, start the " + name + " Firmware Updater.";
  text += "To finish it, open a " + name + " firmware file with " + kOpenFirmwareFileMenu;
  // An empty restartCaption leaves out the offer to restart.
  if (!restartCaption.empty())
    text += ", or close this window and start the " + restartCaption + " again";
  return text + ".";
}

std::string WaitingElsewhereStatus(const std::vector<WaitingModel>& models,
                                   const std::string& restartCaption, bool openFileEnabled) {
  // Expects at least one model. The first is described in full with its serial, and the others are
  // named without serials.
  std::string text =
      WaitingElsewhereStatus(models[0].name, models[0].serial, restartCaption, openFileEnabled);
  if (models.size() == 1) return text;
  // Two models: the second gets its own sentence with advice of the same kind as the first.
  if (models.size() == 2)
    return text + "\nAn update of the " + models[1].name + " did not finish either: " +
           (openFileEnabled ? "open a " + models[1].name + " firmware file"
                            : "start the " + models[1].name + " Firmware Updater") +
           " to finish it.";
  text += "\nUpdates of ";
  // The separator is empty before the second model, " and " before the last and ", " otherwise.
  // Models A, B, C and D give "the B, the C and the D".
  for (size_t i = 1; i < models.size(); ++i)
    text += (i == 1 ? "" : i + 1 == models.size() ? " and " : ", ") + ("the " + models[i].name);
  // With several models left, the advice names no single model.
  return text + " did not finish either: " +
         (openFileEnabled ? "open a firmware file" : "start the Firmware Updater") +
         " of the model to finish one.";
}

std::string UnfinishedUpdateRefusal(const std::string& caption, const std::string& name,
                                    const std::string& found, const LeftFile& file,
                                    const std::string& serial, bool loaderRoad) {
  // found names the instrument connected now, and the file's own instrument is named in the
  // opening lines.
  std::string text = Found(caption, name, file) + "\n\nThis " + found;
  if (!serial.empty()) text += " with the serial number \"" + serial + "\"";
  text += " is another instrument.";
  if (loaderRoad)
    text += "\nIts new firmware is in place, but no settings were written to it.";
  // Ends with the ways on for the connected instrument.
  return text + "\n\n" + WaysOn("To", name, "this " + found);
}

std::string UnreadableSettingsFileText(const std::string& caption, const std::string& name,
                                       const UnreadableFile& file, bool loaderRoad,
                                       bool flashed) {
  using Kind = UnreadableFile::Kind;
  // A damaged file "cannot use", and any other kind "cannot read". When nothing has been flashed
  // yet, the text adds that nothing was written to the instrument.
  std::string text = "The " + caption + " cannot " +
                     (file.kind == Kind::kDamaged ? "use" : "read") + " the settings file\n" +
                     file.path + "\n(" + file.reason +
                     ").\n\nThat file may be the only copy of an instrument's settings: this updater\n" +
                     "neither writes over it nor deletes it" +
                     (flashed ? ".\n" : ", and it has written nothing to your " + name + ".\n");
  // The loader road gets a warning whether or not it has flashed. Off the loader road no such line
  // is added.
  if (loaderRoad && flashed)
    text += "Your " + name + " has its new firmware now, but no settings: they can come only\n" +
            "from that file. Please do not update it without the file.\n";
  else if (loaderRoad)
    text += "Your " + name + " waits in its loader, erased: its settings can come only from\n" +
            "that file. Please do not update it without the file.\n";
  text += "\n";
  switch (file.kind) {
    case Kind::kNoAccess:
      // With the owner unknown, the text asks for the file's owner in general terms instead of
      // naming a user.
      text += file.owner.empty()
                  ? "Please have the file's owner make it readable for you,\n"
                    "or run this updater as its owner."
                  : "It belongs to the user \"" + file.owner + "\". Please have that user make it\n" +
                        "readable for you, or run this updater as that user.";
      break;
    case Kind::kDamaged:
      // Only off the loader road is the user told to move the file and press Start for a fresh
      // save. On the loader road the instrument is erased, so the text asks instead for the file
      // to be sent in through Send Feedback.
      text += loaderRoad
                  ? "The file is damaged and is kept as it is. Please send it to Halvorn with\n"
                    "Help > Send Feedback: Halvorn can tell you how to get the settings back."
                  : "The file is damaged and is kept as it is. Please move it elsewhere and keep it\n"
                    "(Help > Send Feedback can send it to Halvorn), then press Start again:\n"
                    "this updater then saves the settings of your " + name + " afresh.";
      break;
    case Kind::kOther:
      text += loaderRoad ? std::string("Please move it elsewhere, keep it, and contact Halvorn for help.")
                         : "Please move it elsewhere to update your " + name + " without it.";
      break;
  }
  return text;
}

std::string UpdateRunningText(const std::string& caption, const std::string& name,
                              const std::string& path, const std::string& lockOwner) {
  // A non-empty lockOwner means the lock file, at the path plus ".lock", belongs to a user this
  // user cannot read as. Whether an update is running is then unknown, so the text says so and
  // names that lock file.
  if (!lockOwner.empty())
    return "The " + caption + " cannot tell whether another update of a " + name +
           "\nis running with the settings file\n" + path + ".\nIts lock file\n" + path +
           ".lock\nbelongs to the user \"" + lockOwner + "\", and this user may not open it.\n\n" +
           "Nothing has been sent to this " + name + ".\n" +
           "Please wait until any update of that user has finished; then that user\n" +
           "may remove the lock file, and Start works again.";
  // Otherwise the lock is held by another window of this program, and the text asks the user to
  // wait and press Start again.
  return "Another window of the " + caption + "\nis updating a " + name +
         " with the settings file\n" + path +
         ".\n\nNothing has been sent to this " + name + ".\n" +
         "Please wait until that update has finished, then press Start again.";
}

}  // namespace app
