// The firmware image built into the program, generated at build time from the TI-Text file of
// the build settings. The length and sum are separate constants, so that a damaged program file
// is found when the image is installed.
#pragma once

#include <cstddef>
#include <cstdint>

extern const char kBuiltinImageText[];
extern const size_t kBuiltinImageSize;      // characters in the array, without the terminator
extern const uint32_t kBuiltinImageLength;  // what the text's length must be
extern const int64_t kBuiltinImageSum;      // and its character sum (signed 8-bit values)
extern const uint32_t kBuiltinImageVectors[16];

// The build's own instrument and the label of its image.
constexpr const char* kBuiltinImageLabel = "QP 1.26";
constexpr int8_t kBuiltinImageType = 7;
