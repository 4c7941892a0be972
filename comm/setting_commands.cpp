// The data logger's setting commands: one get and one set per setting of DeviceInfo over the
// logger's text command line. Most share one shape (a gate, one exchange, an acknowledgement or a
// value reader, log lines), so they are rows of one table run by one engine; the calibration and
// the trait do not fit it and are written out below it.
#include <charconv>
#include <cmath>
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

constexpr uint32_t kSettingTimeoutMs = 1500;
constexpr char kPrompt = '>';
constexpr uint8_t kClassGatherpoint = 4;
constexpr uint8_t kClassMV6 = 11;
constexpr uint32_t kMV6Rmode = 16;
constexpr int32_t kMinOldPadcFirmware = 165;
constexpr int32_t kLocalZone = -2;  // a time zone of -2 in a set: this computer's zone
constexpr int32_t kSecondsPerZoneUnit = 900;
constexpr uint32_t kTraitValid = 0x4000;
constexpr uint32_t kTraitRadio = 0x1;
constexpr size_t kAuthKeyDigits = 32;

enum class Gate : uint8_t {
  kNone,
  kCapability,  // the row's capability bit
  kCellModem,   // HasCellModem reports 1
  kSetNeedsNewFirmware,
};
// What a get writes into the field when the gate refuses it.
enum class GateFill : uint8_t { kNone, kAll255, kAll0 };
enum class Ack : uint8_t {
  kOk,            // the reply holds "OK"
  kByGeneration,  // "OK" from new firmware, the prompt line "\r>" from old
  kPrompt,        // "\r>" (old firmware's own commands)
};
enum class Reader : uint8_t {
  kText,         // after white space, up to the line end; a prompt there is an empty answer
  kTextAfterCr,  // after the first carriage return, up to the next one
  kWordAfterCr,  // after the first carriage return and white space, one word
  kInt,          // one decimal number from the start
  kIntAfterCr,   // one decimal number after the first carriage return
  kReal,         // one floating-point number
  kFive,         // five decimal numbers
};
// How the value is held, which fixes the log lines' conversions.
enum class Kind : uint8_t { kText, kInt, kReal, kFive };

struct SettingRow {
  const char* op;
  Kind kind;
  Gate gate;
  uint32_t capability;
  GateFill gateFill;
  const char* setPrefix;  // the set command up to its value; the value and "\r" follow
  const char* getCommand;
  uint32_t replyCapacity;
  Ack ack;
  bool refusalIsSettingRefused;  // a set that draws "ERROR"/"?" gives -12, not -34
  Reader reader;
  uint8_t maxLength;   // text readers
  int noValue;         // a get reply without a value
  bool promptIsEmpty;  // kTextAfterCr: a prompt after the carriage return is -31
  bool secret;         // the value is logged as kMaskedCredential
  const char* setLog;
  const char* foundLog;
  const char* missingLog;  // number rows: no number; five rows: "only found %d of %d"
};

// The conversions of a printf format, in order ("sd" for "... \"%s\" (%d ms)").
constexpr bool ConversionsAre(const char* format, const char* expected) {
  if (!format) return true;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) ++p;
    if (*expected != *p) return false;
    ++expected;
  }
  return *expected == '\0';
}

constexpr const char* SetConversions(Kind k) {
  return k == Kind::kText || k == Kind::kReal ? "sd" : k == Kind::kInt ? "dd" : "dddddd";
}
constexpr const char* MissingConversions(Kind k) { return k == Kind::kFive ? "ddd" : "d"; }

enum RowIndex {
  kRowName,
  kRowDeviceId,
  kRowReport,
  kRowDepth,
  kRowSite,
  kRowLatitude,
  kRowLongitude,
  kRowTimeZone,
  kRowSn,
  kRowWake,
  kRowPadcNew,
  kRowPadcOld,
  kRowPorts,
  kRowDataParameter,
  kRowHalvBuild,
  kRowApn,
  kRowApnUser,
  kRowApnPasswd,
  kRowAuthKey,
  kRowTeaKey,
  kRowHost,
  kRowIpPort,
  kRowRmode,
  kRowCount
};

using K = Kind;
using G = Gate;
using R = Reader;
constexpr int kNoText = halv::kUnexpectedReply;
constexpr int kNoNumber = halv::kUnexpectedReply;
constexpr int kUnreadable = halv::kEmptyAnswer;

