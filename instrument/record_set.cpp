/*
 * Reads and writes an instrument's numbered equation and user records over the serial protocol and
 * orders them by a name taken from each record. GetRecords_Serial asks for the record count first,
 * then fetches each record by index into a freshly allocated RecordSet. SetRecords_Serial checks
 * every record for control characters, then calls AlphabetizeRecords, which fills names through
 * ExtractNames and reorders the entries. It then sends each record numbered by its new position.
 * Names come from the leading word of an equation record, or from the fourth TAB-separated field
 * of a Base64-decoded user record.
 */
#include "instrument/record_set.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "instrument/halv_protocol.h"
#include "instrument/hp_internal.h"

namespace {

constexpr const char* kTag = kHalvProtocolTag;
constexpr uint32_t kRecordTimeoutMs = 2000;
constexpr uint32_t kRecordReply = 32;
// Room for the longest set line: "set -user " (10) plus an index of at most 3 digits and a space
// (4), a 100-character value, "\r" and the terminator gives 116 of 160.
constexpr uint32_t kRecordCommandBuffer = 160;
constexpr uint32_t kEqnNameMax = 20;
constexpr uint32_t kUserNameMax = 9;
// Matches the 32 name characters that RecordEntry::name holds before its terminator.
constexpr int kNameCompareMax = 32;
// A 100-character value decodes to 75 bytes.
constexpr size_t kDecodedSize = (kRecordValueMax + 3) / 4 * 3 + 1;

// AlphabetizeRecords and ExtractNames accept a null protocol, so their logging goes through this.
HalvLog* LogOf(Halv_protocol* p) { return p ? p->log : nullptr; }

// ASCII letters only; the name compare ignores case through this.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Standard alphabet: 'A' gives 0, 'a' gives 26, '0' gives 52. Padding '=' and any other character
// give 0.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// Copies at most 20 characters up to the first space, so the name is the record's leading word.
// '_' becomes a space and '`' a comma.
void EqnName(RecordEntry& e) {
  uint32_t n = 0;
  while (n < kEqnNameMax && e.value[n] != '\0' && e.value[n] != ' ') {
    char c = e.value[n];
    if (c == '_') c = ' ';
    if (c == '`') c = ',';
    e.name[n++] = c;
  }
  e.name[n] = '\0';
}

void UserName(RecordEntry& e) {
  unsigned char decoded[kDecodedSize] = {};
  const size_t length = strnlen(e.value, kRecordValueMax);
  size_t out = 0;
  for (size_t at = 0; at < length; at += 4) {
    char group[4];
    // A value whose length is not a multiple of 4 is padded with NULs, which decode as 0.
    for (size_t k = 0; k < 4; ++k) group[k] = at + k < length ? e.value[at + k] : '\0';
    // Every group yields 3 bytes, so out reaches 75 for a 100-character value, and kDecodedSize
    // leaves room for the terminator.
    DecodeBase64Block(group, decoded + out);
    out += 3;
  }
  decoded[out] = '\0';
  // The name is the fourth TAB-separated field; a record with fewer fields gets an empty one.
  size_t i = 0;
  int tabs = 0;
  // Leaves i just past the third TAB, at the start of the fourth field.
  while (tabs < 3 && i < out && decoded[i] != '\0')
    if (decoded[i++] == '\t') ++tabs;
  uint32_t n = 0;
  // At most 9 characters, ending at the next TAB or the decoded end.
  if (tabs == 3)
    while (n < kUserNameMax && i + n < out && decoded[i + n] != '\0' && decoded[i + n] != '\t') {
      e.name[n] = static_cast<char>(decoded[i + n]);
      ++n;
    }
  e.name[n] = '\0';
}

}  // namespace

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
  // A count of zero or less leaves the set freed and empty but is not an error.
  if (n <= 0) return 1;
  set->entries = static_cast<RecordEntry*>(calloc(static_cast<size_t>(n), sizeof(RecordEntry)));
  if (!set->entries) return halv::kOutOfMemory;
  set->capacity = n;
  return 1;
}

