#include "instrument/instrument_settings.h"

#include <cstdio>
#include <cstring>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "instrument/halv_protocol.h"
#include "instrument/hp_internal.h"

using instset::Kind;
using instset::Setting;

namespace {

constexpr const char* kTag = kHalvProtocolTag;
constexpr uint32_t kGetTimeoutMs = 2000;
constexpr uint32_t kSetTimeoutMs = 2000;
constexpr uint32_t kSerialSetTimeoutMs = 4000;
constexpr uint32_t kSetReply = 64;
constexpr uint32_t kSetCommandBuffer = 512;
constexpr int kSerialTries = 3;

bool UsesPvuser(int8_t type) { return type == 15 || type == 22; }
bool HasPv(int8_t type) { return type == 16; }

bool Stops(int r) { return r == halv::kEchoes || r == halv::kNoAnswer; }

// ---- Reading ----

struct GetState {
  Halv_protocol* p;
  InstrumentSettings* s;
  uint32_t read = 0;  // bits read in this call
};

int GetText(GetState& g, const Setting& row, const char* command) {
  return GetValueString(g.p, command, kGetTimeoutMs, instset::TextField(g.s, row), row.width);
}

int GetRow(GetState& g, const Setting& row) {
  if (row.width == 0)
    return GetValueLong(g.p, row.getCommand, kGetTimeoutMs, instset::NumberField(g.s, row));
  return GetText(g, row, row.getCommand);
}

void Add(GetState& g, uint32_t bit) {
  g.s->settingMask |= bit;
  g.read |= bit;
}

int GetSerial(GetState& g, const Setting& row) {
  int r = halv::kUnexpectedReply;
  for (int attempt = 0; attempt < kSerialTries; ++attempt) {
    r = GetText(g, row, row.getCommand);
    // "OK" is an acknowledgement, not a serial number.
    if (r > 0 && strstr(g.s->sn, "OK")) r = halv::kUnexpectedReply;
    // A silent or echoing instrument gives no serial number on the next try either.
    if (r > 0 || Stops(r)) break;
  }
  return r;
}

int GetCalSeries(GetState& g, const Setting& row) {
  const instset::CalSeries series = instset::CalOption(g.p->connectedType);
  int good = 0, r = 1;
  for (int i = 0; i < series.count; ++i) {
    char command[32];
    snprintf(command, sizeof command, row.getCommand, series.option, i + series.firstNumber);
    r = GetValueString(g.p, command, kGetTimeoutMs, g.s->cal[i], row.width);
    if (r <= 0) {
      g.s->cal[i][0] = '\0';
      break;
    }
    ++good;
  }
  if (good == 0) return r;
  Add(g, row.bit);
  return 1;
}

int GetOne(GetState& g, uint32_t bit) {
  const Setting* row = instset::FindSetting(bit);
  if (!row) return 1;
  const int8_t type = g.p->connectedType;
  int r;
  switch (row->kind) {
    case Kind::kText:
    case Kind::kNumber:
      r = GetRow(g, *row);
      if (r > 0) Add(g, bit);
      // The sampling setting is optional: an instrument without it is no failure.
      if (bit == instset::kSample) return 1;
      return r > 0 ? 1 : r;
    case Kind::kSerial:
      r = GetSerial(g, *row);
      if (r > 0) Add(g, bit);
      return r > 0 ? 1 : r;
    case Kind::kUserValues:
      r = GetText(g, *row, UsesPvuser(type) ? "get -pvuser" : row->getCommand);
      if (r > 0) Add(g, bit);
      return r > 0 ? 1 : r;
    case Kind::kCalSeries: return GetCalSeries(g, *row);
    case Kind::kHadjTau: {
      // hadj first; tau only after it. Neither counts as a failure.
      const Setting& tau = row[1];
      if (GetRow(g, *row) > 0) {
        Add(g, bit);
        if (GetRow(g, tau) > 0) Add(g, bit);
      }
      return 1;
    }
    case Kind::kPValues: {
      r = GetRow(g, *row);
      if (r > 0) {
        Add(g, bit);
        if (HasPv(type)) {
          r = GetRow(g, row[1]);
          if (r > 0) Add(g, bit);
        }
      }
      return r > 0 ? 1 : r;
    }
    case Kind::kRecords: {
      const bool eqn = bit == instset::kEqnRecords;
      r = GetRecords_Serial(g.p, eqn ? &g.p->eqnRecords : &g.p->userRecords,
                            eqn ? kRecordsEqn : kRecordsUser);
      if (r > 0) Add(g, bit);
      return r;
    }
    case Kind::kNone: return 1;
  }
  return 1;
}

uint32_t FirstInOrder(const uint32_t* order, size_t n, uint32_t remaining) {
  for (size_t i = 0; i < n; ++i)
    if (remaining & order[i]) return order[i];
  return 0;
}

// What leftover bits without a command in the order make of the run.
enum class Leftover { kIgnored, kFail };

// Runs one(bit, last) for the mask's bits in the order given, each getting the previous one's
// result and giving its own, until an answer shows nobody is listening. 1, the stop's code,
// kPartialSuccess when something failed before the last bit, or the last bit's failure.
template <typename One>
int RunInOrder(uint32_t mask, const uint32_t* order, size_t count, Leftover leftover, One one) {
  int result = 1, last = 1;
  uint32_t remaining = mask;
  bool first = true;
  while (remaining != 0) {
    if (!first) {
      if (Stops(last)) return last;
      if (last < 0) result = halv::kPartialSuccess;
    }
    first = false;
    const uint32_t bit = FirstInOrder(order, count, remaining);
    if (bit == 0) {  // only bits without a command are left
      if (leftover == Leftover::kFail) last = halv::kUnexpectedReply;
      break;
    }
    last = one(bit, last);
    remaining &= ~bit;
  }
  if (result == 1 && last < 0) result = last;
  return result;
}

// ---- Writing ----

struct SetState {
  Halv_protocol* p;
  const InstrumentSettings* s;
  // Only the checks on the texts run, nothing is sent; refused names the first text they refuse.
  bool checkOnly = false;
  const char* refused = nullptr;
};

// Formats and sends one set command. Text from the record or the settings file must not carry a
// control character into the line: refused, nothing sent.
int SendSet(SetState& st, const char* label, uint32_t timeoutMs, const char* format,
            const char* text, long number, bool isText, int logIndex = -1) {
  char command[kSetCommandBuffer];
  int n;
  if (isText && !hp::CommandTextOk(text)) {
    if (st.checkOnly) {
      if (!st.refused) st.refused = label;
    } else {
      LogMessage(st.p->log, kLogError, kTag,
                 "SetInstInfo refused to send %s: the value holds a control character", label);
    }
    return halv::kOutOfRange;
  }
  if (st.checkOnly) return 1;
  if (isText) {
    n = snprintf(command, sizeof command, format, text);
  } else {
    n = snprintf(command, sizeof command, format, number);
  }
  if (n < 0 || n >= static_cast<int>(sizeof command)) return halv::kOutOfRange;
  char reply[kSetReply];
  uint32_t elapsed = 0;
  int r = hp::Exchange(st.p, command, timeoutMs, reply, sizeof reply, &elapsed);
  if (r > 0 && strstr(reply, "OK")) {
    const int ms = static_cast<int>(elapsed);
    if (logIndex >= 0)
      LogMessage(st.p->log, kLogSummary, kTag, "SetInstInfo set %s %d to \"%s\" (%d ms)", label,
                 logIndex, hp::Quote(text).c_str(), ms);
    else if (isText)
      LogMessage(st.p->log, kLogSummary, kTag, "SetInstInfo set %s to \"%s\" (%d ms)", label,
                 hp::Quote(text).c_str(), ms);
    else
      LogMessage(st.p->log, kLogSummary, kTag, "SetInstInfo set %s to \"%ld\" (%d ms)", label,
                 number, ms);
    return 1;
  }
  return r;
}

int SetRow(SetState& st, const Setting& row, const char* format = nullptr,
           uint32_t timeoutMs = kSetTimeoutMs) {
  if (!format) format = row.setFormat;
  if (row.width == 0)
    return SendSet(st, row.setLabel, timeoutMs, format, nullptr, *instset::NumberField(st.s, row),
                   false);
  return SendSet(st, row.setLabel, timeoutMs, format, instset::TextField(st.s, row), 0, true);
}

// Returns false when nothing was sent (the pass leaves the previous result standing).
bool SetOne(SetState& st, uint32_t bit, int* result) {
  const Setting* row = instset::FindSetting(bit);
  if (!row || !row->setFormat) return false;
  const int8_t type = st.p->connectedType;
  int r = 1;
  switch (row->kind) {
    case Kind::kText:
    case Kind::kNumber: r = SetRow(st, *row); break;
    case Kind::kSerial:
      for (int attempt = 0; attempt < kSerialTries; ++attempt) {
        r = SetRow(st, *row, nullptr, kSerialSetTimeoutMs);
        if (r == 1) break;
        if (r == halv::kDeviceRejected) r = halv::kSettingRefused;
        if (r == halv::kOutOfRange) break;  // refused before sending: trying again changes nothing
      }
      break;
    case Kind::kUserValues:
      r = SetRow(st, *row, UsesPvuser(type) ? "set -pvuser %s\r" : row->setFormat);
      break;
    case Kind::kCalSeries: {
      const instset::CalSeries series = instset::CalOption(type);
      bool sent = false;
      for (int i = 0; i < series.count && st.s->cal[i][0] != '\0'; ++i) {
        char format[48];
        snprintf(format, sizeof format, "set %s%d %%s\r", series.option, i + series.firstNumber);
        r = SendSet(st, row->setLabel, kSetTimeoutMs, format, st.s->cal[i], 0, true, i);
        sent = true;
      }
      if (!sent) return false;
      break;
    }
    case Kind::kHadjTau:
      SetRow(st, row[1]);  // tau, then hadj
      r = SetRow(st, *row);
      break;
    case Kind::kPValues:
      r = SetRow(st, *row);
      if (HasPv(type)) r = SetRow(st, row[1]);
      break;
    case Kind::kRecords: {
      const bool eqn = bit == instset::kEqnRecords;
      // A list that cannot be written must not be reset first.
      if (!RecordsSendable(eqn ? &st.p->eqnRecords : &st.p->userRecords)) {
        if (st.checkOnly && !st.refused) st.refused = eqn ? "eqn records" : "user records";
        r = halv::kOutOfRange;
        break;
      }
      if (st.checkOnly) break;
      HPCommandOK(st.p, row->setFormat);
      r = SetRecords_Serial(st.p, eqn ? &st.p->eqnRecords : &st.p->userRecords,
                            eqn ? kRecordsEqn : kRecordsUser);
      break;
    }
    case Kind::kNone: return false;
  }
  *result = r;
  return true;
}

}  // namespace

