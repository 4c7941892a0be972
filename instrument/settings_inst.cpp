// The instrument and digital-sensor variants of the settings file, the record lines, and the
// protocol object's entry points of every variant.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/codes.h"
#include "comm/halv_sdi12.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "instrument/catalogue.h"
#include "instrument/halv_protocol.h"
#include "instrument/instrument_settings.h"
#include "instrument/record_set.h"
#include "instrument/save_restore.h"
#include "instrument/settings_file.h"

namespace {

using settingsfile::Out;
using namespace instset;

// The four shapes a connected type's file can take; kNone types have no settings file to read.
enum class Variant { kLogger, kSensor, kInstrument, kNone };

constexpr char kSensorTypeLine[] = "Digital Sensor";

// Types 2, 3, 4, 18 and 19 map to the logger variant, 10 to the sensor, and 0, 1 and 5 to none.
// Any other type inside (0, kInstrumentTypeCount) maps to the instrument variant, and a negative
// or too large type maps to none.
Variant VariantOf(int8_t type) {
  switch (type) {
    case 2:
    case 3:
    case 4:
    case 18:
    case 19:
      return Variant::kLogger;
    case 10:
      return Variant::kSensor;
    case 0:
    case 1:
    case 5:
      return Variant::kNone;
    default:
      return type > 0 && type < kInstrumentTypeCount ? Variant::kInstrument : Variant::kNone;
  }
}

// An out-of-range type reads row 0 of the table, so the index never leaves it.
const char* ShortName(int8_t type) {
  return InstrumentTypeTable[type >= 0 && type < kInstrumentTypeCount ? type : 0].shortName;
}

// The single settings in the file's order. Numbers are written only when their setting was read;
// the settings only type 11 keeps come last and only when read, so that older files and their
// bytes stay as they were.
constexpr const char* kLineOrder[] = {
    "name",    "sn",     "lang",  "HalvBuild", "contr",    "config", "fvals", "uvals",
    "units",   "adc",    "adccal", "calprefs", "ZRUnits", "sample", "usage", "adc15",
    "adc30",   "location", "chai", "extCal",   "tadj",     "tau",    "hadj",
};
// These text settings are written only when their bit is in settingMask. Number settings always
// need their bit, whichever list they are in.
constexpr const char* kReadOnlyLines[] = {"wtoffset", "p1offset", "autosec", "wtfactory", "sys"};

// A key with no row in the field table is skipped. A number goes out as "%ld" only when its bit is
// set. A text goes out always from kLineOrder, or only when read from kReadOnlyLines. Failures are
// not returned: out keeps the first one and skips later lines.
void WriteSetting(const InstrumentSettings& s, const char* key, bool onlyWhenRead, Out* out) {
  const Setting* row = FindField(key);
  if (!row) return;
  if (const int32_t* n = NumberField(&s, *row)) {
    if (!(s.settingMask & row->bit)) return;
    // Sixteen bytes hold any int32 in decimal: at most 11 characters, as in "-2147483648", plus
    // the NUL.
    char b[16];
    snprintf(b, sizeof b, "%ld", static_cast<long>(*n));
    out->Number(key, b);
  } else if (const char* t = TextField(&s, *row)) {
    if (onlyWhenRead && !(s.settingMask & row->bit)) return;
    out->Text(key, t);
  }
}

// Writes word00, word01, … up to count or the first entry whose value is empty, so nothing after a
// gap is written. A null entries pointer writes nothing.
void WriteRecords(const RecordSet& set, const char* word, Out* out) {
  for (int32_t i = 0; i < set.count && set.entries && set.entries[i].value[0]; ++i) {
    char key[16];
    snprintf(key, sizeof key, "%s%02d", word, static_cast<int>(i));
    out->Text(key, set.entries[i].value);
  }
}

// The capacity of width + 1 lets the field take width characters and its NUL. GetFileString
// empties the field first, so a missing key leaves it empty. The bit is set only for a value that
// is not empty.
bool ReadText(const char* text, InstrumentSettings* s, const char* key, uint32_t bit) {
  const Setting* row = FindField(key);
  char* field = row ? TextField(s, *row) : nullptr;
  if (!field) return false;
  if (!GetFileString(text, key, field, row->width + 1)) return false;
  s->settingMask |= bit;
  return true;
}

// The field is written only when the value parses; numbers beyond the 32-bit range come back as
// the nearest limit.
bool ReadNumber(const char* text, InstrumentSettings* s, const char* key, uint32_t bit) {
  const Setting* row = FindField(key);
  int32_t* field = row ? NumberField(s, *row) : nullptr;
  if (!field || !GetFileLong(text, key, field)) return false;
  s->settingMask |= bit;
  return true;
}

// The key numbers start at firstKey but the entries always start at cal[0]. For example, firstKey
// 1 and count 2 read cal01 into cal[0] and cal02 into cal[1]. Reading stops at the first missing
// or empty value, and that entry is left empty.
void ReadCalEntries(const char* text, InstrumentSettings* s, int firstKey, int count,
                    uint32_t bit) {
  for (int i = 0; i < count; ++i) {
    char key[16];
    snprintf(key, sizeof key, "cal%02d", firstKey + i);
    if (!GetFileString(text, key, s->cal[i], kCalEntrySize)) break;
    s->settingMask |= bit;
  }
}

// GetRecords_File can return 1 with count 0 when the first value is empty, so the bit also needs
// count above 0.
void ReadRecordSet(Halv_protocol* p, RecordSet* set, int kind, const char* text, uint32_t bit) {
  if (GetRecords_File(p, set, kind, text) > 0 && set->count > 0) p->instSettings.settingMask |= bit;
}

}  // namespace

