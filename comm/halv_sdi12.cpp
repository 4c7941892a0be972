// The SDI-12 sensor layer: exchanges through the cable adapter and the sensor operations built on
// them. Answers are always read by the length of what arrived: sensorReply is reused, and what
// an earlier answer left behind in it is never part of a later one.
#include "comm/halv_sdi12.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "comm/serial.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"

namespace {

constexpr const char* kTag = "HalvSDI12";
constexpr char kBreak[] = "|";  // the adapter turns it into the bus break
constexpr uint32_t kBreakPauseMs = 175;
constexpr uint32_t kRecoveryBreaks = 3;
constexpr uint32_t kRecoveryBreakPauseMs = 30;
constexpr uint32_t kRecoveryTimeoutMs = 500;
constexpr uint32_t kMaxAnswer = kSdiReplySize - 1;
constexpr uint32_t kAttentionTries = 3;
constexpr uint32_t kLoaderTimeoutMs = 1000;
constexpr uint32_t kLoaderKeyPauseMs = 100;
constexpr size_t kShortXaAnswer = 9;  // address included; anything shorter holds no table
constexpr size_t kCompareLength = 32;

constexpr const char* kOldXaTable = "a 1 1.44832 1.91683 2.35961 2.991";
constexpr const char* kNewerZxTable = "a 1 1.39619 2.03054 2.54573 2.9907";
constexpr const char* kNewerWTable = "a 1 1.4724 2.03944 2.5652 2.9907";
constexpr const char* kXaCompareText = " 1 1.44832 1.91683 2.35961 2.991";

// The old nine-number X4 is rewritten only below this sensor version.
constexpr uint32_t kNewX4Version = 340;

void Log(HalvSDI12* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(HalvSDI12* s, const char* format, ...) {
  if (!s->log) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogMessage(s->log, kLogProgress, kTag, "%s", line);
}

// A field as text: the settings file may fill one without its NUL.
std::string_view Field(const char* f, size_t capacity) { return {f, strnlen(f, capacity - 1)}; }

void CopyField(char* field, size_t capacity, std::string_view value) {
  size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  memcpy(field, value.data(), n);
  field[n] = '\0';
}

bool IsOneOf(uint8_t letter, const char* letters) {
  return letter != 0 && strchr(letters, static_cast<char>(letter)) != nullptr;
}

bool Contains(const sdi::AnswerView& v, const char* what) {
  return std::string_view(v.text, v.length).find(what) != std::string_view::npos;
}

void EmptyReply(HalvSDI12* s) { memset(s->sensorReply, 0, sizeof s->sensorReply); }

int WriteBytes(HalvSDI12* s, const char* data, uint32_t count) {
  uint32_t written = 0;
  int r = HSWrite(s->port, data, count, &written);
  if (r < 0) Log(s, "SDISendCommand got unexpected response (%d) from HCommWrite", r);
  return r;
}

// Waits for the answer's CR and reads it into sensorReply: the bytes read or the link's error.
int WaitAndRead(HalvSDI12* s, uint32_t timeoutMs) {
  int r = HSWait(s->port, timeoutMs, '\r');
  if (r < 0) {
    Log(s, "SDISendCommand got unexpected response (%d) from HCommWait", r);
    return r;
  }
  uint32_t got = 0;
  r = HSRead(s->port, s->sensorReply, kMaxAnswer, &got);
  if (r < 0) {
    Log(s, "SDISendCommand got unexpected response (%d) from HCommRead", r);
    return r;
  }
  s->sensorReply[got] = '\0';
  // Only line ends: the LF of an earlier answer that came after the purge, no answer.
  if (strspn(s->sensorReply, "\r\n") == got) {
    EmptyReply(s);
    return 0;
  }
  return static_cast<int>(got);
}

// Whether an answer can be the addressed sensor's: a command for one address takes only answers
// from there (the address change also from the new address, under which the sensor answers);
// the wildcard takes any.
bool FromAddressed(const char* command, size_t commandLength, const char* answer, size_t length) {
  if (commandLength == 0 || command[0] == '?') return true;
  const sdi::AnswerView v = sdi::ViewAnswer(answer, length);
  if (v.length == 0) return false;
  if (v.text[0] == command[0]) return true;
  return commandLength == 4 && command[1] == 'A' && command[3] == '!' && v.text[0] == command[2];
}

// The exchange with the answer left in sensorReply.
int Exchange(HalvSDI12* s, const std::string& command) {
  return SDISendCommand(s, command.c_str(), nullptr, nullptr, nullptr);
}

// A command with one character filled into its format (a new address, a type letter): refused
// when the caller found the character unfit for a command, a failed exchange logged for the
// caller.
int ExchangeWithChar(HalvSDI12* s, const char* caller, const char* what, const char* format, char c,
                     bool fit) {
  if (!fit) {
    Log(s, "%s refused %s 0x%02X: it cannot go into a command", caller, what,
        static_cast<unsigned char>(c));
    return halv::kOutOfRange;
  }
  char command[8];
  snprintf(command, sizeof command, format, c);
  const int r = Exchange(s, command);
  if (r < 0) Log(s, "%s recieved error %i", caller, r);
  return r;
}

// The value after the address: one white-space character skipped.
int TakeValue(const char* text, size_t length, char* out, size_t capacity) {
  if (out && capacity > 0) out[0] = '\0';
  if (length <= 1) return 0;
  const char* p = text + 1;
  size_t n = length - 1;
  if (text::IsSpace(*p)) {
    ++p;
    --n;
  }
  if (n == 0) return 0;
  if (!out || n + 1 > capacity) return halv::kUnexpectedReply;
  memcpy(out, p, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

// A write acknowledged by "OK", tried up to `tries` times.
struct WriteOutcome {
  int code = 0;
  bool answeredError = false;       // some attempt was answered "ERROR"
  bool lastExchangeFailed = false;  // the last attempt's exchange failed; code is its error
};

WriteOutcome WriteAcknowledged(HalvSDI12* s, const std::string& command) {
  WriteOutcome o;
  for (uint32_t attempt = 0; attempt < s->tries; ++attempt) {
    const bool last = attempt + 1 == s->tries;
    int r = Exchange(s, command);
    if (r > 0) {
      sdi::AnswerView v = sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r));
      if (Contains(v, "OK")) {
        o.code = 1;
        o.lastExchangeFailed = false;
        return o;
      }
      if (Contains(v, "ERROR")) {
        o.code = halv::kDeviceRejected;
        o.answeredError = true;
      } else if (o.code == 0) {
        o.code = halv::kNoAnswersAfterTries;
      }
    } else {
      if (o.code == 0) o.code = halv::kNoAnswersAfterTries;
      if (last) {
        o.code = r;
        o.lastExchangeFailed = true;
      }
    }
  }
  if (o.code == 0) o.code = halv::kNoAnswersAfterTries;  // no tries allowed: never success
  return o;
}

// "-1" as a whole value of the X4 answer becomes "+0" for the types that want it; an exponent
// such as "2.5e-1" is left alone.
bool RepairMinusOne(char* text, size_t length, bool complete) {
  bool changed = false;
  for (size_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '-' || text[i + 1] != '1') continue;
    if (i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E')) continue;
    const bool endsValue = i + 2 < length ? text[i + 2] == ' ' : complete;
    if (!endsValue) continue;
    text[i] = '+';
    text[i + 1] = '0';
    changed = true;
  }
  return changed;
}

// One number as scanf's "%f" reads it ("C" conventions whatever the locale): null when none.
const char* ReadFloat(const char* p, const char* end, float* out) {
  while (p < end && text::IsSpace(*p)) ++p;
  if (p < end && *p == '+' && p + 1 < end && p[1] != '-') ++p;
  auto [next, ec] = std::from_chars(p, end, *out, std::chars_format::general);
  if (ec != std::errc()) return nullptr;
  return next;
}

void AppendNumber(std::string& out, double value, std::chars_format format, int precision) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, format, precision);
  if (ec == std::errc()) out.append(buf, end);
}

}  // namespace