// clang-format off
constexpr SettingRow kRows[kRowCount] = {
  {"NameCommand", K::kText, G::kNone, 0, GateFill::kNone,
   "set -i ", "get -i\r", 32, Ack::kByGeneration, false, R::kWordAfterCr, 8, kNoText, false, false,
   "NameCommand set device name to \"%s\" (%d ms)",
   "NameCommand found device named \"%s\" (%d ms)",
   "NameCommand couldn't find device name (%d ms)"},
  {"DeviceIDCommand", K::kText, G::kCapability, cap::kExtended, GateFill::kNone,
   "set -devid ", "get -devid\r", 32, Ack::kOk, true, R::kText, 8, kNoText, false, false,
   "DeviceIDCommand set DeviceID to \"%s\" (%d ms)",
   "DeviceIDCommand found DeviceID \"%s\" (%d ms)", nullptr},
  {"ReportCommand", K::kInt, G::kCapability, cap::kExtended, GateFill::kNone,
   "set -report ", "get -report\r", 32, Ack::kOk, false, R::kInt, 0, kNoNumber, false, false,
   "ReportCommand set report mode to %d (%d ms)",
   "ReportCommand found device report mode %d (%d ms)",
   "ReportCommand could not find device report mode (%d ms)"},
  {"DepthCommand", K::kFive, G::kCapability, cap::kExtended, GateFill::kAll255,
   "set -depth ", "get -depth\r", 32, Ack::kOk, false, R::kFive, 0, kNoNumber, false, false,
   "DepthCommand set depths to %d %d %d %d %d (%d ms)",
   "DepthCommand: depths are %d %d %d %d %d (%d ms)",
   "DepthCommand only found %d of %d port depths (%d ms)"},
  {"SiteCommand", K::kText, G::kCapability, cap::kExtended, GateFill::kNone,
   "set -site ", "get -site\r", 32, Ack::kOk, true, R::kText, 25, kNoText, false, false,
   "SiteCommand set site to \"%s\" (%d ms)",
   "SiteCommand found site name \"%s\" (%d ms)", nullptr},
  {"LatitudeCommand", K::kReal, G::kCapability, cap::kPosition, GateFill::kNone,
   "set -lat ", "get -lat\r", 32, Ack::kOk, false, R::kReal, 0, kUnreadable, false, false,
   "LatitudeCommand set latitude to %s (%d ms)",
   "LatitudeCommand found device latitude %s (%d ms)",
   "LatitudeCommand could not find device latitude (%d ms)"},
  {"LongitudeCommand", K::kReal, G::kCapability, cap::kPosition, GateFill::kNone,
   "set -long ", "get -long\r", 32, Ack::kOk, false, R::kReal, 0, kUnreadable, false, false,
   "LongitudeCommand set longitude to %s (%d ms)",
   "LongitudeCommand found device longitude %s (%d ms)",
   "LongitudeCommand could not find device longitude (%d ms)"},
  {"TimeZoneCommand", K::kInt, G::kCapability, cap::kExtended, GateFill::kNone,
   "set -tz ", "get -tz\r", 32, Ack::kOk, false, R::kInt, 0, kNoNumber, false, false,
   "TimeZoneCommand set time zone to %d (%d ms)",
   "TimeZoneCommand found device time zone %d (%d ms)",
   "TimeZoneCommand could not find device time zone (%d ms)"},
  {"SNCommand", K::kText, G::kSetNeedsNewFirmware, 0, GateFill::kNone,
   "set -sn ", "get -sn\r", 32, Ack::kOk, true, R::kTextAfterCr, 15, kNoText, false, false,
   "SNCommand set device serial number to \"%s\" (%d ms)",
   "SNCommand found device serial number \"%s\" (%d ms)", nullptr},
  {"WakeCommand", K::kInt, G::kCapability, cap::kWakePadc, GateFill::kNone,
   "set -w ", "get -w\r", 32, Ack::kByGeneration, false, R::kIntAfterCr, 0, kNoNumber, false, false,
   "WakeCommand set device measurement interval to %d (%d ms)",
   "WakeCommand found device measurement interval %d (%d ms)",
   "WakeCommand could not find device measurement interval (%d ms)"},
  {"PADCCommand", K::kInt, G::kCapability, cap::kWakePadc, GateFill::kNone,
   "set -padc ", "get -padc\r", 32, Ack::kOk, false, R::kIntAfterCr, 0, kNoNumber, false, false,
   "PADCCommand set device PADC %d Hz (%d ms)",
   "PADCCommand found device PADC %d Hz (%d ms)",
   "PADCCommand could not find device PADC value (%d ms)"},
  {"PADCCommand", K::kInt, G::kCapability, cap::kWakePadc, GateFill::kNone,
   "set -p ", "hertz\r", 32, Ack::kPrompt, false, R::kIntAfterCr, 0, kNoNumber, false, false,
   "PADCCommand set device PADC %d Hz (%d ms)",
   "PADCCommand found device PADC %d Hz (%d ms)",
   "PADCCommand could not find device PADC value (%d ms)"},
  {"PortsCommand", K::kFive, G::kCapability, cap::kPorts, GateFill::kAll0,
   "set -ports ", "get -ports\r", 32, Ack::kOk, false, R::kFive, 0, kNoNumber, false, false,
   "PortsCommand set ports to %d %d %d %d %d (%d ms)",
   "PortsCommand: ports are %d %d %d %d %d (%d ms)",
   "PortsCommand only found %d of %d ports (%d ms)"},
  {"DataParameterCommand", K::kInt, G::kCapability, cap::kDataParameter, GateFill::kNone,
   "set -data ", "get -data\r", 32, Ack::kOk, false, R::kInt, 0, kNoNumber, false, false,
   "DataParameterCommand set data parameter to %d (%d ms)",
   "DataParameterCommand found data parameter %d (%d ms)",
   "DataParameterCommand could not find device data parameter (%d ms)"},
  {"HalvBuildCommand", K::kText, G::kCapability, cap::kBuild, GateFill::kNone,
   "set -build ", "get -build\r", 32, Ack::kOk, false, R::kTextAfterCr, 16, kNoText, true, false,
   "HalvBuildCommand set HalvBuild number to \"%s\" (%d ms)",
   "HalvBuildCommand found HalvBuild info \"%s\" (%d ms)", nullptr},
  {"APNCommand", K::kText, G::kCellModem, 0, GateFill::kNone,
   "set -apn ", "get -apn\r", 64, Ack::kOk, true, R::kText, 35, kNoText, false, false,
   "APNCommand set APN to \"%s\" (%d ms)",
   "APNCommand found APN \"%s\" (%d ms)", nullptr},
  {"APNUserCommand", K::kText, G::kCellModem, 0, GateFill::kNone,
   "set -user ", "get -user\r", 64, Ack::kOk, true, R::kText, 35, kNoText, false, false,
   "APNUserCommand set APN user name to \"%s\" (%d ms)",
   "APNUserCommand found APN user name \"%s\" (%d ms)", nullptr},
  {"APNPasswdCommand", K::kText, G::kCellModem, 0, GateFill::kNone,
   "set -passwd ", "get -passwd\r", 64, Ack::kOk, true, R::kText, 35, kNoText, false, true,
   "APNPasswdCommand set APN password to \"%s\" (%d ms)",
   "APNPasswdCommand found APN password \"%s\" (%d ms)", nullptr},
  {"AuthKeyCommand", K::kText, G::kCellModem, 0, GateFill::kNone,
   "set -authkey ", "get -authkey\r", 64, Ack::kOk, true, R::kText, 32, kNoText, false, true,
   "AuthKeyCommand set authkey to \"%s\" (%d ms)",
   "AuthKeyCommand found authkey \"%s\" (%d ms)", nullptr},
  // The older name of the key's query, asked when a device refuses "get -authkey".
  {"AuthKeyCommand", K::kText, G::kCellModem, 0, GateFill::kNone,
   nullptr, "get -teakey\r", 64, Ack::kOk, true, R::kText, 32, kNoText, false, true,
   nullptr, "AuthKeyCommand found authkey (as teakey) \"%s\" (%d ms)", nullptr},
  {"HostCommand", K::kText, G::kCellModem, 0, GateFill::kNone,
   "set -host ", "get -host\r", 96, Ack::kOk, true, R::kText, 63, kNoText, false, false,
   "HostCommand set remote host name to \"%s\" (%d ms)",
   "HostCommand found the remote host name \"%s\" (%d ms)", nullptr},
  {"IPPortCommand", K::kInt, G::kCellModem, 0, GateFill::kNone,
   "set -ipport ", "get -ipport\r", 32, Ack::kOk, false, R::kInt, 0, kUnreadable, false, false,
   "IPPortCommand set ipport to %d (%d ms)",
   "IPPortCommand found device ipport %d (%d ms)",
   "IPPortCommand could not find device ipport (%d ms)"},
  {"RmodeCommand", K::kInt, G::kCapability, cap::kRmode, GateFill::kNone,
   "set -r ", "get -r\r", 32, Ack::kByGeneration, false, R::kInt, 0, kNoNumber, false, false,
   "RmodeCommand set rmode to %d (%d ms)",
   "RmodeCommand found rmode %d (%d ms)",
   "RmodeCommand could not find device rmode (%d ms)"},
};
// clang-format on

