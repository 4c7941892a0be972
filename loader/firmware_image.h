// The firmware image in its internal form, and its conversion from TI-Text.
//
// Internal form: sections of "@" + the start address as five upper-case hex digits, followed
// directly by the data as 16-bit words of four hex digits, most significant byte first (the
// file bytes 0F 12 become 120F); a section's last partial word is completed with 'F' before the
// swap. Data digits keep the case of the file. The 16 interrupt vectors are kept apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kVectorBase = 0xFFE0;
constexpr uint32_t kVectorLast = 0xFFFE;
constexpr uint32_t kVectorCount = 16;
constexpr uint32_t kVectorUnset = 0xFFFF;
// Sections starting here (up to, not including, the end) belong to the instrument's loader.
constexpr uint32_t kLoaderAreaStart = 0xFA00;
constexpr uint32_t kLoaderAreaSkipEnd = 0xFDFF;
constexpr uint32_t kLabelSize = 65;  // 64 characters
// The widest address any instrument's loader takes (20 bits).
constexpr uint32_t kAddressLimit20 = 0x100000;
constexpr uint32_t kAddressLimit16 = 0x10000;

struct FirmwareImage {
  char label[kLabelSize] = {};
  int32_t versionNumber = 0;
  int8_t instrumentType = 0;
  uint32_t imageLength = 0;  // characters of imageText
  std::string imageText;
  uint32_t vectors[kVectorCount] = {};  // for 0xFFE0, 0xFFE2, ... 0xFFFE; 0xFFFF not set
};

// Appends one data section in internal form to image->imageText: the header for address, then
// the hex digits found between data and end (everything else is skipped). 1, or -60.
int BSLLoadTISection(FirmwareImage* image, uint32_t address, const char* data, const char* end);
// Stores the words found between data and end as vectors from index (address - 0xFFE0) / 2.
// 1; -100 for a partial word or more words than the vectors hold.
int BSLLoadTIVectors(FirmwareImage* image, uint32_t address, const char* data, const char* end);

// Converts a whole TI-Text file (length bytes; it ends at a NUL, as a C string would) into
// image's text, length and vectors; label, type and version are not touched. The image is only
// changed on success. 1; -100 not a valid TI-Text file, or nothing to upload, or an address
// beyond 20 bits; -60 out of memory.
int TITextToImage(const char* text, size_t length, FirmwareImage* image);

// Sum of the characters taken as signed 8-bit values (the damage test of the built-in image).
int64_t ImageCharacterSum(const char* text, size_t length);

// Number of data digits in the internal form (headers not counted).
size_t ImageDataDigits(const FirmwareImage* image);

// The section of the internal form that begins at *position: its start address and the bytes its
// digits stand for; *position moves on to the next one. 1; 0 past the last; -11 not in internal
// form there.
int ImageNextSection(const FirmwareImage* image, size_t* position, uint32_t* address,
                     uint32_t* bytes);

// 1 when every section of the internal form lies below the limit of the loader's addresses
// (16 bits, or 20 with address20); -11 otherwise, or when the text is not in internal form.
int ImageFitsAddressWidth(const FirmwareImage* image, uint8_t address20);