// ---- Parsers ----

namespace sdi {

AnswerView ViewAnswer(const char* answer, size_t length) {
  size_t i = 0;
  // The LF of an earlier answer's CR LF may still have been on its way.
  while (i < length && answer[i] == '\n') ++i;
  const char* text = answer + i;
  const size_t rest = length - i;
  const void* cr = memchr(text, '\r', rest);
  if (cr) return {text, static_cast<size_t>(static_cast<const char*>(cr) - text), true};
  return {text, rest, false};
}

int ReadAnswerValue(const char* answer, size_t length, char* out, size_t capacity) {
  if (out && capacity > 0) out[0] = '\0';
  AnswerView v = ViewAnswer(answer, length);
  if (!v.complete || v.length == 0) return halv::kUnexpectedReply;
  return TakeValue(v.text, v.length, out, capacity);
}

int ReadIdentification(const char* answer, size_t length, char* address,
                       char (&identity)[kSdiIdentitySize], uint32_t* firmwareNumber) {
  identity[0] = '\0';
  *firmwareNumber = 0;
  AnswerView v = ViewAnswer(answer, length);
  if (!v.complete || v.length == 0) return halv::kUnexpectedReply;
  *address = v.text[0];
  // After the address and the two SDI-12 version digits.
  constexpr size_t kIdentityStart = 3;
  if (v.length > kIdentityStart)
    CopyField(identity, kSdiIdentitySize, {v.text + kIdentityStart, v.length - kIdentityStart});
  // Characters 18 to 20 (the address is character 1): the sensor-version field.
  constexpr size_t kVersionStart = 17, kVersionEnd = 20;
  uint32_t version = 0;
  for (size_t i = kVersionStart; i < kVersionEnd && i < v.length && text::IsDigit(v.text[i]); ++i)
    version = version * 10 + static_cast<uint32_t>(v.text[i] - '0');
  *firmwareNumber = version;
  return 1;
}

int ReadTypeLetter(const char* answer, size_t length, uint8_t* letter) {
  AnswerView v = ViewAnswer(answer, length);
  if (!v.complete || v.length < 2) return 0;
  size_t i = 1;
  if (text::IsSpace(v.text[i])) ++i;
  if (i >= v.length) return 0;
  const unsigned char c = static_cast<unsigned char>(v.text[i]);
  // Letters run from '!' up to DEL (a type letter of its own); '!' itself ends a command.
  if (c <= 0x20 || c > 0x7F || c == '!') return 0;
  *letter = c;
  return 1;
}

bool IsCommandSafe(char c) { return c != '!' && c != '|' && !text::IsControl(c); }

bool IsCommandSafe(const char* text) {
  for (; text && *text; ++text)
    if (!IsCommandSafe(*text)) return false;
  return true;
}

}  // namespace sdi

