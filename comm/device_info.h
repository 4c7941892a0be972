// The identity and settings block of a data logger: one value per setting, each setting named by
// one bit of a 32-bit setting mask. Plain data, copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct DeviceInfo {
  uint32_t validMask;        // setting bits whose values are valid (a get adds what it read)
  uint32_t capabilities;     // which commands the device supports (by class and firmware)
  uint8_t classCode;         // index into DeviceClassTable; 0 = no class recognised
  char className[31];
  uint8_t newFirmware;       // 1: answers "get -ver"; 0: old firmware reporting through "show"
  char deviceid[9];
  char name[9];
  char sn[16];
  char versionLine[23];
  int32_t firmwareNumber;    // major * 100 + two minor digits (1.65 is 165); 0 = not known
  uint32_t trait;            // low byte: bit 0 radio, bit 3 cellular modem; 0x4000 = read
  char HalvBuild[17];
  int32_t wake;
  uint8_t ports[5];
  uint8_t depth[5];          // 255 = none or out of range
  int32_t padc;              // -1 when the firmware is too old to have it
  int32_t classConstant;
  char site[26];
  double lat;                // 0.0 = none
  double lon;
  int32_t timezone;          // 15-minute units; -2 in a set = this computer's zone
  uint8_t adc30Slopes[5];
  uint8_t adc30Offsets[5];
  uint8_t adc15Slopes[5];
  uint8_t adc15Offsets[5];
  int32_t data;
  int32_t report;
  uint32_t rmode;
  int32_t rch;
  int32_t rsch;
  char rver[9];
  char apn[36];
  char user[36];
  char passwd[36];           // credential: never logged in clear
  char authkey[33];          // credential: never logged in clear
  char host[64];
  int32_t ipport;
};

static_assert(std::is_trivially_copyable_v<DeviceInfo> && std::is_standard_layout_v<DeviceInfo>,
              "DeviceInfo is copied and cleared as a whole");

// Setting-mask bits, in mask order. kSettingVersion stands for the whole identity part.
namespace devinfo {
constexpr uint32_t kName = 0x1;
constexpr uint32_t kSn = 0x2;
constexpr uint32_t kVersion = 0x4;
constexpr uint32_t kTrait = 0x8;
constexpr uint32_t kWake = 0x10;
constexpr uint32_t kPorts = 0x20;
constexpr uint32_t kPadc = 0x40;
constexpr uint32_t kDeviceId = 0x80;
constexpr uint32_t kData = 0x100;
constexpr uint32_t kRmode = 0x200;
constexpr uint32_t kRch = 0x400;
constexpr uint32_t kRsch = 0x800;
constexpr uint32_t kRver = 0x1000;
constexpr uint32_t kDepth = 0x2000;
constexpr uint32_t kSite = 0x4000;
constexpr uint32_t kLat = 0x8000;
constexpr uint32_t kLon = 0x10000;
constexpr uint32_t kTimezone = 0x20000;
constexpr uint32_t kApn = 0x40000;
constexpr uint32_t kUser = 0x80000;
constexpr uint32_t kPasswd = 0x100000;
constexpr uint32_t kHost = 0x200000;
constexpr uint32_t kAuthkey = 0x400000;
constexpr uint32_t kIpport = 0x800000;
constexpr uint32_t kReport = 0x1000000;
constexpr uint32_t kAdc30 = 0x2000000;
constexpr uint32_t kAdc15 = 0x4000000;
constexpr uint32_t kHalvBuild = 0x8000000;
// Every bit that names a setting; 0x10000000 to 0x80000000 name none.
constexpr uint32_t kAllSettings = 0x0FFFFFFF;

// One field of the block: its name, the setting bit that selects it (0: selected by none), its
// place and width, and whether it holds text (NUL-terminated within its width).
struct Field {
  const char* name;
  uint32_t bit;
  size_t offset;
  size_t size;
  bool text;
};

// Every field of DeviceInfo, in the block's order.
extern const Field kFields[];
extern const size_t kFieldCount;

// The setting of one bit ("name", "sn", "version", ... "HalvBuild"); null for a bit that names none.
const char* SettingName(uint32_t bit);
}  // namespace devinfo

// Clears the block to all zeros.
void ClearDeviceInfo(DeviceInfo* info);

// Copies text into a field of the block, cut to the field's width less one and terminated.
template <size_t N>
void SetDeviceText(char (&field)[N], const char* text) {
  size_t n = 0;
  if (text)
    while (n + 1 < N && text[n] != '\0') ++n;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
  field[n] = '\0';
}
