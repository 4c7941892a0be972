/*
 * Loads a chosen firmware file into the loader host and, when that works, points the main state
 * and the window's labels at the new image. Nothing is touched while a run is busy. A load error
 * becomes one of three File Error messages, each naming the file through FileNameOf.
 */
#include "app/firmware_file_command.h"

#include "base/codes.h"
#include "instrument/catalogue.h"
#include "loader/bsl_host.h"
#include "loader/builtin_image.h"

namespace {
// 69 * 512: the upload reports once per 512 image characters, so the bar moves about 70 places.
constexpr float kUploadBarSpan = 35328.0f;
}  // namespace

namespace app {

std::string FileNameOf(const std::string& path) {
  // Only '/' separates folders: "a/b.txt" gives "b.txt", and a path with no slash comes back
  // whole.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LoadFirmwareFile(MainState& state, HalvBSLHost* bsl, const std::string& path, UpdateUi& ui,
                      FirmwareLabels* labels) {
  // The running update relies on the image, its length and the names staying as they are.
  if (state.gBusy) return false;
  const std::string file = FileNameOf(path);
  const int rc = BSLLoadTIFile(bsl, path.c_str());
  // On a failed load the state and labels are left as they were.
  if (rc < 0) {
    std::string text;
    if (rc == halv::kBadTiText) {
      text = "The file \"" + file + "\" is not a valid firmware file.\n" +
             "Please choose a new firmware file to open.";
    } else if (rc == halv::kOutOfMemory) {
      text = "The " + ui.Caption() + " ran out of memory opening \"" + file + "\".\n" +
             "Please restart this application and try again.";
    } else {
      text = "The " + ui.Caption() + " could not opening \"" + file + "\".\n" +
             "Please try again.\nError " + std::to_string(rc);
    }
    ui.ShowMessageAndLog(text, "File Error", MessageKind::kError);
    return false;
  }
  // A type outside 1 to kInstrumentTypeCount - 1 falls back to the built-in image's type, which
  // keeps the table lookup below in range.
  if (bsl->instrumentType <= 0 || bsl->instrumentType >= kInstrumentTypeCount)
    bsl->instrumentType = kBuiltinImageType;
  const std::string name = InstrumentTypeTable[bsl->instrumentType].displayName;
  state.gDisplayName = name;
  state.gUpdaterVersion = static_cast<uint32_t>(bsl->versionNumber);
  state.gSettingsPath = state.gDataFolder + "/" + name + ".settings.txt";
  state.gStepX = 1;
  // Example: an image of 70656 characters gives a step of 0.5 per report.
  state.gStepW = kUploadBarSpan / static_cast<float>(bsl->imageLength);
  // labels may be null; the state is updated either way.
  if (labels) {
    labels->userText2 = bsl->label;
    labels->userText1 = "This utility updates " + name + " firmware to";
    labels->commLabel = "Connect to " + name + " with Comm Port";
    labels->instruction = "Connect " + name + " to computer comm port.";
  }
  ui.Beep(MessageKind::kInformation);
  return true;
}

}  // namespace app