// ---- The object and the exchange ----

HalvSDI12::HalvSDI12(HalvLog* l, TAV3N_Protocol* p)
    : address('0'),
      identity{},
      calibration{},
      calibration2{},
      sn{},
      typeLetter(0),
      firmwareNumber(0),
      log(l),
      port(p),
      sensorReply{},
      sensorTimeoutMs(kSdiDefaultTimeoutMs),
      tries(kSdiDefaultTries) {}

HalvSDI12::~HalvSDI12() = default;

int SDISendCommand(HalvSDI12* s, const char* command, char* reply, uint32_t* replyLength,
                   uint32_t* elapsedMs) {
  uint32_t unusedLength = 0, unusedElapsed = 0;
  if (!replyLength) replyLength = &unusedLength;
  if (!elapsedMs) elapsedMs = &unusedElapsed;
  const uint32_t start = HSMilliseconds();
  if (!s || !command || !s->port) {
    *elapsedMs = 0;
    if (reply) reply[0] = '\0';
    *replyLength = 0;
    return halv::kMissingArgument;
  }
  const uint32_t commandLength = static_cast<uint32_t>(strlen(command));
  int result = halv::kNoAnswersAfterTries;  // no tries allowed is never success
  bool breakDue = true;
  int got = 0;

  for (uint32_t attempt = 0; attempt < s->tries; ++attempt) {
    if (breakDue) {
      int r = WriteBytes(s, kBreak, 1);
      if (r < 0) {
        result = r;
        break;
      }
      HSDelay(kBreakPauseMs);
    }
    // Also without a break: the LF or a late answer to the recovery must not start this
    // attempt's answer.
    HSPurge(s->port, kPurgeDriver);
    EmptyReply(s);

    int r = WriteBytes(s, command, commandLength);
    if (r < 0) {
      result = r;
      break;
    }
    Log(s, "SDISendCommand sent \"%s\"", QuoteForLog(command).c_str());
    r = WaitAndRead(s, s->sensorTimeoutMs);
    if (r < 0) {
      result = r;
      break;
    }
    if (r > 0 && !FromAddressed(command, commandLength, s->sensorReply, static_cast<size_t>(r))) {
      // Another sensor's answer: this one stayed silent.
      Log(s, "SDISendCommand ignored \"%s\" from another address",
          QuoteForLog(s->sensorReply).c_str());
      r = 0;
    }
    if (r > 0) {
      got = r;
      result = 1;
      Log(s, "SDISendCommand recieved \"%s\"", QuoteForLog(s->sensorReply).c_str());
      break;
    }

    // Silence: is anybody there at all?
    for (uint32_t i = 0; i < kRecoveryBreaks && r >= 0; ++i) {
      r = WriteBytes(s, kBreak, 1);
      if (r >= 0) HSDelay(kRecoveryBreakPauseMs);
    }
    if (r >= 0) {
      HSPurge(s->port, kPurgeDriver);
      EmptyReply(s);
      r = WriteBytes(s, "?!", 2);
    }
    if (r >= 0) r = WaitAndRead(s, kRecoveryTimeoutMs);
    if (r < 0) {
      result = r;
      break;
    }
    if (r == 0) {
      result = halv::kNoAnswer;
      break;
    }
    result = halv::kNoAnswersAfterTries;
    breakDue = !breakDue;
  }

  *elapsedMs = HSMilliseconds() - start;
  if (result < 0) {
    if (reply) reply[0] = '\0';
    *replyLength = 0;
    return result;
  }
  if (reply && *replyLength > 0) {
    uint32_t n = static_cast<uint32_t>(got);
    if (n > *replyLength - 1) n = *replyLength - 1;
    memcpy(reply, s->sensorReply, n);
    reply[n] = '\0';
    *replyLength = n;
    if (n < static_cast<uint32_t>(got))
      Log(s, "DeviceCommand got %d more bytes than expected (%s)", got - static_cast<int>(n),
          QuoteForLog(command).c_str());
  }
  return got;
}

