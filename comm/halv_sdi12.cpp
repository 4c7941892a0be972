// The SDI-12 sensor layer (being filled in).
#include "comm/halv_sdi12.h"

#include <cstring>

#include "base/codes.h"

HalvSDI12::HalvSDI12(HalvLog* l, TAV3N_Protocol* p)
    : address('0'),
      identity{},
      calibration{},
      calibration2{},
      sn{},
      typeLetter(0),
      firmwareNumber(0),
      log(l),
      port(p),
      sensorReply{},
      sensorTimeoutMs(kSdiDefaultTimeoutMs),
      tries(kSdiDefaultTries) {}

HalvSDI12::~HalvSDI12() {
  log = nullptr;
  port = nullptr;
}

int SDISendCommand(HalvSDI12*, const char*, char*, uint32_t*, uint32_t*) { return halv::kNotSupported; }
int SDIGetSensorInfo(HalvSDI12*) { return halv::kNotSupported; }
int SDISetSensorInfo(HalvSDI12*) { return halv::kNotSupported; }
int SDIGetSensorVersion(HalvSDI12*) { return halv::kNotSupported; }
int SDISetSensorAddress(HalvSDI12*, char) { return halv::kNotSupported; }
int SDIGetSensorCalibration(HalvSDI12*) { return halv::kNotSupported; }
int SDISetSensorCalibration(HalvSDI12*, const char*) { return halv::kNotSupported; }
int SDIGetSensorSN(HalvSDI12*) { return halv::kNotSupported; }
int SDISetSensorSN(HalvSDI12*) { return halv::kNotSupported; }
int SDIGetSensorType(HalvSDI12*) { return halv::kNotSupported; }
int SDIConvertCalibration(HalvSDI12*) { return halv::kNotSupported; }
int SDIInvokeHalvBSL(HalvSDI12*) { return halv::kNotSupported; }
int SDICheckBinary(HalvSDI12*) { return halv::kNotSupported; }
int SDISetSensorType(HalvSDI12*, uint32_t) { return halv::kNotSupported; }
