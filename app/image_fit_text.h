// The refusals of a firmware image that the connected instrument's memory cannot hold, or whose
// new firmware would not start there. Plain C++, shared by the workflow and the tests that
// measure the boxes.
#pragma once

#include <cstdint>
#include <string>

namespace app {

// caption: the window caption; label: the image's label; found: the display name of the
// instrument the run would erase; outside: the first address that does not fit.
std::string ImageDoesNotFitText(const std::string& caption, const std::string& label,
                                const std::string& found, uint32_t outside);
// The image fits, but its reset vector points at no code it writes: after the erase only the
// loader would be left.
std::string ImageCannotStartText(const std::string& caption, const std::string& label,
                                 const std::string& found);

}  // namespace app
