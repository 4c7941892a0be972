// The settings an instrument keeps behind its text command line, one bit of a 32-bit setting mask
// per setting, and the one table that says for every bit which command reads and writes it and
// which field of the record holds it. The instrument settings transfer (GetInstInfo, SetInstInfo)
// and the settings file both work from that table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct Halv_protocol;

constexpr int kCalEntryCount = 20;
constexpr uint32_t kCalEntrySize = 129;  // 128 characters

// Text fields hold the given number of characters and a NUL; numbers travel as signed decimals.
struct InstrumentSettings {
  uint32_t settingMask;  // the settings held (a get adds what it read)
  int8_t settingsType;   // the instrument type the settings belong to
  char sn[16];
  char name[9];
  char location[129];
  char HalvBuild[17];  // no command fills it
  int32_t lang;
  int32_t contr;
  int32_t units;
  int32_t intValue;
  char config[65];
  char autosec[64];    // the "-auto" setting
  char calprefs[129];  // no command fills it
  char ZRUnits[129];   // "-units" in its text form
  char sample[129];
  char chai[17];
  char fvals[129];
  char uvals[129];
  char adc[17];
  char adccal[64];
  char wtoffset[64];
  char wtfactory[64];
  char p1offset[64];
  char sys[129];
  char adc15[129];
  char adc30[129];
  char extCal[17];
  char tadj[129];
  char hadj[129];
  int32_t tau;
  char usage[129];
  char cal[kCalEntryCount][kCalEntrySize];
};

static_assert(std::is_trivially_copyable_v<InstrumentSettings> &&
                  std::is_standard_layout_v<InstrumentSettings>,
              "InstrumentSettings is cleared and copied as a whole");

// Clears the whole record: mask, type and every field.
void ClearInstrumentSettings(InstrumentSettings* s);

// Setting-mask bits.
namespace instset {
constexpr uint32_t kName = 0x1;
constexpr uint32_t kSn = 0x2;
constexpr uint32_t kSettingsType = 0x4;  // set by the settings-file reader; no command
constexpr uint32_t kLang = 0x8;
constexpr uint32_t kContr = 0x10;
constexpr uint32_t kFvals = 0x20;
constexpr uint32_t kUvals = 0x40;
constexpr uint32_t kUnits = 0x80;
constexpr uint32_t kAdc = 0x100;
constexpr uint32_t kInt = 0x200;  // read only
constexpr uint32_t kAdccal = 0x400;
constexpr uint32_t kConfig = 0x800;
constexpr uint32_t kWtoffset = 0x1000;
constexpr uint32_t kP1offset = 0x2000;
constexpr uint32_t kAutosec = 0x4000;
constexpr uint32_t kUsage = 0x8000;
constexpr uint32_t kUnused10000 = 0x10000;  // names no setting
constexpr uint32_t kWtfactory = 0x20000;
constexpr uint32_t kAdc15 = 0x40000;
constexpr uint32_t kAdc30 = 0x80000;
constexpr uint32_t kSample = 0x100000;
constexpr uint32_t kCal = 0x200000;
constexpr uint32_t kP = 0x400000;  // "-p" into fvals (and "-pv" into uvals for type 16)
constexpr uint32_t kZRUnits = 0x800000;
constexpr uint32_t kLocation = 0x1000000;
constexpr uint32_t kChai = 0x2000000;
constexpr uint32_t kExtCal = 0x4000000;
constexpr uint32_t kUserRecords = 0x8000000;
constexpr uint32_t kEqnRecords = 0x10000000;
constexpr uint32_t kTadj = 0x20000000;
constexpr uint32_t kHadjTau = 0x40000000;
constexpr uint32_t kSys = 0x80000000;
// Bits that have no set command.
constexpr uint32_t kNoSetCommand = kSettingsType | kInt | kUnused10000;

// How a row's setting travels.
enum class Kind : uint8_t {
  kText,        // one text: GetValueString, then the set format with the text
  kNumber,      // one number: GetValueLong, then the set format with the number
  kSerial,      // the serial number: tries, "OK" is no serial number, a refusal is -12
  kUserValues,  // "-uvals", or "-pvuser" for types 15 and 22
  kCalSeries,   // the calibration entries (text array; see CalOption)
  kHadjTau,     // two rows: hadj (text) read first, tau (number) written first
  kPValues,     // two rows: "-p" into fvals, and for type 16 "-pv" into uvals
  kRecords,     // a record set of the protocol object ("eqn" or "user"); no field of the record
  kNone,        // a bit or a field without a command
};

// One row per setting field (two for the pairs; fields no command fills have bit 0, rows for the
// record sets have no field). The field name is also the field's settings-file key.
struct Setting {
  uint32_t bit;       // 0: a field no command reads or writes
  const char* field;  // the record's field name
  size_t offset;      // of the field in InstrumentSettings; kNoField for none
  uint32_t width;     // characters of a text field (it holds width + 1); 0 for a number
  Kind kind;
  const char* getCommand;  // without CR; null: none
  const char* setFormat;   // with its CR, "%s" for a text or "%ld" for a number; null: none
  const char* setLabel;    // what "SetInstInfo set <label> to ..." calls it
};

constexpr size_t kNoField = static_cast<size_t>(-1);

// Every row, in the record's field order.
extern const Setting kSettings[];
extern const size_t kSettingCount;

// The first row of a bit (a pair's second row follows it); null for a bit that has none.
const Setting* FindSetting(uint32_t bit);
// The row of a field name (the settings-file key); null for an unknown name.
const Setting* FindField(const char* field);

// A row's field in a record: the text (width + 1 characters) or the number; null when the row's
// field is of the other form or there is none.
char* TextField(InstrumentSettings* s, const Setting& row);
const char* TextField(const InstrumentSettings* s, const Setting& row);
int32_t* NumberField(InstrumentSettings* s, const Setting& row);
const int32_t* NumberField(const InstrumentSettings* s, const Setting& row);

// The order in which GetInstInfo and SetInstInfo take the bits of a mask.
extern const uint32_t kGetOrder[];
extern const size_t kGetOrderCount;
extern const uint32_t kSetOrder[];
extern const size_t kSetOrderCount;

// The calibration series of an instrument type: how many entries, the option ("-cal" for type
// 21, whose entries are numbered from 1 without a blank; "-cal " otherwise, numbered from 0) and
// the number of entry 0.
struct CalSeries {
  int count;
  const char* option;
  int firstNumber;
};
CalSeries CalOption(int8_t type);
}  // namespace instset

// Reads the settings of the set bits of mask into the protocol object's record (and record sets)
// and adds each bit read to settingMask. 1 every setting read; 0 empty mask; -35 some failed;
// the last command's code when only it failed (or when none was read at all); -32 or -21 when
// the instrument echoes or stops answering.
int GetInstInfo(Halv_protocol* p, uint32_t mask);
// Writes the settings of the set bits of mask from the record. 1 every command went through; 0
// empty mask; -35 some failed; the last command's code when only it failed; -32 or -21; -30 when
// bits without a set command were left (and nothing failed before).
int SetInstInfo(Halv_protocol* p, uint32_t mask);
// What SetInstInfo would refuse to send of the settings of mask, found by the same checks
// without sending anything: the set label of the first text holding a control character ("eqn
// records" or "user records" for a record set holding one); null when it would send them all.
const char* InstInfoRefusal(Halv_protocol* p, uint32_t mask);