// The log formats are data, out of the compiler's format checks: check their conversions here.
constexpr bool RowFormatsMatch() {
  for (const SettingRow& r : kRows) {
    if (!ConversionsAre(r.setLog, SetConversions(r.kind))) return false;
    if (!ConversionsAre(r.foundLog, SetConversions(r.kind))) return false;
    if (!ConversionsAre(r.missingLog, MissingConversions(r.kind))) return false;
  }
  return true;
}
static_assert(RowFormatsMatch(), "a setting command's log format does not fit its value");

// The value a command works on.
struct Value {
  Kind kind;
  char* text = nullptr;
  int32_t* number = nullptr;
  double* real = nullptr;
  uint8_t* five = nullptr;
};
Value TextValue(char* p) { return {Kind::kText, p, nullptr, nullptr, nullptr}; }
Value IntValue(int32_t* p) { return {Kind::kInt, nullptr, p, nullptr, nullptr}; }
Value RealValue(double* p) { return {Kind::kReal, nullptr, nullptr, p, nullptr}; }
Value FiveValue(uint8_t* p) { return {Kind::kFive, nullptr, nullptr, nullptr, p}; }

bool Missing(const Value& v) { return !v.text && !v.number && !v.real && !v.five; }

// A coordinate as "%+.5f" in "C" conventions whatever the locale; empty for 0.0 and non-finite
// values, which clear the device's coordinate.
std::string Coordinate(double v) {
  if (v == 0.0 || !std::isfinite(v)) return std::string();
  char buf[64];
  auto r = std::to_chars(buf + 1, buf + sizeof buf, v, std::chars_format::fixed, 5);
  if (r.ec != std::errc()) return std::string();
  if (buf[1] == '-') return std::string(buf + 1, r.ptr);
  buf[0] = '+';
  return std::string(buf, r.ptr);
}
// For the log: the same form, also for 0.0.
std::string CoordinateForLog(double v) {
  std::string s = Coordinate(v);
  return s.empty() ? std::string(std::isfinite(v) ? "+0.00000" : "nan") : s;
}

