// Identification of the device on the line: class and firmware from "get -ver", the old
// firmware's "show" report, the capability mask, and the rules for device names.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"

// Indexed by DeviceInfo::classCode, and the entry is copied into className, so every class code
// the keyword table yields needs an entry here. Index 0 is what a version word matching no keyword
// gets.
const char* const DeviceClassTable[kDeviceClassCount + 1] = {
    "Unknown", "Unknown Logger", "Rk7",   "Rk70",    "Gatherpoint", "Linkharbor", "Rk7b",
    "Generic", "TAV3N Comm Dev", "TAV3N Calibrator", "Readwick",    "mV6",        "GVL2",
    "END of List"};

namespace {

// Index of "Rk7" in DeviceClassTable. This class with newFirmware 0 is the one device kind
// identified through "show" rather than "get -ver".
constexpr uint8_t kClassOldLogger = 2;
constexpr uint32_t kVerReplySize = 32;    // replies of at most 31 characters
constexpr uint32_t kShowReplySize = 180;  // at most 179
// Longer than the "get -ver" timeout (400 or 800 ms) used by VerCommand.
constexpr uint32_t kShowTimeoutMs = 1500;
// Pause before the next pass after a reply that holds a '.' but cannot be read as a version line.
constexpr uint32_t kUnreadablePauseMs = 400;
constexpr uint32_t kLoaderWaitingPauseMs = 3000;
// Both paths cut the copied version text to 20 characters, so it always fits versionLine (23
// bytes) with its NUL.
constexpr size_t kVersionLineMax = 20;
// A "show" report with a firmware number below this is refused with kNotForThisType, and
// DeviceSettings ends its whole run on that result.
constexpr int kMinShowFirmware = 110;

// Maps the upper-cased first word of a "get -ver" line to a class code, so "rk7b 2.04" becomes
// "RK7B" and class 6.
struct Keyword {
  const char* word;
  uint8_t classCode;
};
// Compared in this order, exactly, after upper-casing the first word.
const Keyword kKeywords[] = {{"RK7", 2}, {"RK7B", 6}, {"RK70", 3},       {"HS", 4},  {"LH", 5},
                             {"TCD", 8}, {"TAV3N_CAL", 9}, {"ZR", 10}, {"MV6", 11}, {"GVL", 12}};

// Names ValidateDeviceName refuses. The strcmp match is case-sensitive, so "ERROR" is refused but
// "error" passes this list.
const char* const kReservedNames[] = {
    "ERROR", "Unsupported", "volt", "show",  "yes",   "hertz", "time",   "dump", "erase",
    "login", "logout",      "query", "help", "temp",  "scan",  "term",   "ping", "post",
    "get",   "set",         "teltst", "ack", "nack",  "OK",    "boot"};

// Both conditions are needed: a class-2 device identified by "get -ver" has newFirmware 1 and is
// not treated as old.
bool IsOldLogger(const DeviceInfo& d) { return d.classCode == kClassOldLogger && !d.newFirmware; }

// The firmware number of a version read to at least minFields fields that fits an int; false
// for one that is unreadable.
bool FirmwareNumber(const text::VersionNumber& v, int minFields, int32_t* number) {
  // The "show" path asks for 3 fields and "get -ver" for 2. Values outside int32 range are
  // refused, so the cast below cannot overflow.
  if (v.fields < minFields || v.Value() < INT32_MIN || v.Value() > INT32_MAX) return false;
  *number = static_cast<int32_t>(v.Value());
  return true;
}

// Where a label's value starts: one character after the label. Null when the label is absent.
// A line end is no separator: a label that ends its line has no value.
const char* ValueAfter(const char* text, const char* label) {
  // Only the first occurrence of the label in the reply counts.
  const char* p = strstr(text, label);
  if (!p) return nullptr;
  p += strlen(label);
  // Skips exactly one character after the label, whatever it is. At a NUL, CR or LF it returns the
  // label's end, so the value reads as empty.
  return *p && *p != '\r' && *p != '\n' ? p + 1 : p;
}

// One word of at most max characters on the value's own line (blanks before it skipped).
bool ReadWord(const char* p, char* out, size_t max) {
  while (*p == ' ' || *p == '\t') ++p;
  // Copies at most max characters plus a NUL, so out needs max+1 bytes: 9 for a name read with max
  // 8. A longer word is cut and still counts as read.
  size_t n = 0;
  while (n < max && p[n] && !text::IsSpace(p[n])) {
    out[n] = p[n];
    ++n;
  }
  out[n] = '\0';
  return n > 0;
}

}  // namespace

