// Moves the settings of a mask between a data logger and a DeviceInfo block.
#include "base/codes.h"
#include "comm/tav3n_protocol.h"

int DeviceSettings(TAV3N_Protocol* c, DeviceInfo* block, uint32_t* mask, int set) {
  if (!c || !block || !mask) return halv::kMissingArgument;
  if (set != kGet && set != kSet) return halv::kOutOfRange;
  return halv::kNotSupported;  // filled in by the settings transfer
}
