// The setting descriptors: one row per field of InstrumentSettings, the two priority orders and
// the calibration series of each type.
#include <cstring>

#include "instrument/instrument_settings.h"

namespace instset {

// The width is the array size minus one, so a text field holds width characters and its NUL:
// sn[16] gives width 15. NUMBER_FIELD gives width 0, and width 0 is what TextField, NumberField,
// GetRow and SetRow test to tell a number from a text.
#define TEXT_FIELD(f) offsetof(InstrumentSettings, f), sizeof(InstrumentSettings::f) - 1
#define NUMBER_FIELD(f) offsetof(InstrumentSettings, f), 0

// clang-format off
const Setting kSettings[] = {
  {kSn,         "sn",        TEXT_FIELD(sn),        Kind::kSerial,     "get -sn",        "set -sn %s\r",        "device serial number"},
  {kName,       "name",      TEXT_FIELD(name),      Kind::kText,       "get -i",         "set -i %s\r",         "name"},
  {kLocation,   "location",  TEXT_FIELD(location),  Kind::kText,       "get -loc",       "set -loc %s\r",       "location"},
  {0,           "HalvBuild", TEXT_FIELD(HalvBuild), Kind::kNone,       nullptr,          nullptr,               nullptr},
  {kLang,       "lang",      NUMBER_FIELD(lang),    Kind::kNumber,     "get -lang",      "set -lang %ld\r",     "device language"},
  {kContr,      "contr",     NUMBER_FIELD(contr),   Kind::kNumber,     "get -contr",     "set -contr %ld\r",    "device contrast"},
  {kUnits,      "units",     NUMBER_FIELD(units),   Kind::kNumber,     "get -units",     "set -units %ld\r",    "device units"},
  {kInt,        "intValue",  NUMBER_FIELD(intValue), Kind::kNumber,    "get -int",       nullptr,               nullptr},
  {kConfig,     "config",    TEXT_FIELD(config),    Kind::kText,       "get -config",    "set -config %s\r",    "config"},
  {kAutosec,    "autosec",   TEXT_FIELD(autosec),   Kind::kText,       "get -auto",      "set -auto %s\r",      "autosec"},
  {0,           "calprefs",  TEXT_FIELD(calprefs),  Kind::kNone,       nullptr,          nullptr,               nullptr},
  {kZRUnits,    "ZRUnits",   TEXT_FIELD(ZRUnits),   Kind::kText,       "get -units",     "set -units %s\r",     "zrUnits"},
  {kSample,     "sample",    TEXT_FIELD(sample),    Kind::kText,       "get -sample",    "set -sample %s\r",    "sample"},
  {kChai,       "chai",      TEXT_FIELD(chai),      Kind::kText,       "get -x",         "set -x %s\r",         "chai"},
  {kFvals,      "fvals",     TEXT_FIELD(fvals),     Kind::kText,       "get -fvals",     "set -fvals %s\r",     "fvals"},
  {kP,          "fvals",     TEXT_FIELD(fvals),     Kind::kPValues,    "get -p",         "set -p %s\r",         "-p"},
  {kP,          "uvals",     TEXT_FIELD(uvals),     Kind::kPValues,    "get -pv",        "set -pv %s\r",        "-pv"},
  {kUvals,      "uvals",     TEXT_FIELD(uvals),     Kind::kUserValues, "get -uvals",     "set -uvals %s\r",     "uvals/pvuser"},
  {kAdc,        "adc",       TEXT_FIELD(adc),       Kind::kText,       "get -adc",       "set -adc %s\r",       "adc"},
  {kAdccal,     "adccal",    TEXT_FIELD(adccal),    Kind::kText,       "get -adccal",    "set -adccal %s\r",    "adccal"},
  {kWtoffset,   "wtoffset",  TEXT_FIELD(wtoffset),  Kind::kText,       "get -wtoffset",  "set -wtoffset %s\r",  "wtoffset"},
  {kWtfactory,  "wtfactory", TEXT_FIELD(wtfactory), Kind::kText,       "get -wtfactory", "set -wtfactory %s\r", "wtfactory"},
  {kP1offset,   "p1offset",  TEXT_FIELD(p1offset),  Kind::kText,       "get -p1offset",  "set -p1offset %s\r",  "p1offset"},
  {kSys,        "sys",       TEXT_FIELD(sys),       Kind::kText,       "get -sys",       "set -sys %s\r",       "sys"},
  {kAdc15,      "adc15",     TEXT_FIELD(adc15),     Kind::kText,       "get -adc15",     "set -adc15 %s\r",     "adc15"},
  {kAdc30,      "adc30",     TEXT_FIELD(adc30),     Kind::kText,       "get -adc30",     "set -adc30 %s\r",     "adc30"},
  {kExtCal,     "extCal",    TEXT_FIELD(extCal),    Kind::kText,       "get -ext",       "set -ext %s\r",       "ext"},
  {kTadj,       "tadj",      TEXT_FIELD(tadj),      Kind::kText,       "get -tadj",      "set -tadj %s\r",      "tadj"},
  {kHadjTau,    "hadj",      TEXT_FIELD(hadj),      Kind::kHadjTau,    "get -hadj",      "set -hadj %s\r",      "hadj"},
  {kHadjTau,    "tau",       NUMBER_FIELD(tau),     Kind::kHadjTau,    "get -tau",       "set -tau %ld\r",      "tau"},
  {kUsage,      "usage",     TEXT_FIELD(usage),     Kind::kText,       "get -usage",     "set -usage %s\r",     "usage"},
  {kCal,        "cal",       offsetof(InstrumentSettings, cal), kCalEntrySize - 1, Kind::kCalSeries, "get %s%d", "set %s%d %s\r", "cal"},
  {kUserRecords, "user",     kNoField, 0,           Kind::kRecords,    nullptr,          "reset -users\r",      nullptr},
  {kEqnRecords, "eqn",       kNoField, 0,           Kind::kRecords,    nullptr,          "reset -eqn\r",        nullptr},
};
// clang-format on

#undef TEXT_FIELD
#undef NUMBER_FIELD

// Counted from the array, so adding a row needs no other change here.
const size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

// GetInstInfo reads the bits of a mask in this sequence. kSettingsType and kUnused10000 are
// absent, so RunInOrder stops when only those remain, and with Leftover::kIgnored that costs
// nothing.
const uint32_t kGetOrder[] = {
    kLang,    kSn,         kContr,       kConfig, kFvals,    kUvals,     kUnits,    kAdc,
    kSample,  kUsage,      kInt,         kAdccal, kWtoffset, kWtfactory, kP1offset, kSys,
    kAutosec, kZRUnits,    kName,        kAdc15,  kAdc30,    kCal,       kLocation, kChai,
    kExtCal,  kEqnRecords, kUserRecords, kTadj,   kHadjTau,  kP,
};
const size_t kGetOrderCount = sizeof kGetOrder / sizeof kGetOrder[0];

// kInt and the other kNoSetCommand bits are absent here. When a mask still holds one of them after
// the listed bits are done, FirstInOrder returns 0 and SetInstInfo's run ends with -30. The record
// sets come last, after kP.
const uint32_t kSetOrder[] = {
    kSn,      kLang,    kContr,  kFvals,      kConfig,      kUvals,    kUnits, kAdc,
    kSample,  kUsage,   kAdccal, kWtoffset,   kWtfactory,   kP1offset, kSys,   kAutosec,
    kZRUnits, kName,    kAdc15,  kAdc30,      kCal,         kLocation, kChai,  kExtCal,
    kTadj,    kHadjTau, kP,      kEqnRecords, kUserRecords,
};
const size_t kSetOrderCount = sizeof kSetOrder / sizeof kSetOrder[0];

// Linear scan that returns the first row carrying the bit. For kP and kHadjTau this is the first
// row of the pair, and callers reach the second row as row[1], so each pair's rows must stay
// adjacent and in this order.
const Setting* FindSetting(uint32_t bit) {
  // The kNone rows carry bit 0, so without this check FindSetting(0) would return the HalvBuild
  // row.
  if (bit == 0) return nullptr;
  for (size_t i = 0; i < kSettingCount; ++i)
    if (kSettings[i].bit == bit) return &kSettings[i];
  return nullptr;
}

// Also the first match. "fvals" and "uvals" each name two rows: "fvals" finds the kFvals row and
// "uvals" finds the kP "-pv" row. Both rows of each name point at the same offset and width, so
// the field located is the same either way.
const Setting* FindField(const char* field) {
  if (!field) return nullptr;
  for (size_t i = 0; i < kSettingCount; ++i)
    if (strcmp(kSettings[i].field, field) == 0) return &kSettings[i];
  return nullptr;
}

namespace {
// The cal row has a width but its field is a two-dimensional array, so it is excluded here. Its
// entries are reached as s->cal[i] directly. Record-set rows have kNoField and count as neither
// form.
bool IsText(const Setting& row) {
  return row.offset != kNoField && row.width > 0 && row.kind != Kind::kCalSeries;
}
// The record-set rows also have width 0; kNoField is what keeps them out.
bool IsNumber(const Setting& row) { return row.offset != kNoField && row.width == 0; }
}  // namespace

// The byte offset comes from offsetof, and the static_assert on standard layout is what makes this
// arithmetic on the record hold. A null record gives null.
char* TextField(InstrumentSettings* s, const Setting& row) {
  return s && IsText(row) ? reinterpret_cast<char*>(s) + row.offset : nullptr;
}
const char* TextField(const InstrumentSettings* s, const Setting& row) {
  return s && IsText(row) ? reinterpret_cast<const char*>(s) + row.offset : nullptr;
}
int32_t* NumberField(InstrumentSettings* s, const Setting& row) {
  return s && IsNumber(row) ? reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + row.offset)
                            : nullptr;
}
const int32_t* NumberField(const InstrumentSettings* s, const Setting& row) {
  return s && IsNumber(row)
             ? reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + row.offset)
             : nullptr;
}

// For type 21 the row's "get %s%d" yields "get -cal1" to "get -cal7". For any other type it yields
// "get -cal 0" to "get -cal 19". The count never exceeds kCalEntryCount, which bounds the cal[i]
// indexing in GetCalSeries and SetOne.
CalSeries CalOption(int8_t type) {
  if (type == 21) return {7, "-cal", 1};
  return {kCalEntryCount, "-cal ", 0};
}

}  // namespace instset

// A whole-record memset, allowed by the trivially copyable assertion. A null record is ignored.
// After clearing, every text is empty, so SetOne's cal loop stops at cal[0] and sends nothing.
void ClearInstrumentSettings(InstrumentSettings* s) {
  if (s) memset(s, 0, sizeof *s);
}