// ---- What a write sends back ----

namespace {

// The serial number SDISetSensorSN writes; empty when it writes none.
std::string SerialToWrite(const HalvSDI12* s) { return std::string(Field(s->sn, sizeof s->sn)); }

// Whether SDISetSensorCalibration writes the Xb table beside the X5 text.
bool WritesXb(const HalvSDI12* s) { return IsOneOf(s->typeLetter, "ywzxk"); }

// The texts SDISetSensorCalibration writes, both checked before either is sent.
bool CalibrationSafe(const HalvSDI12* s, const std::string& x5) {
  return sdi::IsCommandSafe(x5.c_str()) &&
         (!WritesXb(s) ||
          sdi::IsCommandSafe(std::string(Field(s->calibration2, sizeof s->calibration2)).c_str()));
}

}  // namespace

bool SDISensorInfoSendable(const HalvSDI12* s) {
  if (!s) return false;
  if (!sdi::IsCommandSafe(SerialToWrite(s).c_str()) || !sdi::IsCommandSafe(s->address))
    return false;
  const std::string x5(Field(s->calibration, sizeof s->calibration));
  // A ZUB-4 and an empty X5 text get no calibration written.
  return s->typeLetter == '^' || x5.empty() || CalibrationSafe(s, x5);
}

// ---- Everything at once ----

int SDIGetSensorInfo(HalvSDI12* s) {
  s->identity[0] = '\0';
  s->calibration[0] = '\0';
  s->calibration2[0] = '\0';
  s->sn[0] = '\0';
  s->firmwareNumber = 0;
  s->address = '0';
  s->typeLetter = 0;

  int r = SDIGetSensorVersion(s);
  if (r < 0) return r;
  SDIGetSensorType(s);
  SDIGetSensorSN(s);
  r = SDIGetSensorCalibration(s);
  if (r < 0) return r;
  if (IsOneOf(s->typeLetter, "ut") && s->firmwareNumber < kNewX4Version) SDIConvertCalibration(s);
  return 1;
}

