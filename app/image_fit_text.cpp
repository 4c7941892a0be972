/*
 * Builds the two refusals shown when an image cannot go into the connected instrument. Both name
 * the window caption, the image's label and the instrument found, and both say that nothing was
 * erased or written.
 */
#include "app/image_fit_text.h"

#include <cstdio>

namespace app {

std::string ImageDoesNotFitText(const std::string& caption, const std::string& label,
                                const std::string& found, uint32_t outside) {
  char address[16];
  // Prints at least four upper-case hex digits: 0x1A2B gives "0x1A2B", 0x10000 gives "0x10000"; 16
  // bytes hold any 32-bit value with its prefix.
  snprintf(address, sizeof address, "0x%04X", static_cast<unsigned>(outside));
  return "The " + caption + " can not load the firmware image\n\"" + label + "\"\ninto this " +
         found + ": it would write at the address " + address +
         ",\noutside the flash memory of a " + found +
         ".\n\nNothing has been erased or written to it.\nPlease use the firmware made for the " +
         found + ".";
}

std::string ImageCannotStartText(const std::string& caption, const std::string& label,
                                 const std::string& found) {
  const std::string image =
      "The " + caption + " can not load the firmware image\n\"" + label + "\"\ninto this " + found;
  return image +
         ": the new firmware would not start,\n"
         "as the image has no start address in its code.\n\n"
         "Nothing has been erased or written to it.\n"
         "Please use the firmware made for the " +
         found + ".";
}

}  // namespace app