// Without idOut, it fills name, versionLine, firmwareNumber, rmode and wake, plus resetCount on
// the protocol. With idOut, it only writes the ID into idOut and leaves deviceInfo untouched.
int ParseShowCommand(TAV3N_Protocol* c, char* idOut) {
  DeviceInfo& d = c->deviceInfo;
  const char* tag = c->portName;
  const uint32_t start = HSMilliseconds();
  if (!IsOldLogger(d)) {
    LogMessage(c->log, kLogError, tag,
               "ParseShowCommand doesn't work with devices running \"new\" firmware.");
    return halv::kOutOfRange;
  }
  char reply[kShowReplySize];
  uint32_t length = sizeof reply, elapsed = 0;
  // r > 0 means a reply ending in the '>' prompt arrived within 1500 ms. Any other r skips all
  // parsing.
  int r = DeviceCommand(c, "show\r", '>', kShowTimeoutMs, reply, &length, &elapsed);
  int errors = 0;

  if (idOut) {
    // Only the reported ID: the erase compares it with the block, so nothing else may change.
    idOut[0] = '\0';
    const char* v = r > 0 ? ValueAfter(reply, "ID:") : nullptr;
    if (v && ReadWord(v, idOut, 8)) return 1;
    // The second number is fixed at 1 here, the same code the errors bitmask below uses for the
    // ID.
    LogMessage(c->log, kLogError, tag, "ParseShowCommand failed with errors %d and %d (%d ms)", r,
               1, static_cast<int>(HSMilliseconds() - start));
    return halv::kUnexpectedReply;
  }

  if (r > 0) {
    const char* v;
    // Each label has its own error bit (ID 1, Version 2, Radio 4, Wake 8, Resets 16), so a logged
    // 10 means Version and Wake were unreadable. An absent label adds no error.
    if ((v = ValueAfter(reply, "ID:")) && !ReadWord(v, d.name, 8)) errors += 1;
    if ((v = ValueAfter(reply, "Version:"))) {
      if (!ReadWord(v, d.versionLine, kVersionLineMax) ||
          !FirmwareNumber(text::ScanVersionNumber(d.versionLine), 3, &d.firmwareNumber))
        errors += 2;
    }
    // This runs whether or not a Version label was found, so it compares whatever firmwareNumber
    // holds. It returns before the reset below, leaving the fields written so far in place.
    if (d.firmwareNumber < kMinShowFirmware) return halv::kNotForThisType;
    int n = 0;
    if ((v = ValueAfter(reply, "Radio:"))) {
      // The full int range is accepted. A negative radio value is stored in rmode as its unsigned
      // bit pattern, so -1 becomes 0xFFFFFFFF.
      if (text::ReadInt(v, INT32_MIN, INT32_MAX, &n))
        d.rmode = static_cast<uint32_t>(n);
      else
        errors += 4;
    }
    if ((v = ValueAfter(reply, "Wake:"))) {
      if (text::ReadInt(v, INT32_MIN, INT32_MAX, &n))
        d.wake = static_cast<int32_t>(n);
      else
        errors += 8;
    }
    if ((v = ValueAfter(reply, "Resets:"))) {
      if (text::ReadInt(v, INT32_MIN, INT32_MAX, &n))
        c->resetCount = static_cast<int32_t>(n);
      else
        errors += 16;
    }
  }
  // Cleared on every path that reaches here, success or failure.
  d.sn[0] = '\0';  // old firmware has no serial number
  const int ms = static_cast<int>(HSMilliseconds() - start);
  // On failure, firmwareNumber and wake get -1 rather than 0, and name and versionLine are
  // emptied.
  if (r <= 0 || errors != 0) {
    LogMessage(c->log, kLogError, tag, "ParseShowCommand failed with errors %d and %d (%d ms)", r,
               errors, ms);
    d.name[0] = '\0';
    d.versionLine[0] = '\0';
    d.firmwareNumber = -1;
    d.wake = -1;
    d.rmode = 0;
    return halv::kUnexpectedReply;
  }
  LogMessage(c->log, kLogError, tag, "ParseShowCommand found %s:%s:%d:%d:%d (%d ms)",
             QuoteForLog(d.name).c_str(), QuoteForLog(d.versionLine).c_str(),
             static_cast<int>(d.rmode), d.wake, c->resetCount, ms);
  return 1;
}

