// The data-logger variant of the settings file.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/codes.h"
#include "instrument/settings_file.h"

namespace {

using settingsfile::Out;

// The 24-byte buffer holds the longest 64-bit long, with its minus sign and terminator.
std::string Signed(long v) {
  char b[24];
  snprintf(b, sizeof b, "%ld", v);
  return b;
}
std::string Unsigned(unsigned long v) {
  char b[24];
  snprintf(b, sizeof b, "%lu", v);
  return b;
}
// Writes the five bytes as decimal numbers separated by spaces, for example {1, 20, 0, 255, 7}
// gives "1 20 0 255 7". The braces widen each byte to unsigned so that it matches %u. The longest
// result, "255 255 255 255 255", is 19 characters and fits in 32.
std::string Five(const uint8_t (&v)[5]) {
  char b[32];
  snprintf(b, sizeof b, "%u %u %u %u %u", unsigned{v[0]}, unsigned{v[1]}, unsigned{v[2]},
           unsigned{v[3]}, unsigned{v[4]});
  return b;
}

// The logger's own text fields, in the reader's order: key, field, capacity, bit.
struct TextKey {
  // The name of the line in the settings text.
  const char* key;
  // The byte offset of the field inside DeviceInfo, which TextField adds to the record's address.
  size_t offset;
  // The size of the destination array, which bounds the string read into it.
  unsigned capacity;
  // The validity bit that is set in the mask when the line was read.
  uint32_t bit;
};
// Offset and capacity both come from the same member name, so the bound always matches the array
// being written.
#define HALV_TEXT(key, field, bit) \
  TextKey { key, offsetof(DeviceInfo, field), sizeof(DeviceInfo::field), bit }

struct NumberKey {
  const char* key;
  uint32_t bit;
};

// The type-line names accepted for types 3, 18 and 19.
constexpr const char* kRk70Family[] = {"Rk70", "mV6", "GVL2"};

// Adds the byte offset to the start of the record to get the address of the char array.
char* TextField(DeviceInfo* info, const TextKey& k) {
  return reinterpret_cast<char*>(info) + k.offset;
}

// The field's bit is set only when GetFileString reports success.
void ReadText(const char* text, DeviceInfo* info, const TextKey& k, uint32_t* mask) {
  if (GetFileString(text, k.key, TextField(info, k), k.capacity)) *mask |= k.bit;
}

// The value is read as a 32-bit signed number and converted with static_cast, so a value outside
// T's range does not reach the field unchanged.
template <typename T>
void ReadNumber(const char* text, const char* key, T* field, uint32_t bit, uint32_t* mask) {
  int32_t v;
  if (GetFileLong(text, key, &v)) {
    *field = static_cast<T>(v);
    *mask |= bit;
  }
}
// The unsigned value is stored in a signed field, so values above INT32_MAX appear negative.
// WriteLoggerLines casts them back before printing: 4000000000 is stored as -294967296 and written
// out again as 4000000000.
void ReadUnsigned(const char* text, const char* key, int32_t* field, uint32_t bit,
                  uint32_t* mask) {
  uint32_t v;
  if (settingsfile::GetFileUnsigned(text, key, &v)) {
    *field = static_cast<int32_t>(v);
    *mask |= bit;
  }
}
void ReadFive(const char* text, const char* key, uint8_t (&field)[5], uint32_t bit,
              uint32_t* mask) {
  if (settingsfile::GetFileFive(text, key, field)) *mask |= bit;
}
// The ADC pair counts only when its offsets were read and the first slope and offset held are
// real calibration values (0 and 255 mean none).
void ReadAdc(const char* text, const char* slopesKey, const char* offsetsKey,
             uint8_t (&slopes)[5], uint8_t (&offsets)[5], uint32_t bit, uint32_t* mask) {
  // The result of reading the slopes is ignored. When the slopes line is absent, slopes[0] is
  // judged by whatever it already held.
  settingsfile::GetFileFive(text, slopesKey, slopes);
  if (settingsfile::GetFileFive(text, offsetsKey, offsets) && slopes[0] != 0 &&
      slopes[0] != 255 && offsets[0] != 0 && offsets[0] != 255)
    *mask |= bit;
}

// With setTrait, trait is replaced outright. Without it, the radio bits are ORed into a trait read
// earlier, so the caller must read trait first. kTrait is marked valid even when no trait line was
// present.
void ReadRsch(const char* text, DeviceInfo* info, bool setTrait, uint32_t* mask) {
  int32_t v;
  if (!GetFileLong(text, "rsch", &v)) return;
  info->rsch = v;
  *mask |= devinfo::kRsch | devinfo::kTrait;
  // A radio channel was read, so the logger has its radio: valid marker and radio fitted.
  info->trait = setTrait ? 0x4001 : (info->trait | 0x4001);
}

}  // namespace

