/*
 * Turns an instrument's identification line into a filled InstrumentInfo record. ParseIdentity
 * scans the line's first word and version, and upper-cases the word. It finds the word's row
 * through LookupShortName and passes type and version to FillInstrumentInfo. That function copies
 * the row's fields into a cleared record, then applies per-type support rules; the digital-sensor
 * type also takes FillSensorInfo's layout. SensorTypeName stands apart and turns a sensor code
 * into printable text.
 */
#include "instrument/catalogue.h"

#include <cstdio>
#include <cstring>

#include "base/codes.h"
#include "base/text_scan.h"

// clang-format off
const InstrumentTypeRow InstrumentTypeTable[kInstrumentTypeCount] = {
//  short       display                   sv er sd bt lg ck pi ca  restart 20  flash              info           vectors  baud   version finder
  {"UNKNOWN",  "UNKNOWN",                 0, 0, 0, 0, 0, 0, 0, 0,  7000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, ""},
  {"RK7",      "Rk7",                     1, 0, 1, 1, 0, 1, 1, 0,  1000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/Rk7-Firmware.html"},
  {"RK7B",     "Rk7b",                    1, 0, 1, 1, 0, 1, 1, 0,  1000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/Rk7b-Firmware.html"},
  {"RK70",     "Rk70",                    1, 1, 1, 1, 0, 1, 1, 0,  6000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/Rk70-Firmware.html"},
  {"HS",       "Gatherpoint",             1, 1, 1, 1, 0, 0, 1, 0,  6000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/Gatherpoint-Firmware.html"},
  {"LH",       "Linkharbor",              1, 1, 1, 0, 0, 0, 1, 0,  4000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, ""},
  {"VLITE",    "Vesmira Lite",            1, 0, 0, 0, 1, 0, 0, 0,  8500,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/VLite-Firmware.txt"},
  {"QP",       "QT7 Pro",                 1, 1, 1, 1, 0, 1, 0, 0,  7000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/qt7pro-firmware.html"},
  {"LM60",     "Lumetra LM-60",           1, 1, 1, 0, 0, 1, 0, 1,  3000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/LM60Firmware.txt"},
  {"LM",       "Canopy Sampler",          1, 1, 1, 1, 0, 1, 0, 1,  7000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/canopysampler-firmware.html"},
  {"TAV3N-KR", "Digital Sensor",          0, 0, 0, 0, 0, 0, 0, 0,  1000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, ""},
  {"DVVK",     "Drenvale VK",             1, 1, 1, 0, 0, 1, 0, 0,  2000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/DVVK-Firmware.txt"},
  {"T5M",      "Vesmira Series 3",        1, 0, 0, 0, 1, 0, 0, 0,  2000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/VMS3-Firmware.txt"},
  {"TCD",      "TCD",                     1, 0, 0, 1, 0, 0, 0, 0,  7000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, ""},
  {"ZR",       "Readwick",                1, 1, 1, 1, 0, 1, 0, 0,  2000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/Readwick-Firmware.html"},
  {"VS4",      "Vesmira 4",               1, 1, 1, 0, 1, 1, 0, 0, 14000,  1, 0x2100, 0x1FF00,  0x1000, 3,  64, 0xFFE0, 57600, "/versionfinder/VesmiraSeries4.txt"},
  {"MSX",      "Vesmira MSX",             1, 1, 1, 0, 0, 1, 0, 0,  8000,  1, 0x5C00, 0x3BFFF,  0x1800, 3, 128, 0xFFE0, 57600, "/versionfinder/MSXFirmware.txt"},
  {"PZ6R",     "PZ6R",                    1, 0, 0, 0, 1, 0, 0, 0,  2000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/PZ6R-Firmware.txt"},
  {"MV6",      "mV6",                     1, 1, 1, 1, 0, 1, 1, 0,  6000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/mV6-Firmware.html"},
  {"GVL",      "GVL2 Logger",             1, 1, 1, 0, 0, 1, 1, 0,  6000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/GVL2-Firmware.html"},
  {"PTX",      "Vesmira Ptx",             1, 0, 0, 0, 1, 0, 0, 0,  2000,  0, 0x1100, 0xF9FF,   0x1000, 2, 128, 0xFFE0,  9600, "/versionfinder/Ptx-Firmware.txt"},
  {"PLINVET",  "plinvet",                 1, 0, 0, 0, 0, 1, 1, 0,  6000,  1, 0x2100, 0x1FF00,  0x1000, 3,  64, 0xFFE0, 57600, ""},
  {"VS4QLS",   "Vesmira 4 QLS",           1, 1, 1, 0, 1, 1, 0, 0,  8000,  1, 0x8000, 0x27FFF,  0x1800, 3, 128, 0xFFCA, 57600, "/versionfinder/VS4QLS-Firmware.txt"},
  {"TSM",      "Twinhead Seepage Meter",  1, 1, 1, 1, 0, 1, 0, 0,  8000,  1, 0x2100, 0x1FF00,  0x1000, 3,  64, 0xFFE0, 57600, "/versionfinder/TSM-Firmware.txt"},
  {"FLOWMATE", "Flowmate",                1, 0, 0, 1, 0, 0, 0, 0,  2000,  0, 0x8000, 0xF9FF,   0x1000, 3,  64, 0xFFE0,  9600, "/versionfinder/Flowmate-Firmware.txt"},
};
// clang-format on

namespace {

// The identification's first word is held in 19 characters; a longer one names no type.
constexpr size_t kWordField = 19;


// Copies at most size-1 characters and always terminates, so a longer source is cut rather than
// overrunning dest; size must be nonzero, for example size 4 with "ABCDEF" gives strnlen 3 and
// "ABC".
void CopyCut(char* dest, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dest, src, n);
  dest[n] = '\0';
}

}  // namespace

// Starts at 1 so row 0's short name can never match, and compares case-sensitively, so the caller
// must pass an upper-cased word; a null word or no match returns 0, the unrecognised type.
int8_t LookupShortName(const char* word) {
  if (!word) return 0;
  for (int t = 1; t < kInstrumentTypeCount; ++t)
    if (strcmp(InstrumentTypeTable[t].shortName, word) == 0) return static_cast<int8_t>(t);
  return 0;
}

int ParseIdentity(const char* text, InstrumentInfo* info) {
  if (!info || !text || text[0] == '\0') return halv::kMissingArgument;

  // "%s %d.%1d%1d": the word, the major number, '.', one digit, an optional digit.
  const text::VersionLine line = text::ScanVersionLine(text);
  // With fewer than three fields the word, the major number and at least one minor digit were not
  // all read, and info is left untouched.
  if (line.fields < 3) return halv::kUnexpectedReply;
  // A negative major would pass as a huge unsigned version, and one that does not fit the
  // record would wrap to an unrelated small number: the line counts as unreadable.
  if (line.number.major < 0 || line.number.Value() > UINT32_MAX) return halv::kUnexpectedReply;
  // The range check above makes this narrowing exact.
  const uint32_t version = static_cast<uint32_t>(line.number.Value());
  const size_t wordLength = line.wordLength;
  // Zero-filled, so the upper-cased copy is terminated whatever length is copied into it.
  char word[kWordField + 1] = {};
  // A word longer than kWordField is copied only in part, and the next step refuses it, so a
  // truncated prefix can never match a short name.
  for (size_t i = 0; i < wordLength && i < kWordField; ++i) word[i] = text::Upper(line.word[i]);
  int8_t type = wordLength <= kWordField ? LookupShortName(word) : 0;
  // Filled even when no type matched, so the caller still gets a type-0 record carrying the
  // version and the line alongside the error.
  FillInstrumentInfo(type, version, info);
  // The raw line is kept, not the upper-cased word, cut to the field's 21 characters.
  CopyCut(info->identification, sizeof info->identification, text);
  return type != 0 ? 1 : halv::kUnexpectedReply;
}

void FillInstrumentInfo(int8_t type, uint32_t firmwareVersion, InstrumentInfo* info) {
  if (!info) return;
  // Clearing first means fields that no row carries, such as sensorCode, legacyType and the
  // version window, stay zero unless a case below sets them.
  memset(info, 0, sizeof *info);
  // A negative or too-large type falls back to row 0 and type 0, so the table is never indexed out
  // of range; for example, type 30 gives an unknown, unsupported record.
  bool known = type >= 0 && type < kInstrumentTypeCount;
  const InstrumentTypeRow& row = InstrumentTypeTable[known ? type : 0];
  info->type = known ? type : 0;
  info->firmwareVersion = firmwareVersion;
  CopyCut(info->displayName, sizeof info->displayName, row.displayName);
  info->saveSettings = row.saveFlag;
  info->eraseData = row.eraseFlag;
  info->checkBattery = row.batteryFlag;
  info->needsLogin = row.loginFlag;
  info->setClock = row.clockFlag;
  info->restartWaitMs = row.restartWait;
  info->postInit = row.postInitFlag;
  info->calibrationReminder = row.calibrationFlag;
  info->address20 = row.address20Flag;
  info->flashStart = row.flashStart;
  info->flashEnd = row.flashEnd;
  info->infoStart = row.infoStart;
  info->infoCount = row.infoCount;
  info->infoSegmentSize = row.infoSegmentSize;
  info->loaderBaud = row.loaderBaud;
  info->vectorAddress = row.vectorAddress;

  // The support rules compare the combined version number; for example, type 3 at version 102
  // stays unsupported and at 103 becomes supported.
  switch (info->type) {
    case 0:
      info->supported = 0;
      CopyCut(info->displayName, sizeof info->displayName, "UNKNOWN");
      break;
    case 1:
      info->supported = 0;
      // Type 1 is never updatable here and is marked as the legacy type.
      info->legacyType = 1;
      break;
    case 3: info->supported = firmwareVersion >= 103; break;
    case 4: info->supported = firmwareVersion >= 105; break;
    case 5: info->supported = 0; break;
    case 6: info->supported = firmwareVersion >= 118; break;
    case 8: info->supported = firmwareVersion >= 150; break;
    case 10:
      info->supported = 1;
      // Runs after the row copy, so its layout and sensor code replace what row 10 supplied.
      FillSensorInfo(info);
      break;
    case 12: info->supported = firmwareVersion >= 351; break;
    case 14:
      info->supported = 1;
      // Only the loader layout is replaced; the vector address, restart wait and flags still come
      // from the row.
      info->address20 = 1;
      info->flashStart = 0x2100;
      info->flashEnd = 0x1FF00;
      info->infoStart = 0x1000;
      info->infoCount = 3;
      info->infoSegmentSize = 64;
      info->loaderBaud = 57600;
      break;
    case 15:
      info->supported = 1;
      // Marked supported at any version; the 202 to 999 range is only recorded here, and nothing
      // in this function compares firmwareVersion with it.
      info->versionWindow = 1;
      info->minVersion = 202;
      info->maxVersion = 999;
      break;
    default:  // 2, 7, 9, 11, 13, 16 to 24
      info->supported = 1;
      break;
  }
}

// Overwrites support, sensor code and the flash and info layout, and leaves every other field of
// the record as it was, so the caller must have filled the record first.
void FillSensorInfo(InstrumentInfo* info) {
  if (!info) return;
  info->supported = 1;
  info->legacyType = 0;
  // 262 is one of the three codes above 255 that SensorTypeName names as a family.
  info->sensorCode = 262;
  info->versionWindow = 0;
  info->flashStart = 0x8000;
  info->flashEnd = 0xF9FF;
  info->infoStart = 0x1000;
  info->infoCount = 3;
  info->infoSegmentSize = 64;
}

// Codes up to 127 are matched as character values, and 260 to 262 as plain numbers. Any other code
// is written as an unknown-sensor text carrying its number.
void SensorTypeName(uint32_t code, char* buffer) {
  if (!buffer) return;
  const char* name = nullptr;
  switch (code) {
    case '^': name = "ZUB-4 Rain Gauge"; break;
    case '_': name = "WN-3 Anemometer"; break;
    case 'f': name = "BR-6 Sensor"; break;
    case 'k': name = "12KV Sensor"; break;
    case 'l': name = "TWX-6 Sensor"; break;
    case 'm': name = "JT-4F Sensor"; break;
    case 'p': name = "BR-5 Sensor"; break;
    case 'q': name = "JT-4 Sensor"; break;
    case 't': name = "HLX Sensor"; break;
    case 'u': name = "K5 Drain Gauge"; break;
    case 'v': name = "QN4 Sensor"; break;
    case 'w': name = "HB4 Sensor"; break;
    case 'x': name = "7KV Sensor"; break;
    case 'y': name = "TWX-2 Sensor"; break;
    case 'z': name = "7KR Sensor"; break;
    case '|':
    case '~':
    // Three codes share one name.
    case 127: name = "TAV3N-KR Sensor"; break;
    case '}': name = "RL-KV Sensor"; break;
    case 260: name = "QLM Family"; break;
    case 261: name = "TWX-2 or TWX-6"; break;
    case 262: name = "HLX Family"; break;
    default: break;
  }
  // Both branches write at most kSensorNameSize bytes with a terminator, so buffer must hold that
  // many.
  if (name)
    CopyCut(buffer, kSensorNameSize, name);
  else
    snprintf(buffer, kSensorNameSize, "Unknown Sensor (type %u)", code);
}
