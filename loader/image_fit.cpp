// The image held against the memory of the instrument it is to replace, before the erase.
#include <algorithm>
#include <cstdint>

#include "base/codes.h"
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

}  // namespace

int BSLImageFits(const FirmwareImage* image, const InstrumentInfo* info, uint32_t* outside) {
  if (!image || !info || image->imageText.empty()) return halv::kMissingArgument;
  const Writable w = ErasedBy(*info);
  auto refuse = [outside](uint64_t address) {
    if (outside) *outside = static_cast<uint32_t>(address);
    return halv::kImageDoesNotFit;
  };

  size_t position = 0;
  uint32_t address = 0, bytes = 0;
  int r;
  while ((r = ImageNextSection(image, &position, &address, &bytes)) > 0) {
    const uint64_t end = uint64_t{address} + bytes;
    const uint64_t first = w.FirstOutside(address, end);
    if (first < end) return refuse(first);
  }
  if (r < 0) return r;

  // 'V' writes all 16 words, from 0xFFE0 on.
  if (info->vectorAddress > kVectorBase) return refuse(kVectorBase);
  // A vector into memory the image cannot have written starts the new firmware at nothing.
  for (uint32_t v : image->vectors)
    if (v != kVectorUnset && w.FirstOutside(v, uint64_t{v} + 1) == v) return refuse(v);
  return 1;
}