// Writes the text lines unconditionally and each number line only when its bit is in validMask.
// HalvBuild is also gated by its bit. The line order is fixed. The result is whatever out reports
// after all the writes.
int WriteLoggerLines(const DeviceInfo& d, Out* out) {
  using namespace devinfo;
  const uint32_t m = d.validMask;
  // Number lines only for settings that were read: an unread one would come back as 0.
  auto number = [&](const char* key, uint32_t bit, const std::string& v) {
    if (m & bit) out->Number(key, v.c_str());
  };
  out->Text("type", d.className);
  out->Text("deviceid", d.deviceid);
  out->Text("name", d.name);
  out->Text("sn", d.sn);
  // The cast prints trait as a signed 32-bit number, the same width ReadNumber reads it as.
  number("trait", kTrait, Signed(static_cast<int32_t>(d.trait)));
  number("wake", kWake, Signed(d.wake));
  number("padc", kPadc, Signed(d.padc));
  number("ports", kPorts, Five(d.ports));
  number("depth", kDepth, Five(d.depth));
  number("ADC15 slopes", kAdc15, Five(d.adc15Slopes));
  number("ADC15 offsets", kAdc15, Five(d.adc15Offsets));
  number("ADC30 slopes", kAdc30, Five(d.adc30Slopes));
  number("ADC30 offsets", kAdc30, Five(d.adc30Offsets));
  number("rmode", kRmode, Signed(static_cast<int32_t>(d.rmode)));
  number("rch", kRch, Signed(d.rch));
  number("rsch", kRsch, Signed(d.rsch));
  number("data", kData, Signed(d.data));
  out->Text("site", d.site);
  number("lat", kLat, settingsfile::FormatFixed5(d.lat));
  number("lon", kLon, settingsfile::FormatFixed5(d.lon));
  number("timezone", kTimezone, Signed(d.timezone));
  // The cast to uint32_t undoes ReadUnsigned's signed storage, so large values print as they were
  // read.
  number("report", kReport, Unsigned(static_cast<uint32_t>(d.report)));
  out->Text("apn", d.apn);
  out->Text("user", d.user);
  out->Text("passwd", d.passwd);
  out->Text("host", d.host);
  out->Text("authkey", d.authkey);
  number("ipport", kIpport, Unsigned(static_cast<uint32_t>(d.ipport)));
  if (m & kHalvBuild) out->Text("HalvBuild", d.HalvBuild);
  return out->result();
}

