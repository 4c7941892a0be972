// What crosses the line between the host and the loader: framed commands with their checksum
// and acknowledgement, the boot line to the running firmware, and the raw wake and connect.
#include <cstdio>
#include <cstring>

#include "base/codes.h"
#include "build_settings.h"
#include "comm/halvlog.h"
#include "comm/waits.h"
#include "loader/bsl_host.h"
#include "loader/bsl_internal.h"

namespace {

constexpr const char* kTag = "HalvBSL";
constexpr uint32_t kAnswerWaitMs = 1000;
constexpr uint32_t kRawReply = 31;  // characters read for a raw exchange

bool Contains(const char* reply, uint32_t n, const char* what) {
  size_t w = strlen(what);
  if (w == 0 || w > n) return false;
  return memmem(reply, n, what, w) != nullptr;
}

// Sends the frame that is in the frame buffer once and classifies the reply.
int Exchange(HalvBSLHost* host, uint32_t frameLength, char awaited, char* reply,
             uint32_t* elapsedMs) {
  const uint32_t start = HSMilliseconds();
  HSPurge(host, kPurgeDriver);
  uint32_t written = 0, got = 0;
  int r = HSWrite(host, host->frameBuffer, frameLength, &written);
  if (r < 0 || written != frameLength) {
    // The serial link's calls by their established log names, which support tools match on.
    LogMessage(host->hostLog, kLogError, kTag,
               "BSLCommand got unexpected response (%d) from HCommWrite", r);
  } else {
    r = HSWait(host, kAnswerWaitMs, awaited);
    if (r < 0) {
      LogMessage(host->hostLog, kLogError, kTag,
                 "BSLCommand got unexpected response (%d) from HCommWait", r);
    } else {
      r = HSRead(host, reply, kBSLMaxReply, &got);
      if (r < 0)
        LogMessage(host->hostLog, kLogError, kTag,
                   "BSLCommand got unexpected response (%d) from HCommRead", r);
    }
  }
  if (got > kBSLMaxReply) got = kBSLMaxReply;
  reply[got] = '\0';
  if (elapsedMs) *elapsedMs = HSMilliseconds() - start;
  if ((got >= 1 && reply[0] == '+') || (got >= 2 && reply[1] == '+')) return static_cast<int>(got);
  if (got == 0) return halv::kNoAnswer;
  return halv::kNotSupported;
}

int WriteText(HalvBSLHost* host, const char* text) {
  uint32_t written = 0;
  uint32_t n = static_cast<uint32_t>(strlen(text));
  int r = HSWrite(host, text, n, &written);
  if (r >= 0 && written != n) r = halv::kNoAnswer;
  return r;
}

// One raw exchange: (with purge, HSPurge with 1 first) the text, the pause, then one read of at
// most 31 characters into the cleared 32-character reply. 0, or the failed write's or read's code.
constexpr bool kPurgeFirst = true;
constexpr bool kNoPurge = false;
int RawExchange(HalvBSLHost* host, bool purge, const char* text, uint32_t pauseMs, char reply[32],
                uint32_t* got) {
  if (purge) HSPurge(host, kPurgeDriver);
  memset(reply, 0, 32);
  *got = 0;
  int r = WriteText(host, text);
  if (r < 0) return r;
  HSDelay(pauseMs);
  r = HSRead(host, reply, kRawReply, got);
  if (*got > kRawReply) *got = kRawReply;
  return r < 0 ? r : 0;
}

// What a try makes of the loader's answer to the carriage return that wakes it.
enum class Woken { kGoOn, kNextTry, kEndTries };

// How one caller wakes a waiting loader and connects to it.
struct WakeRules {
  const char* name;  // of the operation, for its log lines
  bool purgeBeforeWake;
  uint32_t wakePauseMs;
  Woken (*judgeWake)(const char* reply, uint32_t got, int* result);
  uint32_t connectPauseMs;
  bool (*connected)(const char* reply, uint32_t got);
};

// The tries of the wake ('\r' -> '$') and connect ('P' -> '#') exchange. The result starts at
// -22, kept when no tries are allowed; *lastTry receives the number of the try that ended them.
int WakeAndConnect(HalvBSLHost* host, const WakeRules& rules, uint32_t* lastTry) {
  int result = halv::kNoAnswersAfterTries;
  char reply[32];
  uint32_t got = 0;
  for (uint32_t t = 1; t <= host->retries; ++t) {
    *lastTry = t;
    int r = RawExchange(host, rules.purgeBeforeWake, "\r", rules.wakePauseMs, reply, &got);
    if (r < 0) return r;
    const Woken w = rules.judgeWake(reply, got, &result);
    if (w == Woken::kNextTry) continue;
    if (w == Woken::kEndTries) break;
    if ((r = RawExchange(host, kPurgeFirst, "P", rules.connectPauseMs, reply, &got)) < 0) return r;
    if (rules.connected(reply, got)) return 1;
    result = halv::kLoaderUnreachable;
    HSDelay(kBSLRetryPauseMs);
  }
  return result;
}

// The closing log line of a wake and connect; a loader found active counts as ready.
int ReportWake(HalvBSLHost* host, const char* name, int result, uint32_t lastTry) {
  if (result > 0) {
    LogMessage(host->hostLog, kLogSummary, kTag, "%s successful (%d tries)", name,
               static_cast<int>(lastTry));
  } else if (result == halv::kLoaderActive) {
    LogMessage(host->hostLog, kLogSummary, kTag, "%s found the HalvBSL already active", name);
    result = 1;
  } else {
    LogMessage(host->hostLog, kLogError, kTag, "%s failed with error %d", name, result);
  }
  return result;
}

// BSLInvocation's second phase: the answer must begin with '$', or the next try follows at once;
// the connect answer must contain '#'.
const WakeRules kInvocationRules = {
    "BSLInvocation",
    kNoPurge,
    kBSLInvocationAnswerMs,
    [](const char* reply, uint32_t got, int* result) {
      if (got > 0 && reply[0] == '$') return Woken::kGoOn;
      *result = halv::kNoWorkingLoader;
      return Woken::kNextTry;
    },
    kBSLInvocationAnswerMs,
    [](const char* reply, uint32_t got) { return Contains(reply, got, "#"); }};

// BSLAttach: "?\r" says the loader is active already; the connect answer must begin with '#'.
const WakeRules kAttachRules = {
    "BSLAttach",
    kPurgeFirst,
    kBSLWakeAnswerMs,
    [](const char* reply, uint32_t got, int* result) {
      if (!Contains(reply, got, "?\r")) return Woken::kGoOn;
      *result = halv::kLoaderActive;
      return Woken::kEndTries;
    },
    kBSLAttachConnectMs,
    [](const char* reply, uint32_t got) { return got >= 1 && reply[0] == '#'; }};

}  // namespace