struct Exchange {
  int result = 0;        // of DeviceCommand, or the command's verdict
  uint32_t elapsed = 0;  // of the last exchange; 0 when none was made
};

const char* Tag(TAV3N_Protocol* c) { return c->portName; }

bool GateOpen(TAV3N_Protocol* c, const SettingRow& row, int set) {
  switch (row.gate) {
    case Gate::kNone:
      return true;
    case Gate::kCapability:
      return (c->deviceInfo.capabilities & row.capability) != 0;
    case Gate::kCellModem:
      return HasCellModem(c) == 1;
    case Gate::kSetNeedsNewFirmware:
      return set == kGet || c->deviceInfo.newFirmware == 1;
  }
  return false;
}

void FillOnClosedGate(const SettingRow& row, const Value& v) {
  if (!v.five || row.gateFill == GateFill::kNone) return;
  memset(v.five, row.gateFill == GateFill::kAll255 ? 255 : 0, 5);
}

const char* AckText(TAV3N_Protocol* c, Ack ack) {
  switch (ack) {
    case Ack::kOk:
      return "OK";
    case Ack::kByGeneration:
      return c->deviceInfo.newFirmware ? "OK" : "\r>";
    case Ack::kPrompt:
      return "\r>";
  }
  return "OK";
}

// The value's text in the set command, or false (-11) for text that could change the command.
bool SetText(const SettingRow& row, const Value& v, std::string* out) {
  char buf[64];
  switch (row.kind) {
    case Kind::kText:
      if (!SettingTextSendable(v.text)) return false;
      *out = v.text;
      return true;
    case Kind::kInt:
      snprintf(buf, sizeof buf, "%d", *v.number);
      *out = buf;
      return true;
    case Kind::kReal:
      *out = Coordinate(*v.real);
      return true;
    case Kind::kFive:
      snprintf(buf, sizeof buf, "%d %d %d %d %d", v.five[0], v.five[1], v.five[2], v.five[3],
               v.five[4]);
      *out = buf;
      return true;
  }
  return false;
}

// The value line of a set or a get, in the row's format.
void LogValue(TAV3N_Protocol* c, const SettingRow& row, const char* format, const Value& v,
              uint32_t elapsed) {
  if (!format) return;
  const int ms = static_cast<int>(elapsed);
  switch (row.kind) {
    case Kind::kText: {
      std::string shown = row.secret ? std::string(kMaskedCredential) : QuoteForLog(v.text);
      LogMessage(c->log, kLogProgress, Tag(c), format, shown.c_str(), ms);
      break;
    }
    case Kind::kInt:
      LogMessage(c->log, kLogProgress, Tag(c), format, *v.number, ms);
      break;
    case Kind::kReal:
      LogMessage(c->log, kLogProgress, Tag(c), format, CoordinateForLog(*v.real).c_str(), ms);
      break;
    case Kind::kFive:
      LogMessage(c->log, kLogProgress, Tag(c), format, v.five[0], v.five[1], v.five[2], v.five[3],
                 v.five[4], ms);
      break;
  }
}

// Where a value starts: after the first carriage return, or at the start without one. One line
// feed right after that carriage return is part of the line end (loggers that end lines CR LF).
const char* AfterCr(const char* reply) {
  const char* p = strchr(reply, '\r');
  if (!p) return reply;
  ++p;
  return *p == '\n' ? p + 1 : p;
}