int GetRecords_Serial(Halv_protocol* p, RecordSet* set, int kind) {
  if (!p || !set) return halv::kMissingArgument;
  const char* word = RecordKindWord(kind);
  if (!word) {
    LogMessage(p->log, kLogSummary, kTag,
               "GetRecords_Serial found an unexpected record type \"%d\"", kind);
    return halv::kOutOfRange;
  }
  // Entries left from an earlier read are dropped so that no stale records survive into this one.
  if (set->entries) {
    LogMessage(p->log, kLogSummary, kTag, "GetRecords_Serial found a non-null \"%s\" set", word);
    FreeRecords(set);
  }
  set->count = 0;

  char command[kRecordCommandBuffer];
  snprintf(command, sizeof command, "get -%s\r", word);
  char reply[kRecordReply];
  uint32_t elapsed = 0;
  int r = hp::Exchange(p, command, kRecordTimeoutMs, reply, sizeof reply, &elapsed);
  // Without the count the list cannot be known whole, and a list not read whole must never
  // replace the instrument's.
  if (r <= 0) {
    if (r == 0) r = halv::kUnexpectedReply;
    LogMessage(p->log, kLogSummary, kTag,
               "GetRecords_Serial received error %d asking for the number of \"%s\" records", r,
               word);
    return r;
  }
  int count = 0;
  // A reply that is not a number counts as zero records.
  if (!text::ReadInt(reply, INT32_MIN, INT32_MAX, &count)) count = 0;
  if (count <= 0) {
    LogMessage(p->log, kLogSummary, kTag, "GetRecords_Serial found no \"%s\" records in instrument",
               word);
    return 0;
  }
  if (count > kMaxRecordCount) {
    LogMessage(p->log, kLogSummary, kTag,
               "GetRecords_Serial does not believe the instrument's count of %d \"%s\" records",
               count, word);
    return halv::kUnexpectedReply;
  }
  LogMessage(p->log, kLogSummary, kTag, "GetRecords_Serial instrument reports %d \"%s\" records",
             count, word);
  // The set is non-null here, so a negative result can only mean calloc failed.
  if (AllocateRecords(set, count) < 0) {
    LogMessage(p->log, kLogSummary, kTag,
               "GetRecords_Serial couldn't allocate memory for %d records", count);
    return halv::kOutOfMemory;
  }
  int readCount = 0;
  int failure = 1;
  for (int i = 0; i < count; ++i) {
    snprintf(command, sizeof command, "get -%s %d", word, i);
    // Record i is asked for by its index, 0 to count-1, into that entry's value.
    int v = GetValueString(p, command, kRecordTimeoutMs, set->entries[i].value, kRecordValueMax);
    if (v < 0) {
      failure = v;
      break;
    }
    ++readCount;
  }
  LogMessage(p->log, kLogSummary, kTag, "GetRecords_Serial retrieved %d of %d \"%s\" records",
             readCount, count, word);
  set->count = readCount;
  // The loop ends early only through the break, so a short read returns the negative code of the
  // failing fetch.
  return readCount == count ? 1 : failure;
}

int SetRecords_Serial(Halv_protocol* p, RecordSet* set, int kind) {
  if (!p || !set) return halv::kMissingArgument;
  const char* word = RecordKindWord(kind);
  if (!word) {
    LogMessage(p->log, kLogSummary, kTag,
               "SetRecords_Serial found an unexpected record type \"%d\"", kind);
    return halv::kOutOfRange;
  }
  if (set->count <= 0 || !set->entries) {
    LogMessage(p->log, kLogSummary, kTag, "SetRecords_Serial found an empty \"%s\" set", word);
    return 0;
  }
  // A record from a file must not carry a control character into the line; a list with one is
  // not written at all, so that the numbering on the instrument has no gap.
  if (!RecordsSendable(set)) {
    LogMessage(p->log, kLogSummary, kTag,
               "SetRecords_Serial refused the \"%s\" set: a record holds a control character",
               word);
    return halv::kOutOfRange;
  }
  // Sorting first makes each record's sent index equal its place in name order.
  AlphabetizeRecords(p, set, kind);
  int sent = 0;
  // Sending stops at the first empty value, so indices stay contiguous from 0.
  for (int i = 0; i < set->count && set->entries[i].value[0] != '\0'; ++i) {
    const char* value = set->entries[i].value;
    char command[kRecordCommandBuffer];
    snprintf(command, sizeof command, "set -%s %d %s\r", word, i, value);
    char reply[kRecordReply];
    uint32_t elapsed = 0;
    int r = hp::Exchange(p, command, kRecordTimeoutMs, reply, sizeof reply, &elapsed);
    ++sent;
    // The reply only decides whether the line is logged; sent counts every exchange made.
    if (r > 0 && strstr(reply, "OK"))
      LogMessage(p->log, kLogSummary, kTag, "SetRecords_Serial set \"%s\" %d to \"%s\" (%d ms)",
                 word, i, hp::Quote(value).c_str(), static_cast<int>(elapsed));
  }
  LogMessage(p->log, kLogSummary, kTag, "SetRecords_Serial sent %d of %d \"%s\" records", sent,
             set->count, word);
  return 1;
}

