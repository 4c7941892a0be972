/*
 * Describes every DeviceInfo field as a row (member name, the setting bit that selects it, offset,
 * width, and whether it holds text) so code can walk the block generically. It also maps a single
 * setting bit back to its setting's name and clears a block to zeros.
 */
#include "comm/device_info.h"

#include <cstring>

namespace devinfo {

// #f turns the member into the row's name, and offsetof/sizeof take place and width from the
// struct, so rows follow any layout change.
#define HALV_FIELD(f, bit, text) {#f, bit, offsetof(DeviceInfo, f), sizeof(DeviceInfo::f), text}

// validMask, capabilities and classConstant have bit 0: no setting selects them. Five identity
// fields share kVersion, and each slope/offset pair shares one ADC bit.
const Field kFields[] = {
    HALV_FIELD(validMask, 0, false),
    HALV_FIELD(capabilities, 0, false),
    HALV_FIELD(classCode, kVersion, false),
    HALV_FIELD(className, kVersion, true),
    HALV_FIELD(newFirmware, kVersion, false),
    HALV_FIELD(deviceid, kDeviceId, true),
    HALV_FIELD(name, kName, true),
    HALV_FIELD(sn, kSn, true),
    HALV_FIELD(versionLine, kVersion, true),
    HALV_FIELD(firmwareNumber, kVersion, false),
    HALV_FIELD(trait, kTrait, false),
    HALV_FIELD(HalvBuild, kHalvBuild, true),
    HALV_FIELD(wake, kWake, false),
    HALV_FIELD(ports, kPorts, false),
    HALV_FIELD(depth, kDepth, false),
    HALV_FIELD(padc, kPadc, false),
    HALV_FIELD(classConstant, 0, false),
    HALV_FIELD(site, kSite, true),
    HALV_FIELD(lat, kLat, false),
    HALV_FIELD(lon, kLon, false),
    HALV_FIELD(timezone, kTimezone, false),
    HALV_FIELD(adc30Slopes, kAdc30, false),
    HALV_FIELD(adc30Offsets, kAdc30, false),
    HALV_FIELD(adc15Slopes, kAdc15, false),
    HALV_FIELD(adc15Offsets, kAdc15, false),
    HALV_FIELD(data, kData, false),
    HALV_FIELD(report, kReport, false),
    HALV_FIELD(rmode, kRmode, false),
    HALV_FIELD(rch, kRch, false),
    HALV_FIELD(rsch, kRsch, false),
    HALV_FIELD(rver, kRver, true),
    HALV_FIELD(apn, kApn, true),
    HALV_FIELD(user, kUser, true),
    HALV_FIELD(passwd, kPasswd, true),
    HALV_FIELD(authkey, kAuthkey, true),
    HALV_FIELD(host, kHost, true),
    HALV_FIELD(ipport, kIpport, false),
};
#undef HALV_FIELD

// Derived from the array, so adding a row needs no other change.
const size_t kFieldCount = sizeof kFields / sizeof kFields[0];

const char* SettingName(uint32_t bit) {
  // Entry i names bit 1<<i, in the order of the header's constants: kDepth, 0x2000 = 1<<13, gives
  // "depth".
  static const char* const kNames[28] = {
      "name",    "sn",     "version", "trait",    "wake",   "ports",  "padc",
      "deviceid", "data",  "rmode",   "rch",      "rsch",   "rver",   "depth",
      "site",    "lat",    "lon",     "timezone", "apn",    "user",   "passwd",
      "host",    "authkey", "ipport", "report",   "ADC30",  "ADC15",  "HalvBuild"};
  // Only an exact single bit matches: 0, 0x6 and any bit from 0x10000000 up give null.
  for (int i = 0; i < 28; ++i)
    if (bit == (1u << i)) return kNames[i];
  return nullptr;
}

}  // namespace devinfo

void ClearDeviceInfo(DeviceInfo* info) {
  // A null block is ignored. memset is usable because the header requires DeviceInfo to be
  // trivially copyable. The zeros give classCode 0 and firmwareNumber 0, "not known".
  if (info) memset(info, 0, sizeof *info);
}
