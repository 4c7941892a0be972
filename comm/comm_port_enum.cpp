#include "comm/comm_port_enum.h"

#include "base/codes.h"

int CommPortEnum(HalvSerial*, CommPortEntry* entries, int32_t* count, uint8_t) {
  if (!entries || !count) return halv::kMissingArgument;
  if (*count <= 0) return halv::kOutOfRange;
  *count = 0;
  return 0;
}

int EnumSetupApiPorts(CommPortEntry*, int32_t* count) {
  *count = 0;
  return 0;
}