bool RecordsSendable(const RecordSet* set) {
  // SetRecords_Serial has already rejected a null or empty set before calling this.
  if (!set || !set->entries) return true;
  // Every entry below count: the sort may move any of them in front of an empty one.
  for (int i = 0; i < set->count; ++i)
    if (!hp::CommandTextOk(set->entries[i].value)) return false;
  return true;
}

int AlphabetizeRecords(Halv_protocol* p, RecordSet* set, int kind) {
  if (!set) return halv::kMissingArgument;
  if (!RecordKindWord(kind)) {
    LogMessage(LogOf(p), kLogSummary, kTag,
               "AlphabetizeRecords found an unexpected record type \"%d\"", kind);
    return halv::kOutOfRange;
  }
  ExtractNames(p, set, kind);
  // Insertion sort: the order counts equal names as "before", which no library sort may be given.
  for (int i = 1; i < set->count; ++i) {
    if (!RecordNameLess(set->entries[i], set->entries[i - 1])) continue;
    const RecordEntry taken = set->entries[i];
    int j = i;
    while (j > 0 && RecordNameLess(taken, set->entries[j - 1])) {
      set->entries[j] = set->entries[j - 1];
      --j;
    }
    set->entries[j] = taken;
  }
  return 1;
}

bool RecordNameLess(const RecordEntry& a, const RecordEntry& b) {
  for (int i = 0; i < kNameCompareMax; ++i) {
    // A name that ends first is "less" even when both names end together. For example, "ab"
    // against "AB" matches case-insensitively until both end, so either order returns true.
    if (a.name[i] == '\0') return true;
    if (b.name[i] == '\0') return false;
    const unsigned char x = static_cast<unsigned char>(Upper(a.name[i]));
    const unsigned char y = static_cast<unsigned char>(Upper(b.name[i]));
    if (x != y) return x < y;
  }
  // Reached only when 32 characters match and neither name has ended.
  return false;
}

int ExtractNames(Halv_protocol* p, RecordSet* set, int kind) {
  if (!set || !set->entries) {
    LogMessage(LogOf(p), kLogSummary, kTag, "ExtractNames found an null record pointer");
    return halv::kMissingArgument;
  }
  if (!RecordKindWord(kind)) {
    LogMessage(LogOf(p), kLogSummary, kTag, "ExtractNames found an unexpected record type \"%d\"",
               kind);
    return halv::kOutOfRange;
  }
  for (int i = 0; i < set->count; ++i) {
    // Any kind other than equation has already been checked to be the user kind.
    if (kind == kRecordsEqn)
      EqnName(set->entries[i]);
    else
      UserName(set->entries[i]);
  }
  return 1;
}

void DecodeBase64Block(const char in[4], unsigned char out[3]) {
  const int a = Base64Value(in[0]), b = Base64Value(in[1]), c = Base64Value(in[2]),
            d = Base64Value(in[3]);
  // For the values 19, 22, 5, 46: (19<<2)|(22>>4) = 77, ((22<<4)|(5>>2)) & 0xFF = 97, and ((5<<6)
  // & 0xC0)|46 = 110.
  out[0] = static_cast<unsigned char>(((a << 2) | (b >> 4)) & 0xFF);
  out[1] = static_cast<unsigned char>(((b << 4) | (c >> 2)) & 0xFF);
  out[2] = static_cast<unsigned char>(((c << 6) & 0xC0) | d);
}