int SDISetSensorInfo(HalvSDI12* s) {
  SDISetSensorSN(s);
  int result = 1;
  int r = SDISetSensorAddress(s, s->address);
  if (r < 0) result = r;
  r = SDISetSensorCalibration(s, s->calibration);
  if (r < 0) result = r;
  return result;
}

// ---- Identification, address, type ----

int SDIGetSensorVersion(HalvSDI12* s) {
  int r = Exchange(s, "?I!");
  if (r > 0) {
    char address = '0';
    char identity[kSdiIdentitySize];
    uint32_t version = 0;
    r = sdi::ReadIdentification(s->sensorReply, static_cast<size_t>(r), &address, identity,
                                &version);
    if (r > 0) {
      s->address = address;
      memcpy(s->identity, identity, sizeof identity);
      s->firmwareNumber = version;
      Log(s, "SDIGetSensorVersion found sensor info: %s", QuoteForLog(s->identity).c_str());
      return static_cast<int>(s->firmwareNumber);
    }
  }
  Log(s, "SDIGetSensorVersion recieved error %i", r);
  return r;
}

int SDISetSensorAddress(HalvSDI12* s, char newAddress) {
  const int r = ExchangeWithChar(s, "SDISetSensorAddress", "address", "0A%c!", newAddress,
                                 sdi::IsCommandSafe(newAddress));
  if (r < 0) return r;
  sdi::AnswerView v = sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r));
  if (v.complete && v.length > 0 && v.text[0] == newAddress) {
    Log(s, "SDISetSensorAddress successfully set sensor address to '%c'", newAddress);
    return 1;
  }
  Log(s, "SDISetSensorAddress could not set sensor address to '%c'", newAddress);
  return halv::kUnexpectedReply;
}

int SDIGetSensorType(HalvSDI12* s) {
  int r = Exchange(s, "?X8!");
  uint8_t letter = 0;
  int result;
  if (r < 0) Log(s, "SDIGetSensorType recieved error %i", r);
  if (r > 0 && sdi::ReadTypeLetter(s->sensorReply, static_cast<size_t>(r), &letter) == 1) {
    s->typeLetter = letter;
    result = 1;
  } else {
    // No letter (a failed exchange, or an answer that is only the address): the model name,
    // where it gives one; a letter held before stays otherwise.
    if (s->identity[0] == '\0') SDIGetSensorVersion(s);
    std::string_view identity = Field(s->identity, sizeof s->identity);
    if (identity.find("7KR   ") != std::string_view::npos)
      s->typeLetter = 'z';
    else if (identity.find("RL-KV ") != std::string_view::npos)
      s->typeLetter = '}';
    else if (identity.find("RL-KR ") != std::string_view::npos)
      s->typeLetter = 0x7F;
    result = s->typeLetter != 0 ? 1 : halv::kNotSupported;
  }
  if (result != 1)
    Log(s, "SDIGetSensorType couldn't detirmine sensor type");
  else
    Log(s, "SDIGetSensorType found sensor type as \"%c\"", s->typeLetter);
  return result;
}