// The type picks the family. Each case first checks that the text's type line names a matching
// model, then reads each key into d and records a bit for each one read. *savedMask is written
// only when the function returns 1.
int ReadLoggerText(int8_t type, const char* text, DeviceInfo* d, uint32_t* savedMask) {
  using namespace devinfo;
  if (!text || !d || !savedMask) return halv::kMissingArgument;
  // The mask is built locally, so a rejected reply leaves *savedMask unchanged.
  uint32_t mask = 0;
  switch (type) {
    case 3:
    case 18:
    case 19: {
      bool ours = false;
      // The check stops at the first family name found, because of short-circuit evaluation.
      for (const char* name : kRk70Family) ours = ours || settingsfile::HasTypeLine(text, name);
      if (!ours) return halv::kUnexpectedReply;
      ReadText(text, d, HALV_TEXT("deviceid", deviceid, kDeviceId), &mask);
      ReadText(text, d, HALV_TEXT("name", name, kName), &mask);
      ReadText(text, d, HALV_TEXT("sn", sn, kSn), &mask);
      // Trait must be read before ReadRsch below, which ORs its bits into this value.
      ReadNumber(text, "trait", &d->trait, kTrait, &mask);
      ReadNumber(text, "wake", &d->wake, kWake, &mask);
      ReadNumber(text, "padc", &d->padc, kPadc, &mask);
      ReadFive(text, "ports", d->ports, kPorts, &mask);
      ReadFive(text, "depth", d->depth, kDepth, &mask);
      ReadAdc(text, "ADC15 slopes", "ADC15 offsets", d->adc15Slopes, d->adc15Offsets, kAdc15,
              &mask);
      ReadAdc(text, "ADC30 slopes", "ADC30 offsets", d->adc30Slopes, d->adc30Offsets, kAdc30,
              &mask);
      ReadText(text, d, HALV_TEXT("HalvBuild", HalvBuild, kHalvBuild), &mask);
      ReadNumber(text, "data", &d->data, kData, &mask);
      ReadNumber(text, "rmode", &d->rmode, kRmode, &mask);
      ReadNumber(text, "rch", &d->rch, kRch, &mask);
      ReadRsch(text, d, false, &mask);
      ReadText(text, d, HALV_TEXT("site", site, kSite), &mask);
      if (GetFileDouble(text, "lat", &d->lat)) mask |= kLat;
      if (GetFileDouble(text, "lon", &d->lon)) mask |= kLon;
      ReadNumber(text, "timezone", &d->timezone, kTimezone, &mask);
      ReadUnsigned(text, "report", &d->report, kReport, &mask);
      ReadText(text, d, HALV_TEXT("apn", apn, kApn), &mask);
      ReadText(text, d, HALV_TEXT("user", user, kUser), &mask);
      ReadText(text, d, HALV_TEXT("passwd", passwd, kPasswd), &mask);
      ReadText(text, d, HALV_TEXT("host", host, kHost), &mask);
      ReadText(text, d, HALV_TEXT("authkey", authkey, kAuthkey), &mask);
      ReadUnsigned(text, "ipport", &d->ipport, kIpport, &mask);
      // Capabilities are set per type, whatever lines were actually read.
      d->capabilities = 0x707FFF7;
      break;
    }
    case 2:
      if (!settingsfile::HasTypeLine(text, "Rk7b")) return halv::kUnexpectedReply;
      ReadText(text, d, HALV_TEXT("name", name, kName), &mask);
      ReadText(text, d, HALV_TEXT("sn", sn, kSn), &mask);
      ReadNumber(text, "wake", &d->wake, kWake, &mask);
      ReadNumber(text, "padc", &d->padc, kPadc, &mask);
      ReadFive(text, "ports", d->ports, kPorts, &mask);
      ReadText(text, d, HALV_TEXT("HalvBuild", HalvBuild, kHalvBuild), &mask);
      d->capabilities = 0x474BE;
      break;
    case 4:
      if (!settingsfile::HasTypeLine(text, "Gatherpoint")) return halv::kUnexpectedReply;
      ReadText(text, d, HALV_TEXT("name", name, kName), &mask);
      ReadText(text, d, HALV_TEXT("sn", sn, kSn), &mask);
      ReadNumber(text, "rch", &d->rch, kRch, &mask);
      // Passing true replaces trait outright, since this family's trait is never read.
      ReadRsch(text, d, true, &mask);
      ReadNumber(text, "data", &d->data, kData, &mask);
      d->capabilities = 0x24583;
      break;
    // An unknown type leaves d and *savedMask untouched.
    default:
      return halv::kNotForThisType;
  }
  *savedMask = mask;
  return 1;
}
