// The image held against the memory of the instrument it is to replace, before the erase.
#include <algorithm>
#include <cstdint>

#include "base/codes.h"
#include "base/text_scan.h"
#include "instrument/catalogue.h"
#include "loader/bsl_host.h"

namespace {

// Stretches of memory [from, to) that the erase leaves to be written.
struct Writable {
  static constexpr int kCapacity = 4;
  uint64_t from[kCapacity] = {};
  uint64_t to[kCapacity] = {};
  int count = 0;
  uint64_t limit = 0;  // the loader's address width

  void Add(uint64_t a, uint64_t b) {
    b = std::min(b, limit);
    if (a >= b) return;
    if (count > 0 && a >= from[count - 1] && a <= to[count - 1]) {
      to[count - 1] = std::max(to[count - 1], b);
    } else if (count < kCapacity) {
      from[count] = a;
      to[count] = b;
      ++count;
    }
  }
  // The first address of [a, b) that no stretch holds; b when all of it is held.
  uint64_t FirstOutside(uint64_t a, uint64_t b) const {
    for (bool moved = true; a < b && moved;) {
      moved = false;
      for (int i = 0; i < count; ++i)
        if (a >= from[i] && a < to[i]) {
          a = to[i];
          moved = true;
        }
    }
    return std::min(a, b);
  }
};

// What BSLEraseINFO and BSLEraseFlash erase for info, walked the way they walk it: a segment
// erase clears the whole segment that holds its address, but main flash begins at flashStart.
Writable ErasedBy(const InstrumentInfo& info) {
  Writable w;
  w.limit = info.address20 ? kAddressLimit20 : kAddressLimit16;
  w.Add(info.infoStart, info.infoStart + uint64_t{info.infoCount} * info.infoSegmentSize);
  // The flash erase refuses a start in the loader's area and erases nothing then.
  if (InLoaderArea(info.flashStart)) return w;
  uint64_t current = info.flashStart;
  while (current < info.flashEnd && current < w.limit) {
    const uint64_t segment = current & ~uint64_t{kBSLSegmentSize - 1};
    w.Add(std::max<uint64_t>(segment, info.flashStart), segment + kBSLSegmentSize);
    current = NextFlashSegment(current);
  }
  return w;
}

// The byte at offset i of the section whose data digits begin at text[data]: each word's four
// digits give its high byte first. -1 when its two digits are not there as hex digits.
int SectionByte(const std::string& text, size_t data, uint64_t i) {
  const size_t at = data + static_cast<size_t>(i / 2) * 4 + (i % 2 == 0 ? 2 : 0);
  if (at + 2 > text.size()) return -1;
  const int high = text::HexValue(text[at]), low = text::HexValue(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Whether the image programs the byte at address: some section writes it as other than 0xFF.
bool Programs(const FirmwareImage& image, uint64_t address) {
  size_t position = 0;
  uint32_t start = 0, bytes = 0;
  for (size_t at = 0; ImageNextSection(&image, &position, &start, &bytes) > 0; at = position) {
    if (address < start || address >= uint64_t{start} + bytes) continue;
    const int b = SectionByte(image.imageText, at + 6, address - start);
    if (b >= 0 && b != 0xFF) return true;
  }
  return false;
}

}  // namespace

MemoryStretch FactoryInfoSegments(const InstrumentInfo& info) {
  MemoryStretch kept;
  kept.from = info.infoStart + uint64_t{info.infoCount} * info.infoSegmentSize;
  kept.to = std::min<uint64_t>(info.infoStart + uint64_t{kInfoSegmentsMax} * info.infoSegmentSize,
                               info.flashStart);
  return kept;
}

int BSLImageFits(const FirmwareImage* image, const InstrumentInfo* info, uint32_t* outside) {
  if (!image || !info || image->imageText.empty()) return halv::kMissingArgument;
  const Writable w = ErasedBy(*info);
  const MemoryStretch kept = FactoryInfoSegments(*info);
  auto refuse = [outside](uint64_t address) {
    if (outside) *outside = static_cast<uint32_t>(address);
    return halv::kImageDoesNotFit;
  };

  size_t position = 0;
  uint32_t address = 0, bytes = 0;
  int r;
  for (size_t at = 0; (r = ImageNextSection(image, &position, &address, &bytes)) > 0;
       at = position) {
    const uint64_t end = uint64_t{address} + bytes;
    for (uint64_t a = w.FirstOutside(address, end); a < end; a = w.FirstOutside(a + 1, end)) {
      // The erase keeps the factory's segments, where writing 0xFF changes nothing.
      if (a >= kept.from && a < kept.to &&
          SectionByte(image->imageText, at + 6, a - address) == 0xFF)
        continue;
      return refuse(a);
    }
  }
  if (r < 0) return r;

  // 'V' writes all 16 words, from 0xFFE0 on.
  if (info->vectorAddress > kVectorBase) return refuse(kVectorBase);
  // The new firmware runs from the word the reset vector points at; without code there the
  // instrument stays in its loader after the restart.
  const uint32_t reset = image->vectors[kVectorCount - 1];
  const bool starts = reset < kAddressLimit16 && w.FirstOutside(reset, reset + 2) == reset + 2 &&
                      (Programs(*image, reset) || Programs(*image, reset + 1));
  if (!starts) {
    if (outside) *outside = reset;
    return halv::kImageCannotStart;
  }
  return 1;
}
