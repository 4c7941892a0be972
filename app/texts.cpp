/*
 * Builds the main window's dialog and label texts from the caption and the instrument name: the
 * help text, the about text with the engine and protocol versions, the launch error report chosen
 * by status code, and the sets of label texts the window keeps room for. RunningSystemName asks
 * uname for the kernel's system name. Each function returns a new string or struct and keeps no
 * state between calls.
 */
#include "app/texts.h"

#include <sys/utsname.h>

#include "base/codes.h"

namespace app {

namespace {
// Shown as it stands in the about text's protocol line; nothing here parses or compares it.
constexpr const char* kProtocolVersion = "1.7.10";
}

std::string BuildHelpText(const std::string& caption, const std::string& name, bool storesData,
                          const std::string& contact) {
  std::string t = "The " + caption + " replaces the firmware that operates your " + name + ".\n";
  t += "Following the simple steps will help ensure a successful update.\n\n";
  // The two data-erase paragraphs appear only when storesData is true; the rest of the help text
  // is the same for every build.
  if (storesData) {
    t += "WARNING: Updating the firmware in your " + name +
         " will erase any stored measurement data.\n";
    t += "Please download any measurement data stored in your " + name +
         " that you want to save.\n\n";
  }
  t += "Before beginning these steps, please make sure your instrument is powered on.\n\n";
  t += "Step 1. Connect your " + name +
       " to an available serial communication port on your computer.\n\n";
  t += "Step 2. Select the correct serial port from the Comm Port control.\n\n";
  t += "Step 3. Click the \"Start\" button. The updater shows progress in the Status area.\n\n";
  t += "WARNING: Do not disconnect your " + name +
       " from the computer while the updater is running.\n" +
       "An incomplete firmware update could leave your " + name + " unusable.\n\n";
  t += "WARNING: Do not quit the " + name + " Firmware Updater while the updater is running.\n" +
       "An incomplete firmware update could leave your " + name + " unusable.\n\n";
  t += "Step 4. Once the update is complete, you can disconnect your " + name +
       " from the computer.\n" + "Please verify your " + name + " configuration is correct. " +
       "Enjoy using the updated firmware version.\n\n";
  t += "If you have trouble with this " + name + " Firmware Updater, Please contact Halvorn or\n" +
       "an authorized Halvorn Distributor for help:\n\n";
  // contact is appended last, exactly as given, with no newline added after it.
  t += contact;
  return t;
}

std::string BuildAboutText(const FileVersion& version, const std::string& lastLine,
                           const std::string& system) {
  std::string v;
  // v stays empty when the version has no resource, so the engine line then ends right after
  // "version "; a resource without a value shows "Unknown" instead.
  if (version.hasResource) v = version.value ? *version.value : "Unknown";
  return "Halvorn Universal Firmware Updater for " + system + "\n\n" +
         "HalvBSL Engine version " + v + "\nCommunication Protocol version " + kProtocolVersion +
         "\n\n" + lastLine;
}

std::string RunningSystemName() {
  struct utsname u;
  // Both a failing uname and an empty sysname fall back to "Linux", so the caller never gets an
  // empty name.
  if (uname(&u) != 0 || !u.sysname[0]) return "Linux";
  return u.sysname;
}

std::string BuildLaunchErrorText(const std::string& caption, int status) {
  // Only the two named codes get their own wording; any other status, for example -5, gets the
  // generic text with "[Error: -5]" in it.
  switch (status) {
    case halv::kOutOfMemory:
      return "The " + caption + " ran out of memory while allocating internal buffers.\n\n" +
             "Please restart this application and try again.";
    case halv::kImageDamaged:
      // "firware" is the wording users and support know from the original program.
      return "The internal firware file for this " + caption + " is corrupt.\n\n" +
             "Please restart this application and try again.";
    default:
      return "The " + caption + " got an unexpected error starting up.\n" +
             "[Error: " + std::to_string(status) + "]\n\n" +
             "Please restart this application and try again.";
  }
}

LabelTexts TextsShownFor(const std::string& name) {
  LabelTexts t;
  // Each vector lists every text that label can show for this name, so the window can size each
  // label for the longest one.
  t.userText1 = {"This utility updates " + name + " firmware to"};
  t.commLabel = {"Connect to " + name + " with Comm Port"};
  t.instruction = {"Connect " + name + " to computer comm port.",
                   "Do NOT disconnect " + name + " until finished.",
                   "You may disconnect your " + name + " now."};
  // Four digits of seconds: a run of almost three hours.
  t.status = {"Connecting to " + name + "...",
              "Checking battery power...",
              "Saving settings for this " + name + "...",
              "Starting the firmware loader...",
              "Erasing firmware memory...",
              "Uploading new firmware code...",
              "Restarting the " + name + ", please wait...",
              "Checking new firmware...",
              "Restoring settings...",
              "Erasing old data...",
              "Successfully updated firmware in 8888 seconds."};
  return t;
}

}  // namespace app
