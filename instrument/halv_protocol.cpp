#include "instrument/halv_protocol.h"

#include <cstring>

#include "base/codes.h"
#include "comm/tav3n_protocol.h"

Halv_protocol::Halv_protocol(HalvLog* l)
    : connection(new TAV3N_Protocol(l)),
      sdi12(nullptr),
      deviceInfo{},
      instSettings{},
      connectedType(0),
      instrumentInfo{},
      settingsHeld(0),
      userRecords{},
      eqnRecords{},
      log(l),
      savedMask(0) {}

Halv_protocol::~Halv_protocol() {
  FreeRecords(&userRecords);
  FreeRecords(&eqnRecords);
  delete connection;
}

int HPConnect(Halv_protocol*, const char*, uint8_t, int, InstrumentInfo*) { return halv::kNotSupported; }
int HPLogin(Halv_protocol*) { return halv::kNotSupported; }
int HPDisconnect(Halv_protocol*, uint8_t) { return halv::kNotSupported; }
int HPCheckFirmware(Halv_protocol*, uint8_t) { return halv::kNotSupported; }
int HPEraseData(Halv_protocol*) { return halv::kNotSupported; }
int HPCheckBattery(Halv_protocol*, int*) { return halv::kNotSupported; }
int GetValueString(Halv_protocol*, const char*, uint32_t, char*, uint32_t) { return halv::kNotSupported; }
int GetValueLong(Halv_protocol*, const char*, uint32_t, int32_t*) { return halv::kNotSupported; }
int HPSetTime(Halv_protocol*) { return halv::kNotSupported; }
int HPCommandOK(Halv_protocol*, const char*) { return halv::kNotSupported; }
void HPSetTimeClockForTest(time_t (*)()) {}
