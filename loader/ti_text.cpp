// TI-Text into the internal form. Pure: no log, no port; the build-time generator uses it too.
#include <cstdio>
#include <cstring>
#include <new>

#include "base/codes.h"
#include "base/text_scan.h"
#include "loader/firmware_image.h"

namespace {

using text::IsHex;
using text::IsSpace;

uint32_t HexValue(char c) { return static_cast<uint32_t>(text::HexValue(c)); }

// The four digits of a group as the word they stand for: the file's first byte is the low byte.
void Swapped(const char g[4], char out[4]) {
  out[0] = g[2];
  out[1] = g[3];
  out[2] = g[0];
  out[3] = g[1];
}

// Walks the hex digits of [data, end) in groups of four, passing over anything else, and hands
// each group to take as the word it stands for; take returns false to stop the walk. Returns the
// digits left over at the end (0..3, kept in group), or -1 when take stopped it.
template <typename Take>
int WalkWords(const char* data, const char* end, char group[4], Take take) {
  int n = 0;
  for (const char* p = data; p < end; ++p) {
    if (!IsHex(*p)) continue;
    group[n++] = *p;
    if (n == 4) {
      char word[4];
      Swapped(group, word);
      if (!take(word)) return -1;
      n = 0;
    }
  }
  return n;
}

// Reads the section address the way "%x" does (white space, a sign, an optional 0x), within
// [p, end). False when no digit follows, and for a negative or over-wide address: an address
// beyond 20 bits would be cut by the five-digit header and land somewhere else.
bool ReadAddress(const char*& p, const char* end, uint32_t* address) {
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p + 2 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHex(p[2])) p += 2;
  if (p >= end || !IsHex(*p)) return false;
  uint64_t value = 0;
  while (p < end && IsHex(*p)) {
    value = value * 16 + HexValue(*p++);
    if (value >= kAddressLimit20) return false;
  }
  if (negative && value != 0) return false;
  *address = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int BSLLoadTISection(FirmwareImage* image, uint32_t address, const char* data, const char* end) {
  try {
    char header[16];
    snprintf(header, sizeof header, "@%05X", address);
    image->imageText.append(header, 6);
    char group[4], word[4];
    int n = WalkWords(data, end, group, [&](const char w[4]) {
      image->imageText.append(w, 4);
      return true;
    });
    if (n > 0) {
      // 0xFF leaves flash as erased: the missing digits are 'F'.
      while (n < 4) group[n++] = 'F';
      Swapped(group, word);
      image->imageText.append(word, 4);
    }
  } catch (const std::bad_alloc&) {
    return halv::kOutOfMemory;
  }
  image->imageLength = static_cast<uint32_t>(image->imageText.size());
  return 1;
}

int BSLLoadTIVectors(FirmwareImage* image, uint32_t address, const char* data, const char* end) {
  uint32_t index = (address - kVectorBase) / 2;
  char group[4];
  int n = WalkWords(data, end, group, [&](const char word[4]) {
    if (index >= kVectorCount) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v * 16 + HexValue(word[i]);
    image->vectors[index++] = v;
    return true;
  });
  return n == 0 ? 1 : halv::kBadTiText;
}

int TITextToImage(const char* text, size_t length, FirmwareImage* image) {
  if (!text || !image) return halv::kBadTiText;
  // The text ends at a NUL, as it would for the C string functions.
  if (const void* nul = memchr(text, '\0', length))
    length = static_cast<size_t>(static_cast<const char*>(nul) - text);
  if (length == 0 || text[0] != '@') return halv::kBadTiText;
  const char* q = static_cast<const char*>(memchr(text, 'q', length));
  if (!q) return halv::kBadTiText;

  FirmwareImage fresh;
  for (auto& v : fresh.vectors) v = kVectorUnset;
  bool sawVectors = false;
  try {
    fresh.imageText.reserve(length);
  } catch (const std::bad_alloc&) {
    return halv::kOutOfMemory;
  }

  const char* section = text;
  while (section < q) {
    const char* next =
        static_cast<const char*>(memchr(section + 1, '@', static_cast<size_t>(q - section - 1)));
    const char* sectionEnd = next ? next : q;
    const char* p = section + 1;
    uint32_t address = 0;
    if (!ReadAddress(p, sectionEnd, &address)) return halv::kBadTiText;
    while (p < sectionEnd && *p != '\n' && *p != '\r') ++p;
    if (p >= sectionEnd) return halv::kBadTiText;
    const char* data = p;

    int r = 1;
    if (address >= kVectorBase && address <= kVectorLast) {
      // An odd start would pair the bytes of two vectors.
      if (address % 2 != 0) return halv::kBadTiText;
      r = BSLLoadTIVectors(&fresh, address, data, sectionEnd);
      sawVectors = true;
    } else if (address >= kLoaderAreaStart && address < kLoaderAreaSkipEnd) {
      // The instrument's own loader: never rewritten.
    } else {
      size_t before = fresh.imageText.size();
      r = BSLLoadTISection(&fresh, address, data, sectionEnd);
      size_t bytes = (fresh.imageText.size() - before - 6) / 2;
      if (r > 0 && address + bytes > kAddressLimit20) return halv::kBadTiText;
    }
    if (r < 0) return r;
    section = sectionEnd;
  }
  if (!sawVectors) return halv::kBadTiText;
  // An image without data would only be found out after the instrument had been erased.
  if (ImageDataDigits(&fresh) == 0) return halv::kBadTiText;

  image->imageText.swap(fresh.imageText);
  image->imageLength = static_cast<uint32_t>(image->imageText.size());
  memcpy(image->vectors, fresh.vectors, sizeof image->vectors);
  return 1;
}

int64_t ImageCharacterSum(const char* text, size_t length) {
  int64_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum += static_cast<signed char>(text[i]);
  return sum;
}

size_t ImageDataDigits(const FirmwareImage* image) {
  size_t digits = 0;
  const std::string& t = image->imageText;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '@')
      i += 5;
    else
      ++digits;
  }
  return digits;
}

int ImageNextSection(const FirmwareImage* image, size_t* position, uint32_t* address,
                     uint32_t* bytes) {
  const std::string& t = image->imageText;
  const size_t i = *position;
  if (i >= t.size()) return 0;
  if (t[i] != '@' || i + 6 > t.size()) return halv::kOutOfRange;
  uint32_t a = 0;
  for (size_t k = i + 1; k < i + 6; ++k) {
    if (!IsHex(t[k])) return halv::kOutOfRange;
    a = a * 16 + HexValue(t[k]);
  }
  size_t j = i + 6;
  while (j < t.size() && t[j] != '@') ++j;
  *address = a;
  *bytes = static_cast<uint32_t>((j - i - 6) / 2);
  *position = j;
  return 1;
}

int ImageFitsAddressWidth(const FirmwareImage* image, uint8_t address20) {
  const uint64_t limit = address20 ? kAddressLimit20 : kAddressLimit16;
  size_t position = 0;
  uint32_t address = 0, bytes = 0;
  int r;
  while ((r = ImageNextSection(image, &position, &address, &bytes)) > 0)
    if (uint64_t{address} + bytes > limit) return halv::kOutOfRange;
  return r < 0 ? r : 1;
}