int GetInstInfo(Halv_protocol* p, uint32_t mask) {
  if (!p) return halv::kMissingArgument;
  if (mask == 0) {
    LogMessage(p->log, kLogSummary, kTag, "GetInstInfo should be called with non-zero flags");
    return 0;
  }
  GetState g{p, &p->instSettings};
  p->instSettings.settingsType = p->connectedType;
  int lastFailure = 0;
  int result = RunInOrder(mask, instset::kGetOrder, instset::kGetOrderCount, Leftover::kIgnored,
                          [&](uint32_t bit, int) {
                            const int r = GetOne(g, bit);
                            if (r < 0) lastFailure = r;
                            return r;
                          });
  // Nothing read at all is no partial save: report the failure itself.
  if (result == halv::kPartialSuccess && g.read == 0) result = lastFailure;
  if (result < 0)
    LogMessage(p->log, kLogSummary, kTag, "GetInstInfo could not collect all settings");
  return result;
}

int SetInstInfo(Halv_protocol* p, uint32_t mask) {
  if (!p) return halv::kMissingArgument;
  if (mask == 0) {
    LogMessage(p->log, kLogSummary, kTag, "SetInstInfo should be called with non-zero flags");
    return 0;
  }
  SetState st{p, &p->instSettings};
  // A bit the set order has no command for fails the run: it cannot be restored.
  const int result = RunInOrder(mask, instset::kSetOrder, instset::kSetOrderCount, Leftover::kFail,
                                [&](uint32_t bit, int last) {
                                  SetOne(st, bit, &last);  // a bit without a kind keeps last
                                  return last;
                                });
  if (result < 0)
    LogMessage(p->log, kLogSummary, kTag, "SetInstInfo could not restore all settings");
  return result;
}

const char* InstInfoRefusal(Halv_protocol* p, uint32_t mask) {
  if (!p) return nullptr;
  SetState st{p, &p->instSettings, true};
  // Every bit, in the order SetInstInfo takes them: no answer can end this pass early.
  for (size_t i = 0; i < instset::kSetOrderCount && !st.refused; ++i) {
    int ignored = 1;
    if (mask & instset::kSetOrder[i]) SetOne(st, instset::kSetOrder[i], &ignored);
  }
  return st.refused;
}