int SDISetSensorType(HalvSDI12* s, uint32_t type) {
  if (type == 0 || type == 255) {
    Log(s, "SDISetSensorType didn't get a valid sensor type (%c)", static_cast<char>(type));
    return halv::kOutOfRange;
  }
  struct Family {
    uint32_t code;
    const char* letters;
    const char* refusal;
  };
  static const Family kFamilies[] = {
      {kSdiFamilyQlm, "sron", "SDISetSensorType didn't get a valid QLM Sensor type (%c)"},
      {kSdiFamilyTwx, "yl", "SDISetSensorType didn't get a valid TWX Sensor type (%c)"},
      {kSdiFamilyHlx, "tjie", "SDISetSensorType didn't get a valid HLX Sensor type (%c)"},
      {kSdiFamilyBr, "pf", "SDISetSensorType didn't get a valid BR-x Sensor type (%c)"},
  };
  char letter = 0;
  bool family = false;
  for (const auto& f : kFamilies) {
    if (f.code != type) continue;
    family = true;
    if (!IsOneOf(s->typeLetter, f.letters)) {
      Log(s, f.refusal, static_cast<char>(s->typeLetter));
      return halv::kUnexpectedReply;
    }
    letter = static_cast<char>(s->typeLetter);
  }
  if (!family) {
    if (type > 0xFF) {  // not a letter: its low byte would set some other type
      Log(s, "SDISetSensorType didn't get a valid sensor type (%u)", type);
      return halv::kOutOfRange;
    }
    letter = static_cast<char>(type);
  }
  // DEL is a letter of its own (the TAV3N-KR sensor's), not a control character here.
  const bool fit = letter == '\x7f' || sdi::IsCommandSafe(letter);
  const int r = ExchangeWithChar(s, "SDISetSensorType", "type letter", "?X9 %c!", letter, fit);
  if (r < 0) return r;
  if (Contains(sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r)), "OK")) {
    Log(s, "SDISetSensorType successfully set sensor type to \"%c\"", letter);
    return 1;
  }
  Log(s, "SDISetSensorType could not set sensor type to \"%c\"", letter);
  return halv::kUnexpectedReply;
}

// ---- Serial number ----

int SDIGetSensorSN(HalvSDI12* s) {
  int r = Exchange(s, "?X#!");
  if (r < 0) {
    Log(s, "SDIGetSensorSN recieved error %i looking for X#", r);
    return r;
  }
  char value[kSdiSerialSize];
  int n = sdi::ReadAnswerValue(s->sensorReply, static_cast<size_t>(r), value, sizeof value);
  if (n == 0) return 0;  // the sensor has none
  if (n < 0) {
    // Cut to fit, it would be written back as another number.
    Log(s, "SDIGetSensorSN got no usable serial number in \"%s\"",
        QuoteForLog(s->sensorReply).c_str());
    return n;
  }
  memcpy(s->sn, value, static_cast<size_t>(n) + 1);
  Log(s, "SDIGetSensorSN found SN \"%s\"", QuoteForLog(s->sn).c_str());
  return 1;
}

int SDISetSensorSN(HalvSDI12* s) {
  const std::string value = SerialToWrite(s);
  if (value.empty()) {
    Log(s, "SDISetSensorSN didn't find a valid serial number");
    return 0;
  }
  if (!sdi::IsCommandSafe(value.c_str())) {
    Log(s, "SDISetSensorSN refused serial number \"%s\": it cannot go into a command",
        QuoteForLog(value.c_str()).c_str());
    return halv::kOutOfRange;
  }
  WriteOutcome o = WriteAcknowledged(s, "?X#" + value + "!");
  if (o.code == 1) {
    Log(s, "SDISetSensorSN successfully set sensor serial number to \"%s\"",
        QuoteForLog(value.c_str()).c_str());
    return 1;
  }
  if (o.lastExchangeFailed)
    Log(s, "SDISetSensorSN recieved error %i setting serial number.", o.code);
  return o.code;
}

// ---- Calibration ----