int BSLOpenPort(HalvBSLHost* host, const char* portName, int32_t baud, const char* caller) {
  int r = HSOpen(host, portName, baud);
  if (r < 0) {
    LogMessage(host->hostLog, kLogError, kTag, "%s received error while opening serial port (%d)",
               caller, r);
    return r;
  }
  host->connected = 1;
  return r;
}

int32_t BSLChecksum(const char* bytes, size_t count) {
  int32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += static_cast<signed char>(bytes[i]);
  return sum % 65535;
}

int BSLBuildFrame(char* buffer, size_t size, char letter, const char* payload, size_t length) {
  if (!buffer || (length > 0 && !payload)) return halv::kMissingArgument;
  if (length + 7 > size) return halv::kOutOfRange;
  // Only printable characters: a byte above 0x7F would make the signed sum negative and the
  // checksum longer than four digits.
  for (size_t i = 0; i < length; ++i)
    if (payload[i] < 0x20 || payload[i] > 0x7E) return halv::kOutOfRange;
  if (letter < 0x20 || letter > 0x7E) return halv::kOutOfRange;
  buffer[0] = letter;
  if (length > 0) memcpy(buffer + 1, payload, length);
  buffer[1 + length] = '.';
  char sum[8];
  snprintf(sum, sizeof sum, "%04X", static_cast<unsigned>(BSLChecksum(buffer, length + 2)));
  memcpy(buffer + 2 + length, sum, 4);
  buffer[6 + length] = '\r';
  return static_cast<int>(length + 7);
}

int BSLCommand(HalvBSLHost* host, char letter, const uint32_t* values, uint32_t count, char awaited,
               char* reply, uint32_t* elapsedMs, uint8_t fiveDigits) {
  if (!host) return halv::kMissingArgument;
  if (!host->connected) return halv::kNoAnswer;
  if (count > kBSLMaxValues || (fiveDigits && count > kBSLMaxFiveDigitValues))
    return halv::kOutOfRange;
  if (!reply || (count > 0 && !values)) return halv::kMissingArgument;
  if (!host->frameBuffer) return halv::kOutOfMemory;
  const uint32_t limit = fiveDigits ? 0xFFFFF : 0xFFFF;
  char payload[kBSLFrameBufferSize];
  size_t length = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // A value wider than its field would shift every later digit of the frame.
    if (values[i] > limit) return halv::kOutOfRange;
    snprintf(payload + length, sizeof payload - length, fiveDigits ? "%05X" : "%04X", values[i]);
    length += fiveDigits ? 5 : 4;
  }
  int n = BSLBuildFrame(host->frameBuffer, kBSLFrameBufferSize, letter, payload, length);
  if (n < 0) return n;
  return Exchange(host, static_cast<uint32_t>(n), awaited, reply, elapsedMs);
}

