// The radio link: discovery and wake-up of a sleeping radio logger, the AT dialogue with the radio
// modem on the computer's side, and a logger's own radio parameters.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"

namespace {

constexpr const char* kQuery = "\rquery\r";
constexpr uint32_t kQueryTimeoutMs = 3000;
// The query reply buffer holds up to 180 bytes; only the name part is kept.
constexpr uint32_t kQueryReplySize = 180;
constexpr int kProgressQuery = 4;
constexpr int kProgressRunning = 1;
constexpr int kProgressDone = 2;
// The wake sequence is 909 carriage returns, one every wakeGapMs. At the 55 ms default it lasts
// 909 × 55 = 49995 ms, about 50 s, with progress reported on every 18th step.
constexpr uint32_t kWakeLength = 909;
constexpr uint32_t kWakeProgressEvery = 18;
constexpr uint32_t kModemTimeoutMs = 1500;
constexpr uint32_t kModemSaveTimeoutMs = 2000;
constexpr uint32_t kModemReplySize = 32;
// "+++" is tried twice before AT command mode counts as failed.
constexpr uint32_t kModemEnterAttempts = 2;
constexpr uint32_t kLoggerRadioTimeoutMs = 2000;
constexpr uint32_t kPassThroughPauseMs = 500;
constexpr uint8_t kClassOldLogger = 2;
// Upper bounds of the values a logger reports; a value read above them is asked for again.
constexpr int32_t kMaxChannel = 6;
constexpr int32_t kMaxSystemId = 65535;
// Longest version word kept; the version buffer needs one byte more.
constexpr size_t kRadioVersionMax = 8;

// Failure bits of one run, as the log lines report them.
constexpr int kFailChannel = 1;
constexpr int kFailSystemId = 2;
constexpr int kFailVersion = 4;
constexpr int kFailSave = 8;

// Pauses the radio code waits; RadioSetPausesForTest replaces them.
struct Pauses {
  uint32_t wakeGapMs = 55;
  uint32_t afterQueryMs = 2500;
};
Pauses gPauses;

int Ms(uint32_t start) { return static_cast<int>(HSMilliseconds() - start); }

// A null mask wants nothing.
bool Wanted(const uint32_t* mask, uint32_t item) { return mask && (*mask & item); }

// One value a run sets: its bit in the mask, the command's format, the log line for success and the
// failure bit.
struct SetItem {
  uint32_t bit;
  int32_t* value;
  const char* format;
  const char* log;
  int failBit;
};

// A hexadecimal number as "%x" reads it (white space skipped), within 32 bits.
bool ReadHex(const char* p, int32_t* out) {
  p = text::SkipSpace(p);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && text::IsHex(p[2])) p += 2;
  if (!text::IsHex(*p)) return false;
  uint64_t v = 0;
  for (; text::IsHex(*p); ++p) {
    v = v * 16 + static_cast<uint64_t>(text::HexValue(*p));
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// One word (white space skipped), at most max characters; false when there is none.
bool ReadWord(const char* p, char* out, size_t max) {
  p = text::SkipSpace(p);
  size_t n = 0;
  while (n < max && p[n] && !text::IsSpace(p[n])) ++n;
  memcpy(out, p, n);
  out[n] = '\0';
  return n > 0;
}

// True for "1A2f"; false for "1A2" and "1A2F0".
bool FourHexDigits(const char* s) {
  for (int i = 0; i < 4; ++i)
    if (!text::IsHex(s[i])) return false;
  return s[4] == '\0';
}

// Where a logger's radio value starts: past "OK" and one separator, or the start without a 'K'.
const char* RadioValue(const char* reply) {
  const char* k = strchr(reply, 'K');
  if (!k) return reply;
  const char* p = k + 1;
  if (*p) ++p;
  return p;
}

// Each call allows a full 32-byte reply, so reply must hold kModemReplySize bytes.
int ModemCommand(TAV3N_Protocol* c, const char* command, char terminator, uint32_t timeoutMs,
                 char* reply, uint32_t* elapsed) {
  uint32_t length = kModemReplySize;
  return DeviceCommand(c, command, terminator, timeoutMs, reply, &length, elapsed);
}

// Bit value 2 of echoMode turns the terminal echo on.
void Echo(TAV3N_Protocol* c, const char* text) {
  if (c->linkOptions.echoMode & 2) TerminalEcho(text);
}

}  // namespace

void RadioSetPausesForTest(uint32_t wakeGapMs, uint32_t afterQueryMs) {
  gPauses.wakeGapMs = wakeGapMs;
  gPauses.afterQueryMs = afterQueryMs;
}

// kQueryDiscover reads a reply up to its first carriage return and keeps at most 8 characters as a
// device name, so buffer needs 9 bytes. Any other positive mode is the buffer's size for a reply
// read up to the '>' prompt. Attempts number c->currentTries, each a single exchange.
int QueryCommand(TAV3N_Protocol* c, char* buffer, int mode) {
  if (!c || !buffer || mode == 0) return halv::kMissingArgument;
  if (mode < 0) return halv::kOutOfRange;
  const char* tag = c->portName;
  const uint32_t start = HSMilliseconds();
  const uint32_t kept = c->currentTries;
  c->currentTries = 1;  // one try per exchange: the attempts are counted here

  int last = halv::kNoAnswersAfterTries;  // no attempt allowed is no answer
  bool nameValid = false;
  // With currentTries 0 no attempt is made and kNoAnswersAfterTries is returned.
  for (uint32_t attempt = 1; attempt <= kept; ++attempt) {
    if (c->linkOptions.progress && !ProgressCallback(kept, attempt, kProgressQuery)) {
      last = halv::kCancelled;
      break;
    }
    if (mode == kQueryDiscover) {
      char reply[kQueryReplySize];
      uint32_t length = sizeof reply, elapsed = 0;
      last = DeviceCommand(c, kQuery, '\r', kQueryTimeoutMs, reply, &length, &elapsed);
      if (last > 0) {
        size_t n = 0;
        while (n < 8 && reply[n] && reply[n] != '\r') ++n;
        memcpy(buffer, reply, n);
        buffer[n] = '\0';
        // A reply whose name fails validation leads to another attempt; when every attempt gives
        // one, the buffer is cleared below.
        nameValid = ValidateDeviceName(c, buffer) == 1;
        if (nameValid) break;
        continue;
      }
    } else {
      uint32_t length = static_cast<uint32_t>(mode), elapsed = 0;
      last = DeviceCommand(c, kQuery, '>', kQueryTimeoutMs, buffer, &length, &elapsed);
      if (last > 0) break;
    }
    // An echo of the query ends the attempts at once.
    if (last == halv::kEchoes) break;
  }
  // Restored before every return, cancellation and echo included.
  c->currentTries = kept;

  if (last > 0 && mode == kQueryDiscover && !nameValid) {
    // Whatever answered gave no usable name; logging in with it would be a guess.
    buffer[0] = '\0';
    last = halv::kUnexpectedReply;
  }
  if (last > 0) {
    LogMessage(c->log, kLogProgress, tag, "QueryCommand heard from: %s (%d ms)",
               QuoteForLog(buffer).c_str(), Ms(start));
    // Every success waits afterQueryMs, 2500 ms by default, before returning.
    HSDelay(gPauses.afterQueryMs);
    return 1;
  }
  switch (last) {
    case halv::kCancelled:
      LogMessage(c->log, kLogProgress, tag, "QueryCommand canceled by user");
      return halv::kCancelled;
    case halv::kEchoes:
      LogMessage(c->log, kLogError, tag,
                 "QueryCommand is hearing \"query\" -- a relay must be active (%d ms)", Ms(start));
      return halv::kRelayRequired;
    // A last silent attempt is reported as kNoAnswersAfterTries.
    case halv::kNoAnswer:
      LogMessage(c->log, kLogProgress, tag,
                 "QueryCommand didn't get any answers after %d tries (%d ms)",
                 static_cast<int>(kept), Ms(start));
      return halv::kNoAnswersAfterTries;
    default:
      LogMessage(c->log, kLogError, tag, "QueryCommand failed with error %d (%d ms)", last,
                 Ms(start));
      return last;
  }
}

// Returns 1 unless the progress callback cancels.
int SendWake(TAV3N_Protocol* c) {
  if (!c) return halv::kMissingArgument;
  const char* tag = c->portName;
  if (c->linkOptions.echoMode & 2) TerminalEcho("\r<Sending Query Mode wake sequence...>\r");
  bool reporting = c->linkOptions.progress != 0;
  bool gaveUp = false;
  for (uint32_t i = 0; i < kWakeLength; ++i) {
    const uint32_t stepStart = HSMilliseconds();
    uint32_t written = 0;
    HSWrite(c, "\r", 1, &written);
    if (!reporting) {
      HSDelay(gPauses.wakeGapMs);
      continue;
    }
    // Steps 0, 18, …, 900 call the callback: 51 reports over the 909 steps.
    if (i % kWakeProgressEvery == 0 && !ProgressCallback(kWakeLength, i, kProgressRunning)) {
      LogMessage(c->log, kLogProgress, tag,
                 "SendWake canceled by user after sending %d of %d packets", static_cast<int>(i),
                 static_cast<int>(kWakeLength));
      return halv::kCancelled;
    }
    const uint32_t took = HSMilliseconds() - stepStart;
    // A step keeps the gap by waiting only the rest: a step that took 20 ms of 55 waits 35 ms. A
    // step at or over the gap stops reporting, and later steps wait the full gap.
    if (took >= gPauses.wakeGapMs) {
      reporting = false;  // too slow to report and keep the pace
      gaveUp = true;
    } else {
      HSDelay(gPauses.wakeGapMs - took);
    }
  }
  if (gaveUp)
    LogMessage(c->log, kLogProgress, tag,
               "SendWake executing too slow to send status (PIG status)!");
  LogMessage(c->log, kLogProgress, tag, "SendWake sent %d packets", static_cast<int>(kWakeLength));
  if (c->linkOptions.progress) ProgressCallback(kWakeLength, kWakeLength, kProgressDone);
  return 1;
}

// The mask names the wanted items on entry and the items done on return. After "+++" enters AT
// command mode, a program run sends each wanted value in hex and saves with ATWR. A read run
// parses hex replies to ATHP and ATDT and takes a word from ATVR. ATCN leaves command mode in both
// runs.
int Qx2Config(TAV3N_Protocol* c, int32_t* channel, int32_t* systemId, char* version, int mode,
              uint32_t* mask) {
  if (!c || !mask) return halv::kMissingArgument;
  const char* tag = c->portName;
  const uint32_t start = HSMilliseconds();
  char reply[kModemReplySize];
  uint32_t elapsed = 0;

  int entered = halv::kRadioModemFailed;
  for (uint32_t attempt = 0; attempt < kModemEnterAttempts; ++attempt) {
    // The escape goes without a carriage return.
    int r = ModemCommand(c, "+++", 'K', kModemTimeoutMs, reply, &elapsed);
    // A reply without "OK" fails with kRadioModemFailed; an exchange error keeps its own code.
    entered = r > 0 ? (strstr(reply, "OK") ? 1 : halv::kRadioModemFailed) : r;
    if (entered == 1) break;
  }
  if (entered != 1) {
    LogMessage(c->log, kLogError, tag, "Qx2Config failed to get into AT command mode: %d (%d ms)",
               entered, Ms(start));
    *mask = 0;
    return halv::kRadioModemFailed;
  }

  // result keeps the last exchange error, done the items that worked, and failed the kFail bits of
  // those that did not.
  int result = 1;
  uint32_t done = 0;
  int failed = 0;
  char command[24];
  if (mode == kRadioProgram) {
    const SetItem items[] = {
        {kRadioChannel, channel, "ATHP%X\r", "Qx2Config set rch to %d (%d ms)", kFailChannel},
        {kRadioSystemId, systemId, "ATDT%X\r", "Qx2Config set rsch to %d (%d ms)", kFailSystemId},
    };
    for (const SetItem& item : items) {
      if (!Wanted(mask, item.bit) || !item.value) continue;
      // Values go out in hex: channel 5 gives "ATHP5\r", system id 300 gives "ATDT12C\r".
      snprintf(command, sizeof command, item.format, static_cast<unsigned>(*item.value));
      int r = ModemCommand(c, command, 'K', kModemTimeoutMs, reply, &elapsed);
      if (r > 0 && strstr(reply, "OK")) {
        LogMessage(c->log, kLogProgress, tag, item.log, *item.value, static_cast<int>(elapsed));
        done |= item.bit;
      } else {
        failed |= item.failBit;
        if (r <= 0) result = r;
      }
    }
    // ATWR is sent even when no item was wanted or every item failed.
    int r = ModemCommand(c, "ATWR\r", 'K', kModemSaveTimeoutMs, reply, &elapsed);
    if (r > 0 && strstr(reply, "OK")) {
      // A saved configuration does not undo a failure before it.
      LogMessage(c->log, kLogProgress, tag, "Qx2Config saved configuration (%d ms)",
                 static_cast<int>(elapsed));
    } else {
      // A failed save adds kFailSave but leaves done as it was.
      failed |= kFailSave;
      if (r <= 0) result = r;
    }
  } else {
    struct Item {
      uint32_t bit;
      int32_t* value;
      const char* command;
      const char* found;
      const char* missing;
      int failBit;
    };
    const Item items[] = {
        {kRadioChannel, channel, "ATHP\r", "Qx2Config found rch %d (%d ms)",
         "Qx2Config could not find rch (%d ms)", kFailChannel},
        {kRadioSystemId, systemId, "ATDT\r", "Qx2Config found rsch %d (%d ms)",
         "Qx2Config could not find rsch (%d ms)", kFailSystemId},
    };
    for (const Item& item : items) {
      if (!Wanted(mask, item.bit) || !item.value) continue;
      // Read values are taken as sent, without the range check the logger path applies.
      int r = ModemCommand(c, item.command, '\r', kModemTimeoutMs, reply, &elapsed);
      if (r <= 0) {
        failed |= item.failBit;
        continue;
      }
      int32_t v = 0;
      if (ReadHex(reply, &v)) {
        *item.value = v;
        done |= item.bit;
        LogMessage(c->log, kLogProgress, tag, item.found, v, static_cast<int>(elapsed));
      } else {
        // A reply that is not hex fails only this item; the others are still asked.
        LogMessage(c->log, kLogProgress, tag, item.missing, static_cast<int>(elapsed));
        failed |= item.failBit;
      }
    }
    if (Wanted(mask, kRadioVersion) && version) {
      int r = ModemCommand(c, "ATVR\r", '\r', kModemTimeoutMs, reply, &elapsed);
      if (r <= 0) {
        failed |= kFailVersion;
      } else if (ReadWord(reply, version, kRadioVersionMax)) {
        LogMessage(c->log, kLogProgress, tag, "Qx2Config found rver %s (%d ms)",
                   RedactForLog(version).c_str(), static_cast<int>(elapsed));
        done |= kRadioVersion;
      } else {
        LogMessage(c->log, kLogProgress, tag, "Qx2Config could not find rver (%d ms)",
                   static_cast<int>(elapsed));
        failed |= kFailVersion;
      }
    }
  }

  // Back to data mode, always.
  int left = ModemCommand(c, "ATCN\r", 'K', kModemTimeoutMs, reply, &elapsed);
  // An answer without "OK" is taken as kNotSupported.
  if (left > 0 && !strstr(reply, "OK")) left = halv::kNotSupported;
  if (left <= 0) {
    LogMessage(c->log, kLogError, tag, "Qx2Config failed to get out of AT command mode: %d (%d ms)",
               left, Ms(start));
    // A modem still in command mode has not taken or told anything for sure.
    *mask = 0;
    return left;
  }

  // Channel done and system id failing gives kPartialSuccess. Every wanted item failing on replies
  // without "OK" turns a result of 1 into kUnexpectedReply, while an exchange error keeps its
  // code.
  if (result < 0 || failed != 0) {
    if (done != 0)
      result = halv::kPartialSuccess;
    else if (result > 0)
      result = halv::kUnexpectedReply;  // every item wanted failed: never a success
    LogMessage(c->log, kLogError, tag, "Qx2Config failed with error %d and %d (%d ms)", result,
               failed, Ms(start));
  }
  *mask = done;
  HSDelay(100);
  return result;
}

namespace {

// A logger with new firmware over the cable: "get"/"set -rch", "-rsch", "-rver".
int LoggerRadio(TAV3N_Protocol* c, int32_t* channel, int32_t* systemId, char* version, int mode,
                uint32_t* mask) {
  // Each wanted item is asked up to currentTries times; a success clears its failure bit, and "No
  // Radio" in a reply ends the item with kNoRadio.
  const char* tag = c->portName;
  const uint32_t start = HSMilliseconds();
  const uint32_t tries = c->currentTries;
  int result = 1;
  uint32_t done = 0;
  int failed = 0;
  char reply[kModemReplySize];
  uint32_t elapsed = 0;
  char command[24];
  // Each call allows the full reply buffer and waits for the '>' prompt up to 2000 ms.
  auto ask = [&](const char* text) {
    uint32_t length = sizeof reply;
    return DeviceCommand(c, text, '>', kLoggerRadioTimeoutMs, reply, &length, &elapsed);
  };

  if (mode == kRadioProgram) {
    // Old-class loggers acknowledge a setting with two "OK"s separated by two carriage returns.
    const char* ack = c->deviceInfo.classCode == kClassOldLogger ? "OK\r\rOK" : "OK";
    const SetItem items[] = {
        {kRadioChannel, channel, "set -rch %X\r", "MSRadioCommand set rch to %d (%d ms)",
         kFailChannel},
        {kRadioSystemId, systemId, "set -rsch %X\r", "MSRadioCommand set rsch to %d (%d ms)",
         kFailSystemId},
    };
    for (const SetItem& item : items) {
      if (!Wanted(mask, item.bit) || !item.value) continue;
      snprintf(command, sizeof command, item.format, static_cast<unsigned>(*item.value));
      for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        int r = ask(command);
        if (r > 0 && strstr(reply, "No Radio")) {
          result = halv::kNoRadio;
          failed |= item.failBit;
          break;
        }
        if (r > 0 && strstr(reply, ack)) {
          LogMessage(c->log, kLogProgress, tag, item.log, *item.value, static_cast<int>(elapsed));
          done |= item.bit;
          failed &= ~item.failBit;
          break;
        }
        failed |= item.failBit;
        if (r <= 0) result = r;
      }
    }
  } else {
    if (Wanted(mask, kRadioVersion) && version) {
      for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        int r = ask("get -rver\r");
        if (r > 0) {
          if (strstr(reply, "No Radio")) {
            result = halv::kNoRadio;
            failed |= kFailVersion;
            break;
          }
          // A missing word, or one not of four hex digits, is asked again.
          if (!ReadWord(RadioValue(reply), version, kRadioVersionMax)) {
            failed |= kFailVersion;
            continue;
          }
          if (strncmp(version, "00", 2) == 0) {  // a module that is not there
            result = halv::kNoRadio;
            failed |= kFailVersion;
            version[0] = '\0';
            break;
          }
          // "OK\r0A1F\r>" gives "0A1F" and succeeds.
          if (FourHexDigits(version)) {
            LogMessage(c->log, kLogProgress, tag, "MSRadioCommand found rver %s (%d ms)", version,
                       static_cast<int>(elapsed));
            done |= kRadioVersion;
            failed &= ~kFailVersion;
            break;
          }
          continue;
        }
        // An empty answer leaves result 0, which with nothing done ends as the "couldn't find a
        // radio" case.
        if (r == halv::kEmptyAnswer) {
          result = 0;  // the radio stays silent
          continue;
        }
        failed |= kFailVersion;
        result = r;
      }
      // Logged once after the attempts, timed from the start of the whole call.
      if (failed & kFailVersion)
        LogMessage(c->log, kLogProgress, tag, "MSRadioCommand could not find rver (%d ms)",
                   Ms(start));
    }
    struct Item {
      uint32_t bit;
      int32_t* value;
      const char* command;
      int32_t max;
      const char* found;
      const char* missing;
      int failBit;
    };
    const Item items[] = {
        {kRadioChannel, channel, "get -rch\r", kMaxChannel, "MSRadioCommand found rch %d (%d ms)",
         "MSRadioCommand could not find rch (%d ms)", kFailChannel},
        {kRadioSystemId, systemId, "get -rsch\r", kMaxSystemId,
         "MSRadioCommand found rsch %d (%d ms)", "MSRadioCommand could not find rsch (%d ms)",
         kFailSystemId},
    };
    for (const Item& item : items) {
      // Once "No Radio" was seen, channel and system id are not asked.
      if (!Wanted(mask, item.bit) || !item.value || result == halv::kNoRadio) continue;
      for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        int r = ask(item.command);
        if (r > 0) {
          if (strstr(reply, "No Radio")) {
            result = halv::kNoRadio;
            failed |= item.failBit;
            break;
          }
          int32_t v = 0;
          if (!ReadHex(RadioValue(reply), &v)) {
            failed |= item.failBit;
            continue;
          }
          // Accepted ranges are 0–6 for the channel and 0–65535 for the system id; an out-of-range
          // value is asked again.
          if (v >= 0 && v <= item.max) {
            *item.value = v;
            LogMessage(c->log, kLogProgress, tag, item.found, v, static_cast<int>(elapsed));
            done |= item.bit;
            failed &= ~item.failBit;
            break;
          }
          continue;
        }
        failed |= item.failBit;
        result = r == halv::kEmptyAnswer ? 0 : r;
      }
      if (failed & item.failBit) LogMessage(c->log, kLogProgress, tag, item.missing, Ms(start));
    }
  }

  // A silent or missing radio with nothing done is logged at progress level only and returns 0 or
  // kNoRadio.
  if ((result == 0 || result == halv::kNoRadio) && done == 0) {
    LogMessage(c->log, kLogProgress, tag, "MSRadioCommand couldn't find a radio (%d ms)",
               Ms(start));
  } else if (result < 0 || failed != 0) {
    if (done != 0)
      result = halv::kPartialSuccess;
    else if (result > 0)
      result = halv::kUnexpectedReply;  // every item wanted failed: never a success
    LogMessage(c->log, kLogError, tag, "MSRadioCommand failed with error %d setting %d (%d ms)",
               result, failed, Ms(start));
  }
  *mask = done;
  return result;
}

}  // namespace