// Returns 1 once the device is identified, or a negative code. Passing kSkipShow stops the
// old-firmware branch from reading "show" itself, so the caller can read it and see its result.
int VerCommand(TAV3N_Protocol* c, int skipShow) {
  DeviceInfo& d = c->deviceInfo;
  const char* tag = c->portName;
  // A device already known to run old firmware is not sent "get -ver", and the result is that of
  // its "show" report.
  if (IsOldLogger(d)) return ParseShowCommand(c, nullptr);

  const uint32_t start = HSMilliseconds();
  // The same value is also the pause after a bare prompt.
  const uint32_t timeoutMs = c->params.connectionType == kConnectionRadio ? 800 : 400;
  int verdict = 1;
  bool haveVerdict = false;
  int barePrompts = 0;
  auto give = [&](int v) {
    verdict = v;
    haveVerdict = true;
  };

  // With currentTries 2 this allows 5 passes. A bare prompt refills the count, but the third bare
  // prompt ends the loop, so it always ends.
  uint32_t passesLeft = c->currentTries + 3;
  while (passesLeft > 0) {
    --passesLeft;
    char reply[kVerReplySize];
    uint32_t length = sizeof reply, elapsed = 0;
    int r = DeviceCommand(c, "get -ver\r", '>', timeoutMs, reply, &length, &elapsed);

    // With a single try, no answer is recorded but the loop keeps going. With more tries, the
    // check further down ends it at once.
    if (c->currentTries == 1 && r == halv::kNoAnswer) {
      give(halv::kNoAnswer);
      continue;
    }
    // A reply whose second character is the prompt is taken as the device echoing the command.
    if (reply[0] != '\0' && reply[1] == '>') {
      give(halv::kEchoes);
      continue;
    }
    if (strcmp(reply, "\r") == 0 || strcmp(reply, ">") == 0) {
      give(halv::kUnexpectedReply);
      if (++barePrompts >= 3) break;
      passesLeft = c->currentTries + 2;
      HSDelay(timeoutMs);
      continue;
    }
    // A rejected command is still examined, since its text can show what answered.
    if (r > 0 || r == halv::kDeviceRejected) {
      // A '.' marks a version line. Leading CRs are skipped, and the line must end in a CR,
      // otherwise the pass ends without a verdict.
      if (strchr(reply, '.')) {
        const char* p = reply;
        while (*p == '\r') ++p;
        const char* cr = strchr(p, '\r');
        if (!cr) {
          HSDelay(kUnreadablePauseMs);
          continue;
        }
        size_t n = static_cast<size_t>(cr - p);
        if (n > kVersionLineMax) n = kVersionLineMax;
        memcpy(d.versionLine, p, n);
        d.versionLine[n] = '\0';
        const text::VersionLine line = text::ScanVersionLine(d.versionLine);
        // The version line needs a word and a version of at least 2 fields, otherwise it is
        // unreadable.
        if (!line.word || !FirmwareNumber(line.number, 2, &d.firmwareNumber)) {
          give(halv::kUnexpectedReply);
          HSDelay(kUnreadablePauseMs);
          continue;
        }
        char word[kVersionLineMax + 1] = {};
        for (size_t i = 0; i < line.wordLength; ++i) word[i] = text::Upper(line.word[i]);
        // Set before SetCapabilities, whose class-2 mask depends on it. A word matching no keyword
        // leaves class 0, "Unknown".
        d.newFirmware = 1;
        d.classCode = 0;
        for (const Keyword& k : kKeywords)
          if (strcmp(word, k.word) == 0) {
            d.classCode = k.classCode;
            break;
          }
        SetDeviceText(d.className, DeviceClassTable[d.classCode]);
        SetCapabilities(c);
        LogMessage(c->log, kLogProgress, tag, "VerCommand found \"%s\" ver %d (%d ms)",
                   QuoteForLog(d.versionLine).c_str(), d.firmwareNumber,
                   static_cast<int>(HSMilliseconds() - start));
        give(1);
        break;
      }
      // A reply starting with '+' after its CRs and at least 4 characters long means the loader is
      // active. A shorter one is retried without a verdict.
      if (strchr(reply, '+')) {
        const char* p = reply;
        while (*p == '\r') ++p;
        if (p[0] == '+' && strlen(p) >= 4) {
          give(halv::kLoaderActive);
          break;
        }
        continue;
      }
      if (strchr(reply, '$')) {
        // Two '$' replies with no other verdict between them end the loop with kLoaderWaiting. The
        // first only records it and waits 3 s.
        if (haveVerdict && verdict == halv::kLoaderWaiting) break;
        give(halv::kLoaderWaiting);
        HSDelay(kLoaderWaitingPauseMs);
        continue;
      }
      if (r == halv::kDeviceRejected) {
        // The first rejection is treated as unreadable and retried. Only a rejection after an
        // earlier verdict marks the device as old firmware.
        if (!haveVerdict) {
          give(halv::kUnexpectedReply);
          HSDelay(kUnreadablePauseMs);
          continue;
        }
        d.newFirmware = 0;
        d.classCode = kClassOldLogger;
        SetDeviceText(d.className, DeviceClassTable[kClassOldLogger]);
        LogMessage(c->log, kLogProgress, tag, "VerCommand found Rk7 with old firmware (%d ms)",
                   static_cast<int>(HSMilliseconds() - start));
        // The "show" result is ignored here: the verdict is 1 either way.
        if (skipShow != kSkipShow) ParseShowCommand(c, nullptr);
        SetCapabilities(c);
        give(1);
        break;
      }
      give(halv::kUnexpectedReply);
      LogMessage(c->log, kLogProgress, tag, "VerCommand couldn't decipher \"%s\" (%d ms)",
                 QuoteForLog(reply).c_str(), static_cast<int>(HSMilliseconds() - start));
      continue;
    }
    if (r == halv::kNoAnswer) {
      give(halv::kNoAnswer);
      break;
    }
    // Any other result becomes the verdict and the loop goes on.
    give(r);
  }
  // Passes that all ended without a verdict identified nothing.
  if (!haveVerdict) verdict = halv::kUnexpectedReply;

  // Clearing classCode and newFirmware makes IsOldLogger false, so the next call sends "get -ver"
  // again.
  if (verdict < 0) {
    LogMessage(c->log, kLogError, tag, "VerCommand failed with error %d (%d ms)", verdict,
               static_cast<int>(HSMilliseconds() - start));
    d.newFirmware = 0;
    d.classCode = 0;
    d.versionLine[0] = '\0';
    d.firmwareNumber = 0;
  }
  return verdict;
}