uint32_t InstrumentFileMask(int8_t type) {
  // The larger mask where the firmware picks one: a file must carry whatever either saved.
  return InstrumentSaveMask(type, UINT32_MAX, INT32_MAX);
}

int WriteLoggerInfo(Halv_protocol* p, Out* file) {
  if (!p || !file) return halv::kMissingArgument;
  return WriteLoggerLines(p->deviceInfo, file);
}

// Writes the type line, then kLineOrder, kReadOnlyLines, the calibration entries, user records and
// equation records. The result is the first failure Out kept, or 1.
int WriteInstInfo(Halv_protocol* p, Out* out) {
  if (!p || !out) return halv::kMissingArgument;
  const InstrumentSettings& s = p->instSettings;
  out->Text("type", InfoFileType(p).c_str());
  for (const char* key : kLineOrder) WriteSetting(s, key, false, out);
  for (const char* key : kReadOnlyLines) WriteSetting(s, key, true, out);
  // Calibration entries from entry 0 up to the first empty one: type 14 under cal00.., type 21
  // its two under cal01 and cal02.
  const int calCount = p->connectedType == 14 ? kCalEntryCount : p->connectedType == 21 ? 2 : 0;
  // For type 21, s.cal[0] and s.cal[1] go out as cal01 and cal02; ReadInstInfo reads them back
  // with firstKey 1.
  const int calFirst = p->connectedType == 21 ? 1 : 0;
  // The loop stops at the first empty entry, so entries after a gap are not saved.
  for (int i = 0; i < calCount && s.cal[i][0]; ++i) {
    char key[16];
    snprintf(key, sizeof key, "cal%02d", calFirst + i);
    out->Text(key, s.cal[i]);
  }
  WriteRecords(p->userRecords, "user", out);
  WriteRecords(p->eqnRecords, "eqn", out);
  return out->result();
}

// Needs p->sdi12. The reader ignores the identity line and the one-character address line. It
// takes the address only from addressInt.
int WriteSensorInfo(Halv_protocol* p, Out* out) {
  if (!p || !out || !p->sdi12) return halv::kMissingArgument;
  const HalvSDI12& s = *p->sdi12;
  out->Text("type", kSensorTypeLine);
  out->Text("identity", s.identity);
  // A NUL address gives an empty address value.
  const char address[2] = {s.address, '\0'};
  out->Text("address", address);
  char number[8];
  // Going through signed char writes an address byte above 127 as a negative number. For example,
  // 0xC1 is written as -63, and the reader's & 0xFF turns it back into 0xC1. Eight bytes hold
  // "-128" and its NUL.
  snprintf(number, sizeof number, "%i", static_cast<int>(static_cast<signed char>(s.address)));
  out->Number("addressInt", number);
  out->Text("calibration", s.calibration);
  out->Text("calibration2", s.calibration2);
  out->Text("sn", s.sn);
  return out->result();
}

