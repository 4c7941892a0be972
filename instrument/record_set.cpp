#include "instrument/record_set.h"

#include <cstdlib>

#include "base/codes.h"
#include "instrument/halv_protocol.h"

const char* RecordKindWord(int kind) {
  return kind == kRecordsEqn ? "eqn" : kind == kRecordsUser ? "user" : nullptr;
}

void FreeRecords(RecordSet* set) {
  if (!set) return;
  free(set->entries);
  set->entries = nullptr;
  set->count = 0;
  set->capacity = 0;
}

int AllocateRecords(RecordSet* set, int32_t n) {
  if (!set) return halv::kMissingArgument;
  FreeRecords(set);
  if (n <= 0) return 1;
  set->entries = static_cast<RecordEntry*>(calloc(static_cast<size_t>(n), sizeof(RecordEntry)));
  if (!set->entries) return halv::kOutOfMemory;
  set->capacity = n;
  return 1;
}

int GetRecords_Serial(Halv_protocol*, RecordSet*, int) { return halv::kNotSupported; }
int SetRecords_Serial(Halv_protocol*, RecordSet*, int) { return halv::kNotSupported; }
int AlphabetizeRecords(Halv_protocol*, RecordSet*, int) { return halv::kNotSupported; }
bool RecordNameLess(const RecordEntry&, const RecordEntry&) { return false; }
int ExtractNames(Halv_protocol*, RecordSet*, int) { return halv::kNotSupported; }
void DecodeBase64Block(const char[4], unsigned char out[3]) { out[0] = out[1] = out[2] = 0; }
