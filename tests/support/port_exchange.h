// One exchange with a simulated device over the serial layer, as a test sees it.
#pragma once

#include <cstdint>
#include <string>

#include "comm/serial.h"

namespace testsupport {

// What waits is dropped, the bytes go out, and what comes back within waitMs up to the
// terminator is returned (at most 63 bytes).
inline std::string Exchange(HalvSerial* line, const std::string& bytes, char terminator,
                            uint32_t waitMs) {
  HSPurge(line, kPurgeDriver);
  uint32_t n = 0;
  HSWrite(line, bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
  HSWait(line, waitMs, terminator);
  char reply[64] = {};
  HSRead(line, reply, sizeof reply - 1, &n);
  return std::string(reply, n);
}

// The same on a port opened for it at baud and closed again; "(no port)" when it cannot be opened.
inline std::string ExchangeOnce(const std::string& port, int32_t baud, const std::string& bytes,
                                char terminator, uint32_t waitMs) {
  HalvSerial line;
  if (HSOpen(&line, port.c_str(), baud) != 1) return "(no port)";
  std::string reply = Exchange(&line, bytes, terminator, waitMs);
  HSClose(&line);
  return reply;
}

}  // namespace testsupport