// Dispatches by link. Without the radio capability it returns kNotSupported. Over a radio
// connection it only reads, from the connection parameters or from the computer-side modem. With
// old firmware it serves only the old logger class, through its "term" pass-through. With newer
// firmware it uses the logger's own get/set commands. A null or zero mask is a missing argument.
int MSRadioCommand(TAV3N_Protocol* c, int32_t* channel, int32_t* systemId, char* version, int mode,
                   uint32_t* mask) {
  if (!c || !mask || *mask == 0) return halv::kMissingArgument;
  const char* tag = c->portName;
  const DeviceInfo& d = c->deviceInfo;
  if (!(d.capabilities & cap::kRadio)) {
    *mask = 0;
    return halv::kNotSupported;
  }

  if (c->params.connectionType == kConnectionRadio) {
    if (mode == kRadioProgram) {
      *mask = 0;
      LogMessage(c->log, kLogProgress, tag,
                 "MSRadioCommand can't set radio parameters while connected over the radio");
      return halv::kSettingRefused;
    }
    // The version cannot be read over the radio, so it comes back empty.
    if (version) version[0] = '\0';
    if (c->params.programRadio) {
      // The radio was programmed with these on connecting.
      if (channel) *channel = c->params.radioChannel;
      if (systemId) *systemId = c->params.radioSystemId;
      *mask = kRadioChannel | kRadioSystemId;
      LogMessage(c->log, kLogProgress, tag,
                 "MSRadioCommand knows the RCH is %d and RSCH is %d (can't get RVER)",
                 c->params.radioChannel, c->params.radioSystemId);
      return 1;
    }
    *mask = kRadioChannel | kRadioSystemId;
    int r = Qx2Config(c, channel, systemId, version, kRadioRead, mask);
    if (version) version[0] = '\0';
    LogMessage(
        c->log, kLogProgress, tag,
        "MSRadioCommand asked the Qx2 and found the RCH is %d and RSCH is %d (can't get RVER)",
        channel ? *channel : 0, systemId ? *systemId : 0);
    return r;
  }

  if (!d.newFirmware) {
    // Other old-firmware classes are reported as no answer without any exchange.
    if (d.classCode != kClassOldLogger) return halv::kNoAnswer;
    // The logger passes the AT dialogue through to its radio module between two "term".
    uint32_t written = 0;
    HSWrite(c, "term\r", 5, &written);
    Echo(c, "term\r");
    // A 500 ms pause on each side of the modem dialogue.
    HSDelay(kPassThroughPauseMs);
    int r = Qx2Config(c, channel, systemId, version, mode, mask);
    HSDelay(kPassThroughPauseMs);
    char reply[kModemReplySize];
    uint32_t length = sizeof reply;
    // The second "term" returns to the logger; its reply does not change the result.
    DeviceCommand(c, "term\r", '>', kModemTimeoutMs, reply, &length, nullptr);
    return r;
  }
  return LoggerRadio(c, channel, systemId, version, mode, mask);
}