// Reads the get reply into the value: 1, or the row's code for no value (a text reader that finds
// no characters leaves its field empty).
int ReadReply(TAV3N_Protocol* c, const SettingRow& row, const char* reply, const Value& v,
              uint32_t elapsed) {
  const int ms = static_cast<int>(elapsed);
  switch (row.reader) {
    case Reader::kText: {
      const char* p = text::SkipSpace(reply);
      if (*p == kPrompt) return halv::kEmptyAnswer;
      size_t n = 0;
      while (n < row.maxLength && p[n] && p[n] != '\r') ++n;
      memcpy(v.text, p, n);
      v.text[n] = '\0';
      return n > 0 ? 1 : row.noValue;
    }
    case Reader::kTextAfterCr: {
      const char* p = AfterCr(reply);
      if (*p == kPrompt) {
        // A prompt is the end of the answer, never a value.
        if (row.promptIsEmpty) return halv::kEmptyAnswer;
        v.text[0] = '\0';
        return row.noValue;
      }
      size_t n = 0;
      while (n < row.maxLength && p[n] && p[n] != '\r') ++n;
      memcpy(v.text, p, n);
      v.text[n] = '\0';
      return n > 0 ? 1 : row.noValue;
    }
    case Reader::kWordAfterCr: {
      const char* p = text::SkipSpace(AfterCr(reply));
      size_t n = 0;
      // A word that starts with the prompt is the end of the answer, not a name.
      if (*p != kPrompt)
        while (n < row.maxLength && p[n] && !text::IsSpace(p[n])) ++n;
      if (n == 0) {
        if (row.missingLog) LogMessage(c->log, kLogProgress, Tag(c), row.missingLog, ms);
        return row.noValue;
      }
      memcpy(v.text, p, n);
      v.text[n] = '\0';
      return 1;
    }
    case Reader::kInt:
    case Reader::kIntAfterCr: {
      const char* p = row.reader == Reader::kInt ? reply : AfterCr(reply);
      int n = 0;
      if (!text::ReadInt(p, INT32_MIN, INT32_MAX, &n)) {
        LogMessage(c->log, kLogProgress, Tag(c), row.missingLog, ms);
        return row.noValue;
      }
      *v.number = n;
      return 1;
    }
    case Reader::kReal: {
      const char* p = text::SkipSpace(reply);
      if (*p == '+') ++p;
      double d = 0;
      const char* end = p + strlen(p);
      auto r = std::from_chars(p, end, d, std::chars_format::fixed);
      if (r.ec != std::errc() || !std::isfinite(d)) {
        LogMessage(c->log, kLogProgress, Tag(c), row.missingLog, ms);
        return row.noValue;
      }
      *v.real = d;
      return 1;
    }
    case Reader::kFive: {
      int64_t values[5] = {};
      int count = 0;
      const char* p = reply;
      while (count < 5) {
        const char* next = text::ReadDecimal(p, -1000000000000LL, 1000000000000LL, &values[count]);
        if (!next) break;
        p = next;
        ++count;
      }
      if (count < 5) {
        LogMessage(c->log, kLogProgress, Tag(c), row.missingLog, count, 5, ms);
        return row.noValue;
      }
      for (int i = 0; i < 5; ++i)
        v.five[i] = values[i] < 0 || values[i] > 255 ? 255 : static_cast<uint8_t>(values[i]);
      return 1;
    }
  }
  return row.noValue;
}

// The exchange of one row (gate, command, check, value, value line) without the failure line.
Exchange Run(TAV3N_Protocol* c, const SettingRow& row, const Value& v, int set) {
  Exchange x;
  if (!GateOpen(c, row, set)) {
    if (set == kGet) FillOnClosedGate(row, v);
    x.result = halv::kNotSupported;
    return x;
  }
  char reply[128];
  uint32_t length = row.replyCapacity;
  if (set == kSet) {
    std::string value;
    if (!SetText(row, v, &value)) {
      x.result = halv::kOutOfRange;
      return x;
    }
    const std::string command = std::string(row.setPrefix) + value + "\r";
    int r =
        DeviceCommand(c, command.c_str(), kPrompt, kSettingTimeoutMs, reply, &length, &x.elapsed);
    if (r <= 0) {
      x.result =
          r == halv::kDeviceRejected && row.refusalIsSettingRefused ? halv::kSettingRefused : r;
      return x;
    }
    if (!strstr(reply, AckText(c, row.ack))) {
      x.result = halv::kUnexpectedReply;
      return x;
    }
    LogValue(c, row, row.setLog, v, x.elapsed);
    x.result = 1;
    return x;
  }
  int r = DeviceCommand(c, row.getCommand, kPrompt, kSettingTimeoutMs, reply, &length, &x.elapsed);
  if (r <= 0) {
    x.result = r;
    return x;
  }
  x.result = ReadReply(c, row, reply, v, x.elapsed);
  if (x.result > 0) LogValue(c, row, row.foundLog, v, x.elapsed);
  return x;
}

// The failure line every negative result ends with.
int Finish(TAV3N_Protocol* c, const char* op, const Exchange& x) {
  if (x.result < 0)
    LogMessage(c->log, kLogError, Tag(c), "%s failed with error %d (%d ms)", op, x.result,
               static_cast<int>(x.elapsed));
  return x.result;
}