// Derives the capability mask and classConstant from classCode, newFirmware and firmwareNumber, so
// these must be set first. For class 3, firmware 114 gives 0x7737|0x80|0x40|0x8800|0x70000 =
// 0x7FFF7.
void SetCapabilities(TAV3N_Protocol* c) {
  DeviceInfo& d = c->deviceInfo;
  const int32_t f = d.firmwareNumber;
  uint32_t m = 0;
  int32_t constant = 0;
  switch (d.classCode) {
    case 2:
      m = d.newFirmware ? 0x371F : 0x331C;
      constant = 3384;
      break;
    case 3:
      m = 0x7737;
      if (f >= 105) m |= 0x80;
      if (f >= 108) m |= 0x40;
      if (f >= 112) m |= 0x8800;
      if (f >= 114) m |= 0x70000;
      if (f >= 118) m |= 0xC00000;
      if (f >= 119) m |= 0x200000;
      if (f >= 200) m |= 0x1000000;
      if (f >= 202) m |= 0x4000000;
      constant = 36864;
      break;
    case 4:
      m = 0x4503;
      if (f >= 109) m |= 0x20000;
      if (f >= 105) m |= 0x80;
      constant = 28672;
      break;
    case 6:
      m = 0x74BE;
      if (f >= 204) m |= 0x40000;
      constant = 3348;
      break;
    case 8:
      m = 0x3007;
      break;
    case 9:
      m = 0x10026;
      break;
    case 10:
      m = 0x1D3083;
      constant = 5000;
      break;
    case 11:
      m = 0x5E3FFF7;
      constant = 36864;
      break;
    case 12:
      m = 0x7C3F6F7;
      constant = 36864;
      break;
    // Classes 0, 1, 5, 7 and any other value land here. These, like 8 and 9, keep classConstant 0.
    default:
      m = 0x1005;
      break;
  }
  d.capabilities = m;
  d.classConstant = constant;
}

int HasRadio(TAV3N_Protocol* c) {
  const uint32_t t = c->deviceInfo.trait;
  // Bit 0x4000 clear: the trait has not been read and -1 is returned. The Radio row in
  // DeviceSettings treats only 0 as "no radio", so -1 still tries.
  if (!(t & 0x4000)) return -1;
  return (t & 0x1) ? 1 : 0;
}

int HasCellModem(TAV3N_Protocol* c) {
  const uint32_t t = c->deviceInfo.trait;
  if (!(t & 0x4000)) return -1;
  // A cellular modem is only reported for class 3, whatever the trait bit says on other classes.
  return (c->deviceInfo.classCode == 3 && (t & 0x8)) ? 1 : 0;
}

// Checks run in this order and the first failure is returned. The length limit of 8 matches the
// 9-byte name field.
int ValidateDeviceName(TAV3N_Protocol*, const char* name) {
  if (!name || name[0] == '\0') return halv::kNameMissing;
  if (strlen(name) > 8) return halv::kNameTooLong;
  for (const char* word : kReservedNames)
    if (strcmp(name, word) == 0) return halv::kNameReserved;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // Checked before the high-character test, so 0xFF reports a control character rather than a
    // high one.
    if (*p <= 0x20 || *p == 0x7F || *p == 0xFF) return halv::kNameControlChar;
    // *p is never 0 inside the loop, so strchr cannot match the set's terminating NUL.
    if (strchr("?\\\"/<>*|:;,", *p)) return halv::kNameForbiddenChar;
    if (*p >= 0x80) return halv::kNameHighChar;
  }
  return 1;
}
