/*
 * Builds and tears down the device connection, sets its link options and runs its single command
 * exchange. The constructor allocates the reply and receive buffers without throwing; a failed
 * allocation leaves status at out-of-memory. The destructor disconnects with logout when a
 * connection type is set, then closes the port and clears gReadBuffer before freeing both buffers.
 * SetLinkOptions validates the options and derives currentTries, which DeviceCommand uses as its
 * attempt limit. Each attempt purges, writes, waits and reads into the shared replyBuffer, then
 * classifies the reply.
 */
#include "comm/tav3n_protocol.h"

#include <cstring>
#include <new>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "comm/waits.h"

namespace {
// Upper bound for both cableTries and radioTries; SetLinkOptions refuses larger values with
// kOutOfRange.
constexpr uint32_t kMaxTries = 12;
constexpr uint32_t kMaxExtraTimeoutMs = 30000;
constexpr uint32_t kDefaultCableTries = 3;
constexpr uint32_t kDefaultRadioTries = 5;
// Pause after an attempt that read zero bytes, before the next attempt starts.
constexpr uint32_t kEmptyAttemptPauseMs = 50;
}  // namespace

const int32_t BaudTable[kBaudTableSize] = {0, 1200, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

int SetPortName(ConnectParams* params, const char* name) {
  if (!params || !name) return halv::kMissingArgument;
  size_t n = strlen(name);
  // The name and its NUL must fit, so for a 64-byte field a 63-character name is accepted and a
  // 64-character one is refused.
  if (n >= sizeof params->portName) return halv::kOutOfRange;
  memcpy(params->portName, name, n + 1);
  return 1;
}

TAV3N_Protocol::TAV3N_Protocol(HalvLog* logIn)
    : status(1),
      linkOptions{},
      deviceInfo{},
      params{},
      currentTries(kDefaultCableTries),  // exchanges made before any set-up still try
      resetCount(0),
      replyBuffer(nullptr),
      receiveBuffer(nullptr) {
  linkOptions.cableTries = kDefaultCableTries;
  linkOptions.radioTries = kDefaultRadioTries;
  log = logIn;
  params.connectionType = kConnectionNone;
  // A null buffer here is not fatal to construction; DeviceCommand later sees the null replyBuffer
  // and returns kOutOfMemory.
  replyBuffer = new (std::nothrow) char[kReplyBufferSize];
  if (replyBuffer)
    replyBuffer[0] = '\0';
  else
    status = halv::kOutOfMemory;
  receiveBuffer = new (std::nothrow) char[ReceiveBufferSize];
  if (receiveBuffer)
    memset(receiveBuffer, 0, ReceiveBufferSize);
  else
    status = halv::kOutOfMemory;
  // The destructor sets gReadBuffer back to null before deleting receiveBuffer.
  gReadBuffer = receiveBuffer;
  handle = 0;
  hostBaud = 0;
  portName[0] = '\0';
}

TAV3N_Protocol::~TAV3N_Protocol() {
  if (params.connectionType != kConnectionNone) {
    // Cleared so that this disconnect does not leave the port open.
    linkOptions.keepPortOpen = 0;
    DisconnectDevice(this, kWithLogout);
  }
  HSClose(this);  // a port opened directly on the record is not left open either
  gReadBuffer = nullptr;
  delete[] replyBuffer;
  delete[] receiveBuffer;
}

int SetLinkOptions(TAV3N_Protocol* c, LinkOptions* options, int set) {
  if (!c || !options) return halv::kMissingArgument;
  // Only 0 reads; any other value of set validates and installs.
  if (set == 0) {
    *options = c->linkOptions;
    return 1;
  }
  // The range checks run before zeros are replaced by defaults, and the defaults are written into
  // the caller's struct. They stay there even when a later check returns kOutOfRange.
  if (options->cableTries > kMaxTries || options->radioTries > kMaxTries) return halv::kOutOfRange;
  if (options->cableTries == 0) options->cableTries = kDefaultCableTries;
  if (options->radioTries == 0) options->radioTries = kDefaultRadioTries;
  if (options->echoMode < 0 || options->echoMode > 3) return halv::kOutOfRange;
  if (options->extraTimeoutMs > kMaxExtraTimeoutMs) return halv::kOutOfRange;
  c->linkOptions = *options;
  // Radio connections use radioTries; every other type, including none, uses cableTries.
  c->currentTries =
      c->params.connectionType == kConnectionRadio ? options->radioTries : options->cableTries;
  return 1;
}

bool ProgressCallback(uint32_t, uint32_t, int) { return true; }

void TerminalEcho(const char*) {}

int CopyDeviceInfoOut(const TAV3N_Protocol* c, DeviceInfo* info) {
  if (!c || !info) return halv::kMissingArgument;
  *info = c->deviceInfo;
  return 1;
}

int CopyDeviceInfoIn(TAV3N_Protocol* c, const DeviceInfo* info) {
  if (!c || !info) return halv::kMissingArgument;
  c->deviceInfo = *info;
  return 1;
}

int DeviceCommand(TAV3N_Protocol* c, const char* command, char terminator, uint32_t timeoutMs,
                  char* reply, uint32_t* replyLength, uint32_t* elapsedMs) {
  uint32_t unusedLength = 0, unusedElapsed = 0;
  if (!replyLength) replyLength = &unusedLength;
  if (!elapsedMs) elapsedMs = &unusedElapsed;
  const uint32_t start = HSMilliseconds();
  if (!c || !command || !c->replyBuffer) {
    *elapsedMs = 0;
    if (reply) reply[0] = '\0';
    *replyLength = 0;
    return c && command ? halv::kOutOfMemory : halv::kMissingArgument;
  }
  const char* tag = c->portName;
  char* text = c->replyBuffer;
  const uint32_t commandLength = static_cast<uint32_t>(strlen(command));
  int result = 1;
  uint32_t attempts = 0, emptyAttempts = 0, got = 0;

  // A currentTries of 0 makes no attempt, and the result becomes kNoAnswersAfterTries below.
  for (uint32_t attempt = 0; attempt < c->currentTries; ++attempt) {
    ++attempts;
    HSPurge(c, kPurgeDriver);
    text[0] = '\0';

    uint32_t written = 0;
    int r = HSWrite(c, command, commandLength, &written);
    if (c->linkOptions.echoMode & 2) TerminalEcho(command);
    if (r < 0) {
      LogMessage(c->log, kLogProgress, tag, "DeviceCommand got unexpected response (%d) from HCommWrite", r);
      result = r;
      break;
    }
    r = HSWait(c, timeoutMs + c->linkOptions.extraTimeoutMs, terminator);
    if (r < 0) {
      LogMessage(c->log, kLogProgress, tag, "DeviceCommand got unexpected response (%d) from HCommWait", r);
      result = r;
      break;
    }
    got = 0;
    r = HSRead(c, text, kReplyBufferSize - 1, &got);
    if (r < 0) {
      LogMessage(c->log, kLogProgress, tag, "DeviceCommand got unexpected response (%d) from HCommRead", r);
      result = r;
      break;
    }
    if (got == 0) {
      ++emptyAttempts;
      HSDelay(kEmptyAttemptPauseMs);
      result = halv::kNoAnswersAfterTries;
      continue;
    }
    text[got] = '\0';
    if (c->linkOptions.echoMode & 1) TerminalEcho(text);
    // A reply that contains the command text counts as an echo and stops retrying at once.
    if (strstr(text, command)) {
      LogMessage(c->log, kLogError, tag,
                 "DeviceCommand is hearing echoed commands -- device is broken? Relay active?");
      result = halv::kEchoes;
      break;
    }
    // A rejection is retried. If a later attempt is silent, the result becomes
    // kNoAnswersAfterTries instead.
    if (strstr(text, "ERROR") || strchr(text, '?') || strstr(text, "Unsupported")) {
      result = halv::kDeviceRejected;
      continue;
    }
    result = static_cast<int>(got);
    break;
  }
  *elapsedMs = HSMilliseconds() - start;
  // With three tries all silent, the result is kNoAnswer. With one rejection followed by two
  // silent attempts, it stays kNoAnswersAfterTries.
  if (attempts > 0 && emptyAttempts == attempts) result = halv::kNoAnswer;
  if (attempts == 0) result = halv::kNoAnswersAfterTries;  // no tries allowed: never success

  if (result < 0) {
    if (reply) reply[0] = '\0';
    *replyLength = 0;
    return result;
  }
  // The copy is cut to capacity minus one. For a capacity of 10 and a 25-byte reply, 9 bytes are
  // copied and the log reports 16 more.
  if (reply && *replyLength > 0) {
    uint32_t n = static_cast<uint32_t>(strlen(text));
    if (n > *replyLength - 1) n = *replyLength - 1;
    memcpy(reply, text, n);
    reply[n] = '\0';
    *replyLength = n;
    if (n < got) {
      // The command may carry a credential ("set -passwd ..."): quote it masked.
      LogMessage(c->log, kLogProgress, tag, "DeviceCommand got %d more bytes than expected (%s)",
                 static_cast<int>(got - n), RedactForLog(command).c_str());
    }
  }
  // A reply starting with "\r\r>" returns kEmptyAnswer, and the reply buffer keeps what was
  // copied.
  if (strncmp(text, "\r\r>", 3) == 0) {
    LogMessage(c->log, kLogProgress, tag, "DeviceCommand: device returned empty answer");
    return halv::kEmptyAnswer;
  }
  // The result is the number of bytes received, which can exceed the length copied into reply.
  return static_cast<int>(got);
}