// Types of the kNone variant fall to the default case and are written as instrument files.
int WriteInfoFile(Halv_protocol* p, const char* path) {
  if (!path || !*path) return halv::kMissingArgument;
  if (!p) return halv::kMissingArgument;
  return settingsfile::WriteAtomic(path, p->log, [p](Out* out) {
    switch (VariantOf(p->connectedType)) {
      case Variant::kLogger:
        return WriteLoggerInfo(p, out);
      case Variant::kSensor:
        return WriteSensorInfo(p, out);
      default:
        return WriteInstInfo(p, out);
    }
  });
}

// The logger reader's mask replaces savedMask.
int ReadLoggerInfo(Halv_protocol* p, const char* text) {
  if (!p || !text) return halv::kMissingArgument;
  return ReadLoggerText(p->connectedType, text, &p->deviceInfo, &p->savedMask);
}

// Nothing in p changes until the variant, the mask and the type line have all passed. After that,
// bits are only ORed into settingMask, never cleared.
int ReadInstInfo(Halv_protocol* p, const char* text) {
  if (!p || !text) return halv::kMissingArgument;
  const int8_t type = p->connectedType;
  const uint32_t mask = InstrumentFileMask(type);
  if (VariantOf(type) != Variant::kInstrument || mask == 0) return halv::kUnexpectedReply;
  if (!settingsfile::HasTypeLine(text, ShortName(type))) return halv::kUnexpectedReply;
  InstrumentSettings* s = &p->instSettings;
  s->settingsType = type;
  s->settingMask |= kSettingsType;
  // Every setting the type's save reads, and no other: the file brings back what the save held.
  for (size_t i = 0; i < kSetOrderCount; ++i) {
    const uint32_t bit = kSetOrder[i];
    if (!(mask & bit)) continue;
    const Setting* row = FindSetting(bit);
    if (!row) continue;
    switch (row->kind) {
      case Kind::kText:
      case Kind::kSerial:
      case Kind::kUserValues:
        ReadText(text, s, row->field, bit);
        break;
      case Kind::kNumber:
        ReadNumber(text, s, row->field, bit);
        break;
      // The bit needs both values. tau can still be written, and hadj emptied, when only one of
      // them is read.
      case Kind::kHadjTau: {
        const Setting* tau = FindField("tau");
        const Setting* hadj = FindField("hadj");
        if (tau && hadj && GetFileLong(text, "tau", NumberField(s, *tau)) &&
            GetFileString(text, "hadj", TextField(s, *hadj), hadj->width + 1))
          s->settingMask |= bit;
        break;
      }
      // Both texts share one bit; uvals belongs only to type 16.
      case Kind::kPValues:
        ReadText(text, s, "fvals", bit);
        if (type == 16) ReadText(text, s, "uvals", bit);
        break;
      case Kind::kCalSeries:
        // Reads CalOption(type).count entries starting at cal00.
        ReadCalEntries(text, s, 0, CalOption(type).count, bit);
        break;
      case Kind::kRecords:
        if (bit == kUserRecords)
          ReadRecordSet(p, &p->userRecords, kRecordsUser, text, bit);
        else
          ReadRecordSet(p, &p->eqnRecords, kRecordsEqn, text, bit);
        break;
      case Kind::kNone:
        break;
    }
  }
  // Mirrors the writer's type 21 case. When the mask has no kCal bit, cal01 and cal02 still come
  // back, into cal[0] and cal[1], with no bit set.
  if (type == 21 && !(mask & kCal)) {
    // The two calibration entries this type's file may carry come back as they were; no bit
    // names them here (bit 0x8000 is the usage text).
    ReadCalEntries(text, s, 1, 2, 0);
  }
  return 1;
}

// Returns 1 once the type line matches, whatever keys are missing. A missing calibration,
// calibration2 or sn text leaves that field empty.
int ReadSensorInfo(Halv_protocol* p, const char* text) {
  if (!p || !text) return halv::kMissingArgument;
  if (p->connectedType != 10 || !p->sdi12 || !settingsfile::HasTypeLine(text, kSensorTypeLine))
    return halv::kUnexpectedReply;
  HalvSDI12* s = p->sdi12;
  int32_t address;
  if (GetFileLong(text, "addressInt", &address)) s->address = static_cast<char>(address & 0xFF);
  GetFileString(text, "calibration", s->calibration, sizeof s->calibration);
  GetFileString(text, "calibration2", s->calibration2, sizeof s->calibration2);
  GetFileString(text, "sn", s->sn, sizeof s->sn);
  return 1;
}

