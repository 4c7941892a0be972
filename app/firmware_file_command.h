// File > Open Firmware File once the user has chosen a file: the new image replaces the current
// one, and the state and the labels that name the instrument follow it. Plain C++.
#pragma once

#include <string>

#include "app/main_state.h"
#include "app/update_ui.h"

class HalvBSLHost;

namespace app {

struct FirmwareLabels {
  std::string userText1;  // "This utility updates ... firmware to"
  std::string userText2;  // the image's label
  std::string commLabel;
  std::string instruction;
};

// True when the new image is in place (labels filled, the information beep sounded); false
// after the "File Error" message, or at once while a run is in progress, with everything as it
// was.
bool LoadFirmwareFile(MainState& state, HalvBSLHost* bsl, const std::string& path, UpdateUi& ui,
                      FirmwareLabels* labels);

// The file name of a path, without its folder.
std::string FileNameOf(const std::string& path);

}  // namespace app
