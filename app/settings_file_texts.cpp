#include "app/settings_file_texts.h"

namespace app {

namespace {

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

std::string ConnectAgain(const std::string& name, const LeftFile& file) {
  return "Please connect " + Whose(name, file) + " again to finish its update.";
}

}  // namespace

std::string UnfinishedUpdateQuestion(const std::string& caption, const std::string& name,
                                     const LeftFile& file, bool serialUnreadable) {
  return Found(caption, name, file) + "\n\n" +
         (serialUnreadable ? "The serial number of this " + name + " cannot be read,"
                           : "This " + name + " has no serial number,") +
         " so this updater\ncannot tell whether it is that one.\n\n" +
         "Click OK if it is: its settings are restored from that file.\n" +
         "Click CANCEL if it is another " + name +
         ": nothing is written to it, and the file is kept.\n" + ConnectAgain(name, file);
}

std::string UnfinishedUpdateRefusal(const std::string& caption, const std::string& name,
                                    const std::string& found, const LeftFile& file,
                                    const std::string& serial, bool loaderRoad) {
  std::string text = Found(caption, name, file) + "\n\nThis " + found;
  if (!serial.empty()) text += " with the serial number \"" + serial + "\"";
  text += " is another instrument.";
  if (loaderRoad)
    text += "\nIts new firmware is in place, but no settings were written to it.";
  return text + "\n\n" + ConnectAgain(name, file);
}

std::string UnreadableSettingsFileText(const std::string& caption, const std::string& name,
                                       const std::string& path, const std::string& reason) {
  return "The " + caption + " cannot read the settings file\n" + path + "\n(" + reason +
         ").\n\nThat file may be the only copy of an instrument's settings: this updater\n" +
         "neither writes over it nor deletes it, and it has written nothing to your " + name +
         ".\n\nPlease make the file readable for this user, or move it elsewhere\n" +
         "to update your " + name + " without it.";
}

std::string UpdateRunningText(const std::string& caption, const std::string& name,
                              const std::string& path) {
  return "Another window of the " + caption + "\nis updating a " + name +
         " with the settings file\n" + path +
         ".\n\nNothing has been sent to this " + name + ".\n" +
         "Please wait until that update has finished, then press Start again.";
}

}  // namespace app
