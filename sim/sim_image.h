// A firmware image for a simulated instrument type, as a TI-Text file ("halvsim image"): what a
// user needs to update "updatable type=N" through File > Open Firmware File when the build
// carries only its own type's image.
//
// The image is laid out from the simulator's own memory table (SimLayout), not the host's
// catalogue, so the host's fit check judges it independently. It writes only erased main flash:
// a reset handler at the start of main flash (the reset vector points at it), the firmware's
// identification ("VS4 2.06" and a NUL, which the simulated instrument reports after its restart),
// a block of code-like filler so that the upload takes a few frames, and a table in the last
// segment below the loader's area, or above 16 bits for a type with 20-bit addresses. Nothing in
// the information memory or in the loader's area 0xFA00-0xFFFF but the vectors.
#pragma once

#include <string>

namespace halvsim {

// The version (major * 100 + minor) an image of the type has when none is asked for: one step
// above what the simulated instrument of that type runs, so that updating it asks no question.
int SimImageDefaultVersion(int type);
// The file name that gives the host the image's type and version: "VS4-2-06.txt".
std::string SimImageFileName(int type, int version);
// The TI-Text of the image for type at version (0 to 999); empty for a type without a layout
// of its own or a version out of range.
std::string SimImageText(int type, int version);

}  // namespace halvsim