// Runs in three steps: count the consecutive keys, allocate that many entries, then copy the
// values. The copy step may stop earlier than the count.
int GetRecords_File(Halv_protocol* p, RecordSet* set, int kind, const char* text) {
  HalvLog* log = p ? p->log : nullptr;
  const char* word = RecordKindWord(kind);
  if (!word || !set) {
    LogMessage(log, kLogSummary, kHalvProtocolTag,
               "GetRecords_File found an unexpected record type \"%d\"", kind);
    return halv::kOutOfRange;
  }
  // A set that is already filled is freed first, so old entries never mix with the file's.
  if (set->entries || set->count > 0) {
    FreeRecords(set);
    LogMessage(log, kLogSummary, kHalvProtocolTag, "GetRecords_File found a non-null \"%s\" set",
               word);
  }
  constexpr int kMaxFileRecords = 100;
  char key[16];
  int count = 0;
  // Counting stops at the first key number with no line of its own. With at most 100, "%02d"
  // always gives two digits.
  for (; count < kMaxFileRecords; ++count) {
    snprintf(key, sizeof key, "%s%02d", word, count);
    const char* at = text ? strstr(text, key) : nullptr;
    // A key counts where a line begins with it.
    bool found = false;
    // strstr can match inside a longer key or in mid-line. For example, in "user001=\"…\"" the
    // text after "user00" is "1=", so it is rejected, and the search moves on by one character.
    while (at && !found) {
      found = (at == text || at[-1] == '\n') && strncmp(at + strlen(key), "=\"", 2) == 0;
      if (!found) at = strstr(at + 1, key);
    }
    if (!found) break;
  }
  if (count == 0) {
    LogMessage(log, kLogSummary, kHalvProtocolTag,
               "GetRecords_File found no \"%s\" records in instrument", word);
    return 0;
  }
  if (AllocateRecords(set, count) <= 0) {
    LogMessage(log, kLogSummary, kHalvProtocolTag,
               "GetRecords_File couldn't allocate memory for %d records", count);
    FreeRecords(set);
    return halv::kOutOfMemory;
  }
  int read = 0;
  // GetFileString fails on an empty value, so an empty record ends the set there and count shrinks
  // to read.
  for (; read < count; ++read) {
    snprintf(key, sizeof key, "%s%02d", word, read);
    // The whole value: a record may hold all of its 100 characters.
    if (!GetFileString(text, key, set->entries[read].value, kRecordValueSize)) break;
    LogMessage(log, kLogSummary, kHalvProtocolTag, "GetRecords_File found \"%s\" %d as \"%s\"",
               word, read, set->entries[read].value);
  }
  LogMessage(log, kLogSummary, kHalvProtocolTag, "GetRecords_File retrieved %d of %d \"%s\" records",
             read, count, word);
  set->count = read;
  return 1;
}

// A logger whose class code is 0 or outside the table gets an empty type line. kNone types get
// their short name.
std::string InfoFileType(const Halv_protocol* p) {
  if (!p) return {};
  switch (VariantOf(p->connectedType)) {
    case Variant::kLogger: {
      const uint8_t c = p->deviceInfo.classCode;
      return c > 0 && c < kDeviceClassCount ? DeviceClassTable[c] : "";
    }
    case Variant::kSensor:
      return kSensorTypeLine;
    default:
      return ShortName(p->connectedType);
  }
}

// The variant is checked after the read, so a missing file reports its open error even for a type
// with no settings file. Nothing in p changes before CheckText passes.
int ReadInfoFile(Halv_protocol* p, const char* path) {
  if (!path || !*path || !p) return halv::kMissingArgument;
  std::string text;
  int result = settingsfile::ReadWhole(path, &text);
  if (result <= 0) return result;
  const Variant variant = VariantOf(p->connectedType);
  if (variant == Variant::kNone) return halv::kNotForThisType;
  // CheckText sees the text only up to a NUL, so a NUL would hide the rest of the file from the
  // check.
  if (text.find('\0') != std::string::npos) return halv::kOutOfRange;
  result = settingsfile::CheckText(text.c_str());
  if (result <= 0) return result;
  switch (variant) {
    case Variant::kLogger:
      return ReadLoggerInfo(p, text.c_str());
    case Variant::kSensor:
      return ReadSensorInfo(p, text.c_str());
    default:
      return ReadInstInfo(p, text.c_str());
  }
}
