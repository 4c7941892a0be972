// The two lists of numbered text records some instruments keep besides their settings: equation
// records (command word "eqn") and user records ("user", Base64 text of TAB-separated fields).
#pragma once

#include <cstdint>

struct Halv_protocol;

constexpr uint32_t kRecordNameSize = 33;    // 32 characters
constexpr uint32_t kRecordValueSize = 101;  // 100 characters
constexpr uint32_t kRecordValueMax = kRecordValueSize - 1;

struct RecordEntry {
  char name[kRecordNameSize];    // sort key, derived from value by ExtractNames
  char value[kRecordValueSize];  // exactly as the instrument reports and accepts it
};

// A counted array. entries is owned by the set (null when it holds nothing); count may be below
// capacity after a read that stopped early.
struct RecordSet {
  int32_t count;
  RecordEntry* entries;
  int32_t capacity;
};

// Record kinds.
constexpr int kRecordsEqn = 1;
constexpr int kRecordsUser = 2;
// "eqn", "user"; null for any other kind.
const char* RecordKindWord(int kind);

// The largest record count taken from an instrument; a bigger count is not believed.
constexpr int32_t kMaxRecordCount = 1000;

// Frees the previous entries and allocates n zeroed ones (count 0): 1, or -60 (the set is left
// empty). n 0 leaves the set empty and gives 1.
int AllocateRecords(RecordSet* set, int32_t n);
// Frees the entries: count 0, no entries.
void FreeRecords(RecordSet* set);

// Reads the set from the instrument. 1 every announced record read (the set holds them); 0 the
// instrument holds none; -11 bad kind; -60 no memory; a failed count or a list read only in part
// gives the failing read's code (the set keeps the records read, and must not be written back
// over the instrument's list).
int GetRecords_Serial(Halv_protocol* p, RecordSet* set, int kind);
// True when no record below count holds a control character.
bool RecordsSendable(const RecordSet* set);
// Sorts the set and sends it, numbered from 0 in name order: 1 sent; 0 empty set; -11 bad kind
// or a record holding a control character (nothing sent).
int SetRecords_Serial(Halv_protocol* p, RecordSet* set, int kind);
// Fills the names and sorts the entries by RecordNameLess: 1, or -11.
int AlphabetizeRecords(Halv_protocol* p, RecordSet* set, int kind);
// The sort order: a name that ends first sorts first (equal names included), ASCII case aside.
bool RecordNameLess(const RecordEntry& a, const RecordEntry& b);
// Derives each entry's name from its value: 1; -10 no entries; -11 bad kind.
int ExtractNames(Halv_protocol* p, RecordSet* set, int kind);
// Four Base64 characters into three bytes; any character outside the alphabet counts 0.
void DecodeBase64Block(const char in[4], unsigned char out[3]);
