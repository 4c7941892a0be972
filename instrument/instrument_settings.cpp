#include "instrument/instrument_settings.h"

#include "base/codes.h"
#include "instrument/halv_protocol.h"

int GetInstInfo(Halv_protocol*, uint32_t) { return halv::kNotSupported; }
int SetInstInfo(Halv_protocol*, uint32_t) { return halv::kNotSupported; }
