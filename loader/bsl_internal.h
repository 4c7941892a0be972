// Pieces shared by the loader host's own sources; not for its callers.
#pragma once

#include <cstdint>

#include "loader/bsl_host.h"

// Opens portName at baud for the host and marks it connected. On failure logs
// "<caller> received error while opening serial port (%d)" and returns HSOpen's code.
int BSLOpenPort(HalvBSLHost* host, const char* portName, int32_t baud, const char* caller);
