// The texts of the main window's own dialogs, built from the names they mention. Qt-free.
#pragma once

#include <string>
#include <vector>

#include "app/app_environment.h"

namespace app {

// caption: the window caption of the build; name: the current display name; storesData: the
// build instrument's stores-data flag (the data-erase paragraph follows the build, not the image).
std::string BuildHelpText(const std::string& caption, const std::string& name, bool storesData,
                          const std::string& contact);
// system: the name of the operating system the program runs on ("Linux").
std::string BuildAboutText(const FileVersion& version, const std::string& lastLine,
                           const std::string& system);
// The name of the running operating system as the kernel gives it ("Linux"); "Linux" when it
// cannot be asked.
std::string RunningSystemName();
// The report of a loader host that could not be constructed (status -60, -101 or another).
std::string BuildLaunchErrorText(const std::string& caption, int status);

// The texts the window's labels show for an instrument name, as the run and the file commands
// set them. The window keeps room for the longest of each, so that it keeps its size through a
// run; a text missing here is still shown whole, the window then grows when it appears.
struct LabelTexts {
  std::vector<std::string> userText1, commLabel, instruction, status;
};
LabelTexts TextsShownFor(const std::string& name);

}  // namespace app
