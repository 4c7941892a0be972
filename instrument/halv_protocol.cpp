/*
 * Drives an instrument's serial command line during a firmware update. Each Halv_protocol owns its
 * link object and an SDI-12 helper built on that link. HPConnect opens the port, reads the
 * identity and stores the instrument record, which HPDisconnect and HPSetTime consult, along with
 * the connected type that HPEraseData and HPSetTime branch on; these calls need a successful
 * HPConnect first. Commands go through hp::Exchange, which sends a line and collects the reply up
 * to the '>' prompt. The value getters and HPCommandOK retry up to three times.
 */
#include "instrument/halv_protocol.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/codes.h"
#include "base/text_scan.h"
#include "build_settings.h"
#include "comm/halv_sdi12.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"
#include "instrument/hp_internal.h"
#include "platform/clock.h"

namespace {

constexpr const char* kTag = kHalvProtocolTag;
constexpr char kPrompt = '>';
// Seconds from the Unix epoch to the start of 2000 UTC, subtracted to give the count sent with
// "set -sec".
constexpr long long kUnix2000 = 946684800;

constexpr uint32_t kShortReply = 32;
constexpr uint32_t kValueReply = 512;
constexpr uint32_t kCommandOKReply = 128;
constexpr uint32_t kCommandBuffer = 512;
constexpr int kValueTries = 3;
constexpr int kLoginTries = 3;
constexpr int kCommandOKTries = 3;

// Login pacing: one pause before the first try, then one after each typed character.
constexpr uint32_t kLoginFirstPauseMs = 300;
constexpr uint32_t kLoginCharPauseMs = 10;
constexpr uint32_t kLoginTimeoutMs = 6000;
// How long the prompt to the login's empty line may lag behind the login's answer: a few
// characters at 9600 baud plus a USB adapter's latency timer. The wait reads in slices of 100 ms,
// so an instrument that gives no such prompt costs one slice.
constexpr uint32_t kEmptyLinePromptMs = 50;
constexpr uint32_t kLogoutTimeoutMs = 2000;
constexpr uint32_t kDisconnectPauseMs = 100;
constexpr uint32_t kPostTimeoutMs = 7000;
constexpr uint32_t kEraseTimeoutMs = 17000;
constexpr uint32_t kBatteryTimeoutMs = 2000;
constexpr uint32_t kSetSecondsTimeoutMs = 20000;
constexpr uint32_t kCommandOKTimeoutMs = 7000;
constexpr uint32_t kCommandOKPauseMs = 1000;

time_t RealNow() { return time(nullptr); }
// The clock HPSetTime reads; HPSetTimeClockForTest replaces it.
time_t (*gNow)() = RealNow;

template <size_t N>
bool OneOf(int8_t t, const int8_t (&types)[N]) {
  for (int8_t x : types)
    if (x == t) return true;
  return false;
}

// Types whose data is erased through the link's EraseData rather than by a typed confirmation.
constexpr int8_t kLoggerTypes[] = {2, 3, 4, 18, 19};
// Instruments that erase their data when "yes" confirms it.
constexpr int8_t kYesEraseTypes[] = {7, 8, 9, 11, 14, 15, 16, 22, 23};
// Instruments whose clock is set with "set -sec"; the other clock types go through DeviceTime.
constexpr int8_t kSecondsClockTypes[] = {8, 11, 15, 16, 21, 22, 23};

size_t CountOf(const char* text, char c) {
  size_t n = 0;
  for (; *text; ++text) n += *text == c;
  return n;
}

// The access code stands in the reply as a line of its own, not inside an echo of the login line.
bool HoldsBareCode(const char* reply, const char* code) {
  // An empty code matches nothing, so it can never count as a successful login.
  const size_t n = strlen(code);
  if (n == 0) return false;
  // Every occurrence is tried, so an echoed "login *X" does not hide a later bare line; for
  // example, with code X and reply "login *X\r\nX\r\n>", the first X follows '*' and fails, while
  // the second follows '\n' and ends at '\r', giving true.
  for (const char* at = strstr(reply, code); at; at = strstr(at + 1, code)) {
    const bool startOk = at == reply || at[-1] == '\r' || at[-1] == '\n';
    const char end = at[n];
    const bool endOk = end == '\0' || end == '\r' || end == '\n' || end == kPrompt;
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

namespace hp {

std::string Quote(const char* text) { return QuoteForLog(text, QuoteCr::kEscape); }

bool CommandTextOk(const char* text) { return text && !text::HasControl(text); }

int Exchange(Halv_protocol* p, const char* command, uint32_t timeoutMs, char* reply,
             uint32_t capacity, uint32_t* elapsedMs) {
  // DeviceCommand receives the capacity through length.
  uint32_t length = capacity;
  // Emptied first, so the buffer never holds text left from an earlier use.
  reply[0] = '\0';
  return DeviceCommand(p->connection, command, kPrompt, timeoutMs, reply, &length, elapsedMs);
}

}  // namespace hp

Halv_protocol::Halv_protocol(HalvLog* l)
    : connection(new TAV3N_Protocol(l)),
      sdi12(new HalvSDI12(l, connection)),
      deviceInfo{},
      instSettings{},
      connectedType(0),
      instrumentInfo{},
      settingsHeld(0),
      userRecords{},
      eqnRecords{},
      log(l),
      savedMask(0) {
  // The link counts as unconnected until ConnectDevice is given cable parameters.
  connection->params.connectionType = kConnectionNone;
}

// Releases both record lists and both owned objects.
Halv_protocol::~Halv_protocol() {
  FreeRecords(&userRecords);
  FreeRecords(&eqnRecords);
  delete connection;
  delete sdi12;
}

int HPConnect(Halv_protocol* p, const char* port, uint8_t baudIndex, int serialTries,
              InstrumentInfo* info) {
  if (!p || !port || port[0] == '\0' || !info) return halv::kMissingArgument;
  LinkOptions options{};
  // A negative try count becomes UINT32_MAX, the largest count the option holds.
  options.cableTries = serialTries < 0 ? UINT32_MAX : static_cast<uint32_t>(serialTries);
  ConnectParams params{};
  // A cut name would open another port.
  if (SetPortName(&params, port) < 0) {
    LogMessage(p->log, kLogError, kTag, "HPConnect refused the port name \"%s\": it is too long",
               hp::Quote(port).c_str());
    return halv::kOutOfRange;
  }
  params.connectionType = kConnectionCable;
  params.baudIndex = static_cast<int8_t>(baudIndex);
  DeviceInfo local{};

  int r = SetLinkOptions(p->connection, &options, kSet);
  if (r < 0) {
    LogMessage(p->log, kLogError, kTag,
               "HPConnect received error %d trying to configure TAV3N_Prototcol", r);
    return r;
  }

  r = ConnectDevice(p->connection, &params);
  if (r > 0) {
    // An empty mask reads no setting: the identity comes back, asked for only when not known.
    uint32_t mask = 0;
    r = DeviceSettings(p->connection, &local, &mask, kGet);
  }
  // ParseIdentity returns 1 only for a recognised type, so from here on r stays positive only when
  // the identity named a type.
  if (r > 0) r = ParseIdentity(local.versionLine, info);

  // A recognised type whose support rules refuse this firmware version.
  if (r > 0 && !info->supported) {
    LogMessage(p->log, kLogError, kTag, "HPConnect this firmware version is not supported");
    return halv::kUnsupportedDevice;
  }
  if (r == halv::kNoConnection) {
    LogMessage(p->log, kLogSummary, kTag, "HPConnect couldn't connect.");
    return r;
  }
  if (r == halv::kLoaderActive || r == halv::kLoaderWaiting) {
    LogMessage(p->log, kLogSummary, kTag, "HPConnect found the HalvBSL listening (%d)", r);
    return r;
  }
  // An unreadable identity, an unrecognised type or an echoing line all end as an unsupported
  // device.
  if (r == halv::kUnexpectedReply || r == halv::kEchoes) {
    LogMessage(p->log, kLogError, kTag, "HPConnect this device must not be supported");
    return halv::kUnsupportedDevice;
  }
  // A zero result is never treated as success and is reported as an unexpected reply.
  if (r < 0 || r == 0) {
    if (r == 0) r = halv::kUnexpectedReply;
    LogMessage(p->log, kLogError, kTag, "HPConnect received error %d trying to connect to device",
               r);
    return r;
  }
  // The device details and the record are stored in p only on success, so a failed connect leaves
  // the previous record in place.
  p->deviceInfo.newFirmware = 1;
  p->deviceInfo.classCode = local.classCode;
  p->deviceInfo.firmwareNumber = local.firmwareNumber;
  SetDeviceText(p->deviceInfo.versionLine, local.versionLine);
  p->connectedType = info->type;
  p->instrumentInfo = *info;
  LogMessage(p->log, kLogSummary, kTag, "HPConnect successfully connected to device");
  return r;
}

int HPLogin(Halv_protocol* p) {
  if (!p) return halv::kMissingArgument;
  char line[32];
  // snprintf cuts the line at 31 characters if the configured code is too long.
  snprintf(line, sizeof line, "login *%s", HALVBSL_ACCESS_CODE);
  const size_t lineLength = strlen(line);
  HSDelay(kLoginFirstPauseMs);
  int result = halv::kLoginRefused;
  bool loggedIn = false;
  uint32_t elapsed = 0;
  char reply[kShortReply] = {};
  for (int attempt = 0; attempt < kLoginTries && !loggedIn; ++attempt) {
    HSPurge(p->connection, kPurgeDriver);
    // Sent one character per write with a 10 ms pause after each; this pause is below
    // kPumpingDelayMs, so it is a plain sleep that processes nothing.
    for (size_t i = 0; i < lineLength; ++i) {
      uint32_t written = 0;
      HSWrite(p->connection, &line[i], 1, &written);
      HSDelay(kLoginCharPauseMs);
    }
    HSDelay(kLoginCharPauseMs);
    result = hp::Exchange(p, "\r\n\r", kLoginTimeoutMs, reply, sizeof reply, &elapsed);
    // Success needs a positive exchange and either "OK" in the reply or the code standing on a
    // line of its own; otherwise the whole line is typed again, up to three times.
    loggedIn = result > 0 && (strstr(reply, "OK") || HoldsBareCode(reply, HALVBSL_ACCESS_CODE));
  }
  // The "\r\n\r" that ends the typed line also sends an empty line, and the instrument answers
  // that with a prompt of its own just after the login's answer: left on the line, it would be
  // taken for the answer to the next command. An instrument that does not answer it costs the
  // short wait.
  if (CountOf(reply, kPrompt) < 2 && HSWait(p->connection, kEmptyLinePromptMs, kPrompt) > 0) {
    char rest[kShortReply];
    uint32_t got = 0;
    // Reads and discards whatever is waiting, including that extra prompt.
    HSRead(p->connection, rest, sizeof rest - 1, &got);
  }
  // Purged again so nothing left from the login reaches the next command.
  HSPurge(p->connection, kPurgeDriver);
  // An answer without "OK" or the code is a refusal, on the last try as on the others.
  if (!loggedIn) {
    LogMessage(p->log, kLogError, kTag, "HPConnect couldn't log into the device (%d ms)",
               static_cast<int>(elapsed));
    return halv::kLoginRefused;
  }
  LogMessage(p->log, kLogError, kTag, "HPConnect successfully logged into the device (%d ms)",
             static_cast<int>(elapsed));
  return 1;
}

int HPDisconnect(Halv_protocol* p, uint8_t sendLogout) {
  if (!p) return halv::kMissingArgument;
  // Logout is sent only to types that log in, and its reply is not checked; the link is
  // disconnected either way.
  if (p->instrumentInfo.needsLogin && sendLogout) {
    char reply[kShortReply];
    uint32_t elapsed = 0;
    hp::Exchange(p, "logout\r", kLogoutTimeoutMs, reply, sizeof reply, &elapsed);
  }
  int r = DisconnectDevice(p->connection, kWithLogout);
  HSDelay(kDisconnectPauseMs);
  return r;
}

int HPCheckFirmware(Halv_protocol* p, uint8_t postInit) {
  if (!p) return halv::kMissingArgument;
  char reply[kShortReply];
  uint32_t elapsed = 0;
  // The caller picks "post -init" through postInit; both forms share the same reply checks.
  int r = hp::Exchange(p, postInit ? "post -init\r" : "post\r", kPostTimeoutMs, reply, sizeof reply,
                       &elapsed);
  // A zero result is passed back unchanged here.
  if (r <= 0) {
    LogMessage(p->log, kLogError, kTag,
               "HPCheckFirmware can't determine firmware code status (error %d)", r);
    return r;
  }
  if (strstr(reply, "Code Good!")) {
    LogMessage(p->log, kLogSummary, kTag, "HPCheckFirmware: Device reports good firmware code!");
    return 1;
  }
  if (strstr(reply, "Code Corrupt!")) {
    LogMessage(p->log, kLogError, kTag, "HPCheckFirmware: Device reports corrupt firmware code!");
    // Corrupt code is reported as kNotSupported, and any other text as an unexpected reply.
    return halv::kNotSupported;
  }
  LogMessage(p->log, kLogError, kTag, "HPCheckFirmware can't determine firmware code status");
  return halv::kUnexpectedReply;
}

int HPEraseData(Halv_protocol* p) {
  if (!p) return halv::kMissingArgument;
  // Logger types erase through the link; the other erasing types confirm with "yes", and any
  // remaining type is refused.
  if (OneOf(p->connectedType, kLoggerTypes)) return EraseData(p->connection);
  if (!OneOf(p->connectedType, kYesEraseTypes)) return halv::kNotForThisType;
  char reply[kShortReply];
  uint32_t elapsed = 0;
  int r = hp::Exchange(p, "yes\r", kEraseTimeoutMs, reply, sizeof reply, &elapsed);
  // "OK" is checked before "DataFlash FAIL", so a reply holding both counts as success.
  if (r > 0) {
    if (strstr(reply, "OK"))
      r = 1;
    else if (strstr(reply, "DataFlash FAIL"))
      r = halv::kDataMemoryBroken;
    else
      r = halv::kUnexpectedReply;
  }
  const int ms = static_cast<int>(elapsed);
  if (r > 0)
    LogMessage(p->log, kLogSummary, kTag, "HPEraseData erased device data (%d ms)", ms);
  else if (r == halv::kDataMemoryBroken)
    LogMessage(p->log, kLogError, kTag, "HPEraseData failed due to a broken DataFlash (%d ms)", ms);
  else
    LogMessage(p->log, kLogError, kTag, "HPEraseData failed with error %d (%d ms)", r, ms);
  return r;
}

int HPCheckBattery(Halv_protocol* p, int* percent) {
  if (!p || !percent) return halv::kMissingArgument;
  char reply[kShortReply];
  uint32_t elapsed = 0;
  int r = hp::Exchange(p, "get -batt\r", kBatteryTimeoutMs, reply, sizeof reply, &elapsed);
  // percent becomes -1 only when the exchange fails; an unparsable reply leaves it unchanged.
  if (r <= 0) {
    *percent = -1;
    return r == 0 ? halv::kUnexpectedReply : r;
  }
  int value = 0;
  // Any int is accepted; no percentage range is checked.
  if (text::ReadInt(reply, INT_MIN, INT_MAX, &value)) {
    *percent = value;
    LogMessage(p->log, kLogSummary, kTag, "HPCheckBattery: %d%% battery (%d ms)", value,
               static_cast<int>(elapsed));
    return 1;
  }
  LogMessage(p->log, kLogError, kTag, "HPCheckBattery failed to parse battery power (%d ms)",
             static_cast<int>(elapsed));
  return halv::kUnexpectedReply;
}

namespace {

// The command as a line to send. A control character would end the line early and start another
// command; a command that does not fit is refused, not cut.
bool CommandLine(Halv_protocol* p, const char* caller, const char* command,
                 char (&line)[kCommandBuffer]) {
  // snprintf returns the full length, so a cut line is caught; for example, a 511-character
  // command with its CR needs 512 characters plus a terminator, returns 512 and is refused, while
  // 510 characters return 511 and pass.
  if (hp::CommandTextOk(command) &&
      snprintf(line, sizeof line, "%s\r", command) < static_cast<int>(sizeof line))
    return true;
  LogMessage(p->log, kLogError, kTag, "%s refused the command \"%s\"", caller,
             hp::Quote(command).c_str());
  return false;
}

// Sends the line up to kValueTries times until take(reply) gives 1; otherwise the last error.
template <typename Take>
int AskValue(Halv_protocol* p, const char* line, uint32_t timeoutMs, uint32_t* elapsed,
             Take take) {
  int result = halv::kUnexpectedReply;
  for (int attempt = 0; attempt < kValueTries; ++attempt) {
    char reply[kValueReply];
    int r = hp::Exchange(p, line, timeoutMs, reply, sizeof reply, elapsed);
    // A zero result counts as an unexpected reply; a positive exchange hands the reply to take,
    // whose result decides whether to try again, and elapsed ends with the last attempt's time.
    result = r <= 0 ? (r == 0 ? halv::kUnexpectedReply : r) : take(reply);
    if (result > 0) break;
  }
  return result;
}

}  // namespace

int GetValueString(Halv_protocol* p, const char* command, uint32_t timeoutMs, char* destination,
                   uint32_t maxLength) {
  if (!p || !command || !destination) return halv::kMissingArgument;
  char line[kCommandBuffer];
  if (!CommandLine(p, "GetValueString", command, line)) {
    destination[0] = '\0';
    return halv::kOutOfRange;
  }
  uint32_t elapsed = 0;
  const int result = AskValue(p, line, timeoutMs, &elapsed, [&](const char* reply) {
    // A reply containing "Error" fails this attempt, and the command is sent again.
    if (strstr(reply, "Error")) return halv::kUnexpectedReply;
    const char* v = reply;
    // One leading CR, LF or CRLF is skipped, then the value runs to the next CR, the end, or
    // maxLength characters.
    if (*v == '\r') ++v;
    if (*v == '\n') ++v;
    uint32_t n = 0;
    // destination must hold maxLength+1 bytes, because the terminator follows up to maxLength
    // characters.
    while (v[n] != '\0' && v[n] != '\r' && n < maxLength) {
      destination[n] = v[n];
      ++n;
    }
    destination[n] = '\0';
    // A value that starts with the prompt is the prompt, not a value, and counts as a failed try.
    if (destination[0] == kPrompt) {
      LogMessage(p->log, kLogSummary, kTag,
                 "GetValueString found a leading prompt character executing command \"%s\" (%d ms)",
                 hp::Quote(command).c_str(), static_cast<int>(elapsed));
      return halv::kUnexpectedReply;
    }
    return n > 0 ? 1 : halv::kUnexpectedReply;
  });
  if (result > 0)
    LogMessage(p->log, kLogSummary, kTag, "GetValueString found %s \"%s\" (%d ms)",
               hp::Quote(command).c_str(), hp::Quote(destination).c_str(),
               static_cast<int>(elapsed));
  else
    LogMessage(p->log, kLogSummary, kTag,
               "GetValueString received error %d executing command \"%s\" (%d ms)", result,
               hp::Quote(command).c_str(), static_cast<int>(elapsed));
  return result;
}

int GetValueLong(Halv_protocol* p, const char* command, uint32_t timeoutMs, int32_t* value) {
  if (!p || !command || !value) return halv::kMissingArgument;
  char line[kCommandBuffer];
  if (!CommandLine(p, "GetValueLong", command, line)) return halv::kOutOfRange;
  uint32_t elapsed = 0;
  int got = 0;
  const int result = AskValue(p, line, timeoutMs, &elapsed, [&](const char* reply) {
    // The number is read after the first CR and an optional LF; with no CR, the whole reply is
    // read.
    const char* cr = strchr(reply, '\r');
    const char* v = cr ? cr + 1 : reply;
    if (*v == '\n') ++v;
    // The device's numbers are 32 bits; a bigger one is unreadable, not wrapped.
    if (!text::ReadInt(v, INT32_MIN, INT32_MAX, &got)) return halv::kUnexpectedReply;
    *value = got;
    return 1;
  });
  if (result > 0)
    LogMessage(p->log, kLogSummary, kTag, "GetValueLong found %s \"%ld\" (%d ms)",
               hp::Quote(command).c_str(), static_cast<long>(got), static_cast<int>(elapsed));
  else
    LogMessage(p->log, kLogSummary, kTag,
               "GetValueLong received error %d executing command \"%s\" (%d ms)", result,
               hp::Quote(command).c_str(), static_cast<int>(elapsed));
  return result;
}

int HPSetTime(Halv_protocol* p) {
  if (!p) return halv::kMissingArgument;
  if (!p->instrumentInfo.setClock) return halv::kNotForThisType;
  const uint32_t start = HSMilliseconds();
  uint32_t elapsed = 0;
  long long seconds = 0;
  int r;
  // Types listed in kSecondsClockTypes receive local seconds since 2000 as a typed command; the
  // other clock types go through DeviceTime, and the value logged is whatever it leaves in value.
  if (OneOf(p->connectedType, kSecondsClockTypes)) {
    // Cleared so the log reports only the clock call's error.
    errno = 0;
    const time_t now = gNow();
    if (now == static_cast<time_t>(-1)) {
      LogMessage(p->log, kLogError, kTag, "HPSetTime failed to get system time with error %d",
                 errno);
      return halv::kUnexpectedReply;
    }
    // Local seconds since 2000: for example, now 946688400 with offset 3600 gives 946688400 + 3600
    // - 946684800 = 7200.
    seconds = static_cast<long long>(now) + platform::UtcOffsetSecondsAt(now) - kUnix2000;
    char command[64];
    snprintf(command, sizeof command, "set -sec %lld\r", seconds);
    char reply[kShortReply];
    r = hp::Exchange(p, command, kSetSecondsTimeoutMs, reply, sizeof reply, &elapsed);
    if (r > 0) r = strstr(reply, "OK") ? 1 : halv::kUnexpectedReply;
  } else {
    int32_t value = 0;
    r = DeviceTime(p->connection, &value, kSet);
    seconds = value;
    // Measured around DeviceTime, because this path has no exchange to report its own elapsed
    // time.
    elapsed = HSMilliseconds() - start;
  }
  if (r > 0)
    LogMessage(p->log, kLogProgress, kTag, "HPSetTime set the time to: %ld",
               static_cast<long>(seconds));
  else
    LogMessage(p->log, kLogProgress, kTag, "HPSetTime got error %d (%d ms)", r,
               static_cast<int>(elapsed));
  return r;
}

int HPCommandOK(Halv_protocol* p, const char* command) {
  if (!p || !command) return halv::kMissingArgument;
  // The command ends with its CR; nothing else may end the line early.
  const size_t n = strlen(command);
  // The caller supplies the trailing CR, and it is the only control character allowed; "logout\r"
  // passes, while "a\rb\r" is refused.
  for (size_t i = 0; i < n; ++i)
    if (text::IsControl(command[i]) && !(i + 1 == n && command[i] == '\r')) {
      LogMessage(p->log, kLogError, kTag, "HPCommandOK refused the command \"%s\"",
                 hp::Quote(command).c_str());
      return halv::kOutOfRange;
    }
  int r = halv::kNoAnswer;
  for (int attempt = 0; attempt < kCommandOKTries; ++attempt) {
    char reply[kCommandOKReply];
    uint32_t elapsed = 0;
    r = hp::Exchange(p, command, kCommandOKTimeoutMs, reply, sizeof reply, &elapsed);
    // "OK" anywhere in the reply counts as success. Each failure is logged and followed by a 1 s
    // pause, so three failures return the last error after about 3 s of pauses plus the exchanges.
    if (r > 0 && strstr(reply, "OK")) return 1;
    LogMessage(p->log, kLogError, kTag, "\"%s\" failed with error %d (%d ms)",
               hp::Quote(command).c_str(), r, static_cast<int>(elapsed));
    HSDelay(kCommandOKPauseMs);
  }
  return r;
}

// A null clock restores the system time.
void HPSetTimeClockForTest(time_t (*now)()) { gNow = now ? now : RealNow; }