int BSLCommand(HalvBSLHost* host, char letter, const char* payload, uint32_t length, char awaited,
               char* reply, uint32_t* elapsedMs) {
  if (!host) return halv::kMissingArgument;
  if (!host->connected) return halv::kNoAnswer;
  if (length > kBSLMaxPayload) return halv::kOutOfRange;
  if (!reply || (!payload && letter != 'g')) return halv::kMissingArgument;
  if (!payload) length = 0;
  if (!host->frameBuffer) return halv::kOutOfMemory;
  int n = BSLBuildFrame(host->frameBuffer, kBSLFrameBufferSize, letter, payload, length);
  if (n < 0) return n;
  return Exchange(host, static_cast<uint32_t>(n), awaited, reply, elapsedMs);
}

int BSLInvocation(HalvBSLHost* host, int32_t loaderBaud) {
  char bootLine[32];
  snprintf(bootLine, sizeof bootLine, "boot %s\r", HALVBSL_BOOT_GUARD);
  char reply[32];
  uint32_t got = 0;
  int result = host->retries > 0 ? 1 : halv::kNoAnswersAfterTries;
  uint32_t lastTry = 0;
  bool endedEarly = false;
  int r = 0;

  // Phase 1: the boot line to the running firmware, at 9600 baud.
  for (uint32_t t = 1; t <= host->retries && !endedEarly; ++t) {
    lastTry = t;
    HSPurge(host, kPurgeDriver);
    if (loaderBaud != kBSLCommandBaud && (r = HSHostBaud(host, kBSLCommandBaud)) < 0)
      return ReportWake(host, "BSLInvocation", r, lastTry);
    // From here on the firmware may have started its loader, until it says it has not.
    host->firmwareKept = 0;
    if ((r = RawExchange(host, kNoPurge, bootLine, kBSLBootAnswerMs, reply, &got)) < 0)
      return ReportWake(host, "BSLInvocation", r, lastTry);
    if (Contains(reply, got, "ERROR")) {
      result = halv::kLoaderUnreachable;
      host->firmwareKept = 1;
      HSDelay(kBSLRetryPauseMs);
    } else if (Contains(reply, got, "HalvBSL MISSING")) {
      result = halv::kNoWorkingLoader;
      host->firmwareKept = 1;
      endedEarly = true;
    } else if (Contains(reply, got, "?")) {
      result = halv::kLoaderActive;
      endedEarly = true;
    } else if (got == 0) {
      result = halv::kNoWorkingLoader;
      HSDelay(kBSLRetryPauseMs);
    } else if (Contains(reply, got, "OK") || Contains(reply, got, "$")) {
      result = 1;
      endedEarly = true;
    } else {
      // Any other answer ends the boot lines with the result as it stands.
      endedEarly = true;
    }
  }

  // Phase 2: wake the loader and connect, at its own speed.
  if (endedEarly && result > 0) {
    if (loaderBaud != kBSLCommandBaud && (r = HSHostBaud(host, loaderBaud)) < 0)
      return ReportWake(host, "BSLInvocation", r, lastTry);
    result = WakeAndConnect(host, kInvocationRules, &lastTry);
  }
  return ReportWake(host, "BSLInvocation", result, lastTry);
}

int BSLAttach(HalvBSLHost* host) {
  uint32_t lastTry = 0;
  return ReportWake(host, "BSLAttach", WakeAndConnect(host, kAttachRules, &lastTry), lastTry);
}

int BSLCheck(HalvBSLHost* host, const char* portName, int32_t loaderBaud) {
  if (host->connected) {
    HSHostBaud(host, loaderBaud);
  } else {
    int r = BSLOpenPort(host, portName, loaderBaud, "BSLCheck");
    if (r < 0) return r;
  }
  HSDelay(kBSLPortSettleMs);
  char reply[32];
  uint32_t got = 0;
  int r = RawExchange(host, kPurgeFirst, "\r", kBSLWakeAnswerMs, reply, &got);
  if (r < 0) return r;
  if (Contains(reply, got, "?")) {
    LogMessage(host->hostLog, kLogSummary, kTag, "BSLCheck found the HalvBSL already active");
    return halv::kLoaderActive;
  }
  if (Contains(reply, got, "$")) {
    LogMessage(host->hostLog, kLogSummary, kTag,
               "BSLCheck found the HalvBSL waiting for a connection");
    return halv::kLoaderWaiting;
  }
  LogMessage(host->hostLog, kLogProgress, kTag, "BSLCheck didn't get a response from the HalvBSL");
  return halv::kNoAnswer;
}