// A plain row: the gate's -1 is silent, every other failure gets its line.
int RunRow(TAV3N_Protocol* c, RowIndex index, const Value& v, int set) {
  const SettingRow& row = kRows[index];
  if (Missing(v)) return halv::kMissingArgument;
  if (set != kGet && set != kSet) return halv::kOutOfRange;
  if (!GateOpen(c, row, set)) return Run(c, row, v, set).result;
  return Finish(c, row.op, Run(c, row, v, set));
}

// Shared by the hand-written commands: one exchange with the settings' terminator and time-out.
int Ask(TAV3N_Protocol* c, const char* command, char* reply, uint32_t capacity, uint32_t* elapsed) {
  uint32_t length = capacity;
  return DeviceCommand(c, command, kPrompt, kSettingTimeoutMs, reply, &length, elapsed);
}

}  // namespace

bool SettingTextSendable(const char* text) {
  // The logger ends a command only at its CR: a TAB within a text it reported goes back as it
  // came; every other control character is refused.
  for (const char* p = text; p && *p; ++p)
    if (text::IsControl(*p) && *p != '\t') return false;
  return true;
}

int NameCommand(TAV3N_Protocol* c, char* value, int set) {
  const SettingRow& row = kRows[kRowName];
  if (!value) return halv::kMissingArgument;
  if (set == kSet) {
    int valid = ValidateDeviceName(c, value);
    if (valid != 1) {
      LogMessage(c->log, kLogError, Tag(c),
                 "NameCommand: \"%s\" is an illegal device name (error %d)",
                 QuoteForLog(value).c_str(), valid);
      return valid;
    }
    return RunRow(c, kRowName, TextValue(value), set);
  }
  if (set != kGet) return halv::kOutOfRange;
  Exchange x = Run(c, row, TextValue(value), set);
  if (x.result == halv::kEmptyAnswer) return halv::kNoName;  // an uninitialised device
  return Finish(c, row.op, x);
}

int DeviceIDCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowDeviceId, TextValue(value), set);
}

int ReportCommand(TAV3N_Protocol* c, int32_t* value, int set) {
  return RunRow(c, kRowReport, IntValue(value), set);
}

int DepthCommand(TAV3N_Protocol* c, uint8_t* depths, int set) {
  return RunRow(c, kRowDepth, FiveValue(depths), set);
}

int SiteCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowSite, TextValue(value), set);
}

int LatitudeCommand(TAV3N_Protocol* c, double* value, int set) {
  return RunRow(c, kRowLatitude, RealValue(value), set);
}

int LongitudeCommand(TAV3N_Protocol* c, double* value, int set) {
  return RunRow(c, kRowLongitude, RealValue(value), set);
}

int TimeZoneCommand(TAV3N_Protocol* c, int32_t* value, int set) {
  if (!value) return halv::kMissingArgument;
  if (set == kSet && *value == kLocalZone && GateOpen(c, kRows[kRowTimeZone], set))
    *value = UtcOffsetSeconds() / kSecondsPerZoneUnit;  // truncated toward zero
  return RunRow(c, kRowTimeZone, IntValue(value), set);
}

int SNCommand(TAV3N_Protocol* c, char* value, int set) {
  if (!value) return halv::kMissingArgument;
  if (set != kGet) return RunRow(c, kRowSn, TextValue(value), set);
  // The serial number is asked again until it is read, as often as the connection tries.
  const SettingRow& row = kRows[kRowSn];
  Exchange x;
  x.result = halv::kNoAnswersAfterTries;
  for (uint32_t attempt = 0; attempt < c->currentTries; ++attempt) {
    x = Run(c, row, TextValue(value), set);
    if (x.result > 0) break;
  }
  return Finish(c, row.op, x);
}

int WakeCommand(TAV3N_Protocol* c, int32_t* value, int set) {
  if (!value) return halv::kMissingArgument;
  if (set == kSet && *value < 0 && GateOpen(c, kRows[kRowWake], set)) return halv::kOutOfRange;
  return RunRow(c, kRowWake, IntValue(value), set);
}

int PADCCommand(TAV3N_Protocol* c, int32_t* value, int set) {
  if (!value) return halv::kMissingArgument;
  const DeviceInfo& d = c->deviceInfo;
  const RowIndex index = d.newFirmware ? kRowPadcNew : kRowPadcOld;
  if (!GateOpen(c, kRows[index], set)) return halv::kNotSupported;
  if (!d.newFirmware && d.firmwareNumber < kMinOldPadcFirmware) {
    *value = -1;  // too old to have it
    return halv::kNotSupported;
  }
  if (set == kSet && *value < 0) return halv::kOutOfRange;
  return RunRow(c, index, IntValue(value), set);
}

int PortsCommand(TAV3N_Protocol* c, uint8_t* ports, int set) {
  return RunRow(c, kRowPorts, FiveValue(ports), set);
}

int DataParameterCommand(TAV3N_Protocol* c, int32_t* value, int set) {
  return RunRow(c, kRowDataParameter, IntValue(value), set);
}

int HalvBuildCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowHalvBuild, TextValue(value), set);
}

int APNCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowApn, TextValue(value), set);
}

int APNUserCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowApnUser, TextValue(value), set);
}

int APNPasswdCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowApnPasswd, TextValue(value), set);
}

int AuthKeyCommand(TAV3N_Protocol* c, char* value, int set) {
  const SettingRow& row = kRows[kRowAuthKey];
  if (!value) return halv::kMissingArgument;
  if (!GateOpen(c, row, set)) return halv::kNotSupported;
  if (set == kSet) {
    bool hex = true;
    for (size_t i = 0; i < kAuthKeyDigits && hex; ++i) hex = text::IsHex(value[i]);
    if (!hex) {
      Exchange x;
      x.result = halv::kOutOfRange;
      return Finish(c, row.op, x);
    }
    value[kAuthKeyDigits] = '\0';
    return RunRow(c, kRowAuthKey, TextValue(value), set);
  }
  if (set != kGet) return halv::kOutOfRange;
  Exchange x = Run(c, row, TextValue(value), set);
  if (x.result == halv::kDeviceRejected) x = Run(c, kRows[kRowTeaKey], TextValue(value), set);
  return Finish(c, row.op, x);
}

int HostCommand(TAV3N_Protocol* c, char* value, int set) {
  return RunRow(c, kRowHost, TextValue(value), set);
}

int IPPortCommand(TAV3N_Protocol* c, int32_t* value, int set) {
  return RunRow(c, kRowIpPort, IntValue(value), set);
}

int RmodeCommand(TAV3N_Protocol* c, uint32_t* value, int set) {
  if (!value) return halv::kMissingArgument;
  if (!GateOpen(c, kRows[kRowRmode], set)) return halv::kNotSupported;
  if (c->deviceInfo.classCode == kClassMV6) {
    // This class is always in the same radio mode and has no command for it.
    if (set == kGet) *value = kMV6Rmode;
    LogMessage(c->log, kLogProgress, Tag(c), "RmodeCommand found an mV6 that is always mode %d",
               static_cast<int>(kMV6Rmode));
    return 1;
  }
  int32_t n = static_cast<int32_t>(*value);
  int r = RunRow(c, kRowRmode, IntValue(&n), set);
  if (r > 0) *value = static_cast<uint32_t>(n);
  return r;
}

// ---- The two commands of their own shape ----

int ADCcalCommand(TAV3N_Protocol* c, int which, uint8_t* slopes, uint8_t* offsets, int set) {
  if (!slopes || !offsets) return halv::kMissingArgument;
  const DeviceInfo& d = c->deviceInfo;
  if (!(d.capabilities & cap::kAdcCal)) return halv::kNotSupported;
  if (which != kAdc30Set && which != kAdc15Set) return halv::kOutOfRange;
  if (set != kGet && set != kSet) return halv::kOutOfRange;
  const char* option = which == kAdc30Set ? "-adc30" : "-adc15";
  const bool shortForm = (d.capabilities & cap::kAdcShort) != 0;
  const char* tag = Tag(c);
  char reply[128];
  uint32_t elapsed = 0;
  int result;

  auto fail = [&](int code) {
    LogMessage(c->log, kLogError, tag, "ADCcalCommand (%s) failed with error %d (%d ms)", option,
               code, static_cast<int>(elapsed));
    return code;
  };
  auto sumAll = [&]() {
    unsigned sum = 0;
    for (int i = 0; i < 5; ++i) sum += slopes[i] + offsets[i];
    return sum % 256;
  };

  if (set == kSet) {
    char command[96];
    unsigned checksum;
    if (shortForm) {
      checksum = (slopes[0] + offsets[0]) % 256u;
      snprintf(command, sizeof command, "set %s %u %u %u\r", option, slopes[0], offsets[0],
               checksum);
    } else {
      checksum = sumAll();
      snprintf(command, sizeof command, "set %s %u %u %u %u %u %u %u %u %u %u %u\r", option,
               slopes[0], offsets[0], slopes[1], offsets[1], slopes[2], offsets[2], slopes[3],
               offsets[3], slopes[4], offsets[4], checksum);
    }
    result = Ask(c, command, reply, sizeof reply, &elapsed);
    if (result <= 0) return fail(result);
    if (!strstr(reply, "OK")) return fail(halv::kUnexpectedReply);
    LogMessage(c->log, kLogProgress, tag,
               "ADCcalCommand set %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)", option, slopes[0],
               offsets[0], slopes[1], offsets[1], slopes[2], offsets[2], slopes[3], offsets[3],
               slopes[4], offsets[4], checksum, static_cast<int>(elapsed));
    return 1;
  }

  char command[24];
  snprintf(command, sizeof command, "get %s\r", option);
  result = Ask(c, command, reply, sizeof reply, &elapsed);
  if (result <= 0) return fail(result);
  // Unsigned numbers as scanf's "%u" reads them: a minus sign wraps, which is out of range here.
  uint64_t numbers[11] = {};
  int count = 0;
  for (const char* p = reply; count < 11;) {
    p = text::SkipSpace(p);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    int64_t v = 0;
    const char* next = text::IsDigit(*p) ? text::ReadDecimal(p, 0, INT64_MAX, &v) : nullptr;
    if (!next) break;
    numbers[count++] = negative ? UINT64_MAX : static_cast<uint64_t>(v);
    p = next;
  }
  const int wanted = shortForm ? 3 : 11;
  if (count != wanted) {
    LogMessage(c->log, kLogProgress, tag,
               "ADCcalCommand only found %d of %d cal %s factors (%d ms)", count, 11, option,
               static_cast<int>(elapsed));
    return fail(halv::kUnexpectedReply);
  }
  result = 1;
  const int pairs = shortForm ? 1 : 5;
  auto store = [&](uint64_t n, uint8_t* out) {
    if (n == 0 || n >= 255) result = halv::kNotSupported;  // a value read back invalid
    *out = n >= 255 ? 255 : static_cast<uint8_t>(n);
  };
  for (int i = 0; i < pairs; ++i) {
    store(numbers[2 * i], &slopes[i]);
    store(numbers[2 * i + 1], &offsets[i]);
  }
  const uint64_t received = numbers[wanted - 1];
  if (received != sumAll()) result = halv::kNotSupported;
  LogMessage(c->log, kLogProgress, tag,
             "ADCcalCommand found (%s) %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)",
             result < 0 ? "not valid" : "valid", option, slopes[0], offsets[0], slopes[1],
             offsets[1], slopes[2], offsets[2], slopes[3], offsets[3], slopes[4], offsets[4],
             static_cast<unsigned>(received), static_cast<int>(elapsed));
  if (result < 0) return fail(result);
  return result;
}