int SDIGetSensorCalibration(HalvSDI12* s) {
  if (s->typeLetter == '^') {
    Log(s, "SDIGetSensorCalibration no calibration for version ZUB-4");
    return 0;
  }
  int r = 0;
  for (uint32_t i = 0; i < kAttentionTries; ++i) {
    r = Exchange(s, "?!");
    if (r > 0) break;
  }
  if (r < 0) Log(s, "SDIGetSensorCalibration \"attention sequence\" recieved error %i", r);

  r = Exchange(s, "?X4!");
  if (r < 0) {
    Log(s, "SDIGetSensorCalibration recieved error %i looking for X4", r);
    return r;
  }
  sdi::AnswerView v = sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r));
  char* x4 = s->sensorReply + (v.text - s->sensorReply);
  if (IsOneOf(s->typeLetter, "zxk") && RepairMinusOne(x4, v.length, v.complete))
    Log(s, "SDIGetSensorCalibration updated X4 to remove '-1'");
  char value[kSdiCalibrationSize];
  int n = sdi::ReadAnswerValue(s->sensorReply, static_cast<size_t>(r), value, sizeof value);
  if (n <= 0) {
    // Only the address, or an answer cut short: nothing that could be written back.
    Log(s, "SDIGetSensorCalibration got no X4 calibration in \"%s\"",
        QuoteForLog(s->sensorReply).c_str());
    return halv::kUnexpectedReply;
  }
  memcpy(s->calibration, value, static_cast<size_t>(n) + 1);
  Log(s, "SDIGetSensorCalibration found calibration X4 \"%s\"",
      QuoteForLog(s->calibration).c_str());

  if (!IsOneOf(s->typeLetter, "ylwzxk")) return 1;

  r = Exchange(s, "?Xa!");
  const bool ok = r > 0;
  std::string answer;  // address included
  size_t answerLength = 0;
  if (!ok) {
    Log(s, "SDIGetSensorCalibration recieved error %i looking for Xa", r);
    if (s->typeLetter == 'y') return r;
  } else {
    v = sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r));
    if (!v.complete) {
      Log(s, "SDIGetSensorCalibration got no Xa calibration in \"%s\"",
          QuoteForLog(s->sensorReply).c_str());
      return halv::kUnexpectedReply;
    }
    answer.assign(v.text, v.length);
    answerLength = static_cast<size_t>(r) - static_cast<size_t>(v.text - s->sensorReply);
  }

  bool replaced = false;
  auto defaultTables = [&](uint32_t low, uint32_t high, const char* newer) {
    const uint32_t version = s->firmwareNumber;
    bool good = ok;
    if (!ok || answerLength < kShortXaAnswer) {
      good = true;
      if (version < low) {
        answer = kOldXaTable;
        replaced = true;
      } else if (version <= high) {
        answer = newer;
        replaced = true;
      }
    }
    if (good && version >= low && version <= high) {
      const char* from = answer.empty() ? "" : answer.c_str() + 1;
      if (strncmp(from, kXaCompareText, kCompareLength) != 0) {
        answer = newer;
        replaced = true;
      }
    }
  };
  if (IsOneOf(s->typeLetter, "zx")) defaultTables(356, 399, kNewerZxTable);
  if (s->typeLetter == 'w') defaultTables(353, 401, kNewerWTable);

  s->calibration2[0] = '\0';
  if (!answer.empty())
    TakeValue(answer.data(), answer.size(), s->calibration2, sizeof s->calibration2);
  Log(s, "SDIGetSensorCalibration %s calibration Xa \"%s\"", replaced ? "set" : "found",
      QuoteForLog(s->calibration2).c_str());
  return 1;
}

int SDISetSensorCalibration(HalvSDI12* s, const char* text) {
  if (s->typeLetter == '^') {
    Log(s, "SDISetSensorCalibration skipped ZUB-4");
    return 0;
  }
  std::string x5(text ? std::string_view(text) : Field(s->calibration, sizeof s->calibration));
  if (x5.empty()) {
    Log(s, "SDISetSensorCalibration doesn't have a valid X5 calibration string");
    return 0;
  }
  const bool xbType = WritesXb(s);
  std::string xb(Field(s->calibration2, sizeof s->calibration2));
  if (!CalibrationSafe(s, x5)) {
    Log(s, "SDISetSensorCalibration refused a calibration text that cannot go into a command");
    return halv::kOutOfRange;
  }

  WriteOutcome x5Outcome = WriteAcknowledged(s, "?X5" + x5 + "!");
  if (x5Outcome.code == 1)
    Log(s, "SDISetSensorCalibration successfully set sensor X5 calibration to \"%s\"",
        QuoteForLog(x5.c_str()).c_str());
  else if (x5Outcome.lastExchangeFailed)
    Log(s, "SDISetSensorCalibration recieved error %i for X5", x5Outcome.code);

  bool xbSent = false;
  WriteOutcome xbOutcome;
  if (xbType) {
    if (xb.empty()) {
      // An empty "?Xb!" would clear the sensor's second table.
      Log(s, "SDISetSensorCalibration doesn't have a valid Xb calibration string");
    } else {
      xbSent = true;
      xbOutcome = WriteAcknowledged(s, "?Xb" + xb + "!");
      if (xbOutcome.code == 1)
        Log(s, "SDISetSensorCalibration successfully set sensor Xb calibration to \"%s\"",
            QuoteForLog(xb.c_str()).c_str());
      else if (xbOutcome.lastExchangeFailed)
        Log(s, "SDISetSensorCalibration recieved error %i for Xb", xbOutcome.code);
    }
  }

  int result;
  const bool x5Ok = x5Outcome.code == 1;
  if (!xbSent || xbOutcome.code == 1)
    result = x5Outcome.code;
  else if (x5Ok)
    result = xbOutcome.code;
  else
    result =
        xbOutcome.answeredError || xbOutcome.lastExchangeFailed ? xbOutcome.code : x5Outcome.code;
  if (result != 1) Log(s, "SDISetSensorCalibration did not set sensor calibration");
  return result;
}