int TraitCommand(TAV3N_Protocol* c, uint32_t* value, int set) {
  if (!value) return halv::kMissingArgument;
  DeviceInfo& d = c->deviceInfo;
  const char* tag = Tag(c);
  char reply[32];
  uint32_t elapsed = 0;
  auto fail = [&](int code) {
    LogMessage(c->log, kLogError, tag, "TraitCommand failed with error %d (%d ms)", code,
               static_cast<int>(elapsed));
    return code;
  };

  if (set == kSet) {
    if (!(*value & kTraitValid)) return fail(halv::kOutOfRange);
    if (!(d.capabilities & cap::kExtended)) return fail(halv::kSettingRefused);
    char command[24];
    snprintf(command, sizeof command, "set -trait %u\r",
             ~*value & 0xFFu);  // the logger keeps it inverted
    int r = Ask(c, command, reply, sizeof reply, &elapsed);
    if (r <= 0) return fail(r);
    if (!strstr(reply, "OK")) return fail(halv::kUnexpectedReply);
    LogMessage(c->log, kLogProgress, tag, "TraitCommand set trait to %d (%d ms)",
               static_cast<int>(*value), static_cast<int>(elapsed));
    return 1;
  }
  if (set != kGet) return halv::kOutOfRange;

  if (d.classCode == kClassGatherpoint) {
    *value = kTraitValid | kTraitRadio;
    LogMessage(c->log, kLogProgress, tag, "TraitCommand: set trait to %d for Gatherpoint",
               static_cast<int>(*value));
    return 1;
  }
  if (d.capabilities & cap::kTraitGet) {
    int r = Ask(c, "get -trait\r", reply, sizeof reply, &elapsed);
    if (r <= 0) return fail(r);
    int v = 0;
    // Only a byte is a trait; anything wider would put stray bits beside the valid marker.
    if (!text::ReadInt(reply, 0, 255, &v)) return fail(halv::kUnexpectedReply);
    *value = static_cast<uint32_t>(255 - v) | kTraitValid;
    LogMessage(c->log, kLogProgress, tag, "TraitCommand: found %d (%d ms)",
               static_cast<int>(*value), static_cast<int>(elapsed));
    return 1;
  }
  // No trait command: the trait is worked out from whether a radio answers.
  if (!(d.capabilities & cap::kRadio)) {
    *value = kTraitValid;
    return 1;
  }
  if (c->params.connectionType == kConnectionRadio) {
    *value = kTraitValid | kTraitRadio;
    LogMessage(c->log, kLogProgress, tag, "TraitCommand (emulated): knows %d",
               static_cast<int>(*value));
    return 1;
  }
  char version[9] = "";  // a scratch: the block's rver is not this command's to change
  uint32_t mask = kRadioVersion;
  int r = MSRadioCommand(c, nullptr, nullptr, version, kRadioRead, &mask);
  *value = (mask & kRadioVersion) ? kTraitValid | kTraitRadio : kTraitValid;
  if (r >= 0) {
    LogMessage(c->log, kLogProgress, tag, "TraitCommand (emulated): found %d",
               static_cast<int>(*value));
    return 1;
  }
  return 0;
}