int SDIConvertCalibration(HalvSDI12* s) {
  if (s->firmwareNumber >= kNewX4Version) return 0;
  std::string_view old = Field(s->calibration, sizeof s->calibration);
  float n[9] = {};
  int count = 0;
  const char* p = old.data();
  const char* end = old.data() + old.size();
  while (count < 9 && (p = ReadFloat(p, end, &n[count])) != nullptr) ++count;

  if (count == 9) {
    const float span = n[2] - n[1];
    const float a = -1000.0f * n[1] / span;
    const float b = 1000.0f / span;
    const float c = 0.0f;
    const float d = (n[4] + n[5]) * 0.5f;
    const float values[] = {n[0], a, b, c, d, n[8]};
    bool finite = span != 0.0f;
    for (float f : values) finite = finite && std::isfinite(f);
    if (finite) {
      std::string out;
      AppendNumber(out, n[0], std::chars_format::fixed, 3);
      for (float f : {a, b, c}) {
        out += ' ';
        AppendNumber(out, f, std::chars_format::scientific, 6);
      }
      out += ' ';
      AppendNumber(out, d, std::chars_format::fixed, 1);
      out += ' ';
      AppendNumber(out, n[8], std::chars_format::fixed, 1);
      CopyField(s->calibration, kMaxAnswer + 1, out);
      return 1;
    }
  }
  // Zeros or "inf" written back would be the sensor's calibration from then on.
  Log(s, "SDIConvertCalibration left calibration \"%s\" as read: not nine numbers it can convert",
      QuoteForLog(std::string(old).c_str()).c_str());
  return 0;
}

// ---- Loader and firmware ----

int SDIInvokeHalvBSL(HalvSDI12* s) {
  const uint32_t tries = s->tries, timeoutMs = s->sensorTimeoutMs;
  s->tries = 1;
  s->sensorTimeoutMs = kLoaderTimeoutMs;
  int r = Exchange(s, "?B!");
  s->tries = tries;
  s->sensorTimeoutMs = timeoutMs;
  if (r > 0 && Contains(sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r)), "No BSL")) {
    Log(s, "SDIInvokeHalvBSL: sensor reported a missing HalvBSL");
    return halv::kSensorNoLoader;
  }
  uint32_t written = 0;
  HSWrite(s->port, "]", 1, &written);
  HSDelay(kLoaderKeyPauseMs);
  HSWrite(s->port, "P", 1, &written);
  HSDelay(kLoaderKeyPauseMs);
  return 1;
}

int SDICheckBinary(HalvSDI12* s) {
  int r = Exchange(s, "?post!");
  if (r < 0) {
    Log(s, "SDICheckBinary recieved error %i", r);
    return r;
  }
  sdi::AnswerView v = sdi::ViewAnswer(s->sensorReply, static_cast<size_t>(r));
  if (Contains(v, "Code Good")) {
    Log(s, "SDICheckBinary found good firmware");
    return 1;
  }
  if (Contains(v, "Code Corrupt")) {
    Log(s, "SDICheckBinary found corrupt firmware");
    return halv::kSensorFirmwareCorrupt;
  }
  Log(s, "SDICheckBinary unable to check firmware");
  return halv::kNotSupported;
}
