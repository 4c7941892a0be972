// From a closed port to a device at its prompt and back: connect, login with an optional speed
// change, and disconnect.
#include <cstring>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/log_redact.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"

namespace {

// Index 2 is the lowest index accepted. Lower indices are refused by UsableBaudIndex.
constexpr int8_t kBaudIndex9600 = 2;
constexpr int32_t kBaud9600 = 9600;
constexpr uint32_t kSpeedTimeoutMs = 1500;
constexpr uint32_t kLoginTimeoutMs = 1500;
constexpr size_t kQueryReplyName = 9;  // a device name and its NUL

// "set -baud" codes: the code is the index of the speed here.
constexpr int32_t kSpeedCodes[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};

// The range is [2, kBaudTableSize), which keeps BaudTable lookups inside the table.
bool UsableBaudIndex(int8_t index) { return index >= kBaudIndex9600 && index < kBaudTableSize; }

// Forgets the identified device and its reset count. The port is left as it is.
void ClearDevice(TAV3N_Protocol* c) {
  ClearDeviceInfo(&c->deviceInfo);
  c->resetCount = 0;
}

// Setting connectionType to kConnectionNone is how ConnectDevice and DisconnectDevice recognise a
// closed port.
void ClosePort(TAV3N_Protocol* c) {
  HSClose(c);
  c->params.connectionType = kConnectionNone;
}

constexpr uint32_t kRadioProgramTries = 3;

// Over the radio: discovery when no name is given, a named login, and one wake-up of a sleeping
// logger when nothing answers. Returns the result before the outcome is judged.
int RadioLogin(TAV3N_Protocol* c, char* name) {
  bool woken = false;
  int r = halv::kNoAnswer;
  for (;;) {
    bool wake = false;
    // If discovery filled name and the login then went unanswered, the pass after the wake-up logs
    // in by that name without discovering again.
    if (name[0] == '\0') {
      char found[kQueryReplyName];
      r = QueryCommand(c, found, kQueryDiscover);
      if (r == halv::kCancelled) return r;
      if (r == halv::kNoAnswer || r == halv::kNoAnswersAfterTries) {
        wake = true;
      } else if (r < 0) {
        return r;
      } else {
        // The request's name field holds a device name and its NUL.
        size_t n = strnlen(found, kQueryReplyName - 1);
        memcpy(name, found, n);
        name[n] = '\0';
      }
    }
    if (!wake) {
      r = LoginCommand(c, name);
      if (r > 0) {
        SetDeviceText(c->deviceInfo.name, name);
        return 1;
      }
      // Only kNoAnswer from the login leads to a wake-up. Discovery also wakes on
      // kNoAnswersAfterTries.
      if (r != halv::kNoAnswer) return r;
    }
    if (woken) return r;
    woken = true;
    r = SendWake(c);
    if (r == halv::kCancelled) return r;
  }
}

}  // namespace

// The call runs in this order: check the arguments, forget the old device, pick the tries for the
// link type, check the speed index and the port name, reuse or open the port at 9600, store the
// parameters, optionally program the radio modem, and log in.
int ConnectDevice(TAV3N_Protocol* c, ConnectParams* params) {
  if (!c || !params) return halv::kMissingArgument;
  if (!c->replyBuffer || !c->receiveBuffer) return halv::kOutOfMemory;
  ClearDevice(c);

  // Types 20, 40, 100, 110 and 120 give kNotForThisType. Any other unknown type gives
  // kMissingArgument.
  switch (params->connectionType) {
    case kConnectionNone:
      return halv::kOutOfRange;
    case kConnectionCable:
      c->currentTries = c->linkOptions.cableTries;
      break;
    case kConnectionRadio:
      c->currentTries = c->linkOptions.radioTries;
      break;
    case 20:
    case 40:
    case 100:
    case 110:
    case 120:
      return halv::kNotForThisType;
    default:
      return halv::kMissingArgument;
  }
  // A tries setting of 0 becomes 1 so that every retry loop runs at least once.
  if (c->currentTries == 0) c->currentTries = 1;

  // The default is written back into the caller's params.
  if (params->baudIndex == 0) params->baudIndex = kBaudIndex9600;
  // An index outside the speeds a device can be switched to would read past the table, or
  // (1200 baud, which "set -baud" cannot say) leave host and device at different speeds.
  if (!UsableBaudIndex(params->baudIndex)) return halv::kOutOfRange;
  // A name that does not fit would be cut, and a cut name opens another port.
  if (!memchr(params->portName, '\0', sizeof params->portName)) return halv::kOutOfRange;

  // A port still open from an earlier connection is reused only for the same port.
  const bool open = c->handle != 0 && c->handle != kInvalidHandle;
  // The existing connection is closed when its handle is no longer open or it names another port.
  // The test at 682 then reopens it.
  if (c->params.connectionType != kConnectionNone &&
      (!open || strcmp(c->portName, params->portName) != 0)) {
    ClosePort(c);
  }
  if (c->params.connectionType == kConnectionNone) {
    int r = HSOpen(c, params->portName, kBaud9600);
    if (r < 0) return r;
  }
  // This copy is made only after the port is open, so a failed HSOpen leaves connectionType at
  // kConnectionNone. DeviceLogin later updates params->baudIndex, not this copy.
  c->params = *params;
  HSDelay(100);

  if (params->connectionType == kConnectionRadio && params->programRadio) {
    // The local modem first takes the channel and system id of the logger to reach.
    c->currentTries = kRadioProgramTries;
    uint32_t items = kRadioChannel | kRadioSystemId;
    // Only a result of exactly 1 counts. The tries are lowered to 3 for the programming and then
    // restored to the radio setting.
    int r = Qx2Config(c, &c->params.radioChannel, &c->params.radioSystemId, nullptr, kRadioProgram, &items);
    if (r != 1) {
      if (!c->linkOptions.keepPortOpen) ClosePort(c);
      return halv::kRadioModemFailed;
    }
    c->currentTries = c->linkOptions.radioTries;
  }

  // On failure the port stays open only if keepPortOpen is set. Success and failure both leave the
  // resulting speed index in params->baudIndex.
  int r = DeviceLogin(c, params->deviceName, params->reserved, &params->baudIndex);
  if (r < 0 && !c->linkOptions.keepPortOpen) ClosePort(c);
  return r;
}

// The host is first returned to 9600. The radio path logs in by name or discovery and always stays
// at 9600. The cable path asks for the version and then, if the device can change speed, switches
// device and host to BaudTable[*baudIndex].
int DeviceLogin(TAV3N_Protocol* c, char* name, const char* /*reserved*/, int8_t* baudIndex) {
  if (!c || !name || !baudIndex) return halv::kMissingArgument;
  if (!UsableBaudIndex(*baudIndex)) return halv::kOutOfRange;
  const char* tag = c->portName;

  if (c->hostBaud != kBaud9600) {
    int r = HSHostBaud(c, kBaud9600);
    if (r < 0) {
      LogMessage(c->log, kLogProgress, tag, "DeviceLogin: host reports it can't change baud (error %d)", r);
      return halv::kNoConnection;
    }
  }
  if (c->params.connectionType == kConnectionRadio) {
    int r = RadioLogin(c, name);
    if (r == halv::kCancelled) return r;
    if (r == halv::kNoAnswer || r == halv::kNoAnswersAfterTries) {
      LogMessage(c->log, kLogProgress, tag, "DeviceLogin: nothing is listening over the radio");
      return halv::kNoConnection;
    }
    if (r == halv::kEchoes || r == halv::kRelayRequired) {
      LogMessage(c->log, kLogError, tag, "DeviceLogin thinks a relay must be active");
      return halv::kRelayRequired;
    }
    if (r < 0) {
      LogMessage(c->log, kLogProgress, tag, "DeviceLogin failed with error %d", r);
      return r;
    }
    // A login can succeed while the name is still empty, when discovery returned no name. That
    // case counts as no connection.
    if (c->deviceInfo.name[0] == '\0') {
      LogMessage(c->log, kLogProgress, tag, "DeviceLogin: nothing is listening over the radio");
      return halv::kNoConnection;
    }
    // Not identified here: the version fields stay empty until the settings read them.
    *baudIndex = kBaudIndex9600;
    LogMessage(c->log, kLogProgress, tag, "DeviceLogin communicating with a device running %s at %d baud",
               c->deviceInfo.versionLine, c->hostBaud);
    return 1;
  }

  int r = VerCommand(c, kSkipShow);
  if (r == halv::kNoAnswer) {
    LogMessage(c->log, kLogProgress, tag, "DeviceLogin: nothing is listening over the serial port");
    return halv::kNoConnection;
  }
  if (r < 0) {
    LogMessage(c->log, kLogProgress, tag, "DeviceLogin failed with error %d", r);
    return r;
  }
  // The lookup stays inside the table because the index was checked on entry.
  const int32_t speed = BaudTable[*baudIndex];
  if ((c->deviceInfo.capabilities & cap::kSpeedChange) && speed != c->hostBaud) {
    int s = SetBaudCommand(c, speed);
    if (s > 0) {
      int h = HSHostBaud(c, speed);
      if (h < 0) {
        // The device has already changed its speed.
        LogMessage(c->log, kLogError, tag, "DeviceLogin: host reports it can't change baud (error %d)", h);
        return halv::kNoConnection;
      }
    } else {
      // The host is at 9600 by this point, so reporting index 2 tells the caller the speed in use.
      LogMessage(c->log, kLogProgress, tag, "DeviceLogin: device didn't change baud rate (error %d)", s);
      *baudIndex = kBaudIndex9600;
    }
  } else {
    *baudIndex = kBaudIndex9600;
  }
  LogMessage(c->log, kLogProgress, tag, "DeviceLogin communicating with a device running %s at %d baud",
             c->deviceInfo.versionLine, c->hostBaud);
  return 1;
}

// The name may have up to 8 characters, so the longest command, "login " plus 8 characters plus
// "\r" and a NUL, takes 16 of the 20 bytes. An empty answer counts as a successful login, and any
// other answer must contain the prompt.
int LoginCommand(TAV3N_Protocol* c, const char* name) {
  const char* tag = c->portName;
  const size_t n = name ? strlen(name) : 0;
  if (n > 8) {
    LogMessage(c->log, kLogError, tag, "LoginCommand: Device name %s is wrong length (%d characters)", name,
               static_cast<int>(n));
    return halv::kNameTooLong;
  }
  // A control character would end the line early and start another command.
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    if (ch < 0x20 || ch == 0x7F) return halv::kOutOfRange;
  }
  char command[20];
  if (n == 0)
    snprintf(command, sizeof command, "login\r");
  else
    snprintf(command, sizeof command, "login %s\r", name);
  char reply[10];
  uint32_t length = sizeof reply, elapsed = 0;
  int r = DeviceCommand(c, command, '>', kLoginTimeoutMs, reply, &length, &elapsed);
  if (r == halv::kEmptyAnswer) return 1;
  if (r <= 0) return r;
  return strchr(reply, '>') ? 1 : halv::kUnexpectedReply;
}

int SetBaudCommand(TAV3N_Protocol* c, int32_t baud) {
  const char* tag = c->portName;
  if (!c->deviceInfo.newFirmware) {
    LogMessage(c->log, kLogProgress, tag, "SetBaudCommand: device (%s) can't change baud rate", c->deviceInfo.name);
    return halv::kNotSupported;
  }
  // The code is the position of the speed in kSpeedCodes: 115200 gives "set -baud 4". A speed not
  // listed sends code 0, which is 9600.
  int code = -1;
  for (int i = 0; i < static_cast<int>(sizeof kSpeedCodes / sizeof kSpeedCodes[0]); ++i)
    if (kSpeedCodes[i] == baud) code = i;
  if (code < 0) {
    LogMessage(c->log, kLogProgress, tag, "SetBaudCommand: unsupported baud rate %d, using 9600", baud);
    code = 0;
  }
  char command[24];
  snprintf(command, sizeof command, "set -baud %d\r", code);

  // If currentTries is 0 the loop does not run, and this value is returned.
  int result = halv::kNoAnswersAfterTries;  // no attempt allowed is no success
  uint32_t elapsed = 0;
  const uint32_t attempts = c->currentTries;
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    char reply[32];
    uint32_t length = sizeof reply;
    // The reply is read up to 'K', the end of "OK".
    int r = DeviceCommand(c, command, 'K', kSpeedTimeoutMs, reply, &length, &elapsed);
    if (r > 0) {
      if (strstr(reply, "OK")) {
        LogMessage(c->log, kLogProgress, tag, "SetBaudCommand set device baud rate to %d (%d ms)", baud,
                   static_cast<int>(elapsed));
        result = 1;
        break;
      }
      // A bare prompt means another try. If it was the last try, the result is kUnexpectedReply.
      if (strstr(reply, "\r>")) {
        result = halv::kUnexpectedReply;
        LogMessage(c->log, kLogProgress, tag, "SetBaudCommand failed (heard prompt): trying again (%d ms)",
                   static_cast<int>(elapsed));
        continue;
      }
      LogMessage(c->log, kLogProgress, tag, "SetBaudCommand failed: heard: %s (%d ms)", RedactForLog(reply).c_str(),
                 static_cast<int>(elapsed));
      result = halv::kUnexpectedReply;
      break;
    }
    // Silence counts as success only when 9600 is asked for. When the host is at 9600, there is a
    // pause of 1500 before the next try.
    if (r == halv::kNoAnswer) {
      if (baud == kBaud9600) {
        result = 1;
        break;
      }
      result = halv::kNoAnswer;
      if (c->hostBaud == kBaud9600) HSDelay(1500);
      continue;
    }
    // Any other error is kept but does not end the loop; the next try may still succeed.
    result = r;
  }
  if (result < 0)
    LogMessage(c->log, kLogError, tag, "SetBaudCommand failed with error %d (%d ms)", result,
               static_cast<int>(elapsed));
  HSDelay(100);
  return result;
}

// Returns 0 when nothing is connected. A cable disconnect returns 1 even if switching back to 9600
// fails. A radio disconnect returns kNoAnswersAfterTries when skipLogout is set or when every try
// still heard a reply.
int DisconnectDevice(TAV3N_Protocol* c, int skipLogout) {
  if (c->params.connectionType == kConnectionNone) return 0;
  const char* tag = c->portName;
  int result = 1;
  if (c->params.connectionType == kConnectionCable) {
    if (c->hostBaud != kBaud9600) SetBaudCommand(c, kBaud9600);
  } else {
    result = halv::kNoAnswersAfterTries;
    if (!skipLogout) {
      char login[24];
      snprintf(login, sizeof login, "login %s\r", c->deviceInfo.name);
      const int echo = c->linkOptions.echoMode;
      for (uint32_t attempt = 0; attempt < c->currentTries; ++attempt) {
        HSPurge(c, kPurgeDriver);
        c->replyBuffer[0] = '\0';
        uint32_t written = 0;
        // "logout" followed by a login with the device's own name is repeated until a read returns
        // nothing.
        HSWrite(c, "logout\r", 7, &written);
        if (echo & 2) TerminalEcho("logout\r");
        HSDelay(100);
        HSWrite(c, login, static_cast<uint32_t>(strlen(login)), &written);
        if (echo & 2) TerminalEcho(login);
        uint32_t got = 0;
        HSRead(c, c->replyBuffer, 31, &got);
        // Silence after the logout is the only sign that the device has disconnected.
        if (got == 0) {
          result = 1;  // the device is gone
          break;
        }
        if (got > 0) {
          c->replyBuffer[got] = '\0';
          if (echo & 1) TerminalEcho(c->replyBuffer);
        }
        LogMessage(c->log, kLogProgress, tag, "DisconnectDevice: Device didn't disconnect, retrying");
      }
    }
  }
  // When the port is kept open, the host speed goes back to 9600 and connectionType is left set. A
  // later ConnectDevice for the same port then reuses the port instead of reopening it.
  ClearDevice(c);
  if (!c->linkOptions.keepPortOpen) {
    ClosePort(c);
  } else {
    int r = HSHostBaud(c, kBaud9600);
    if (r < 0) {
      ClosePort(c);
      LogMessage(c->log, kLogError, tag,
                 "DisconnectDevice: Error setting host baud rate; can't keep port open (error %d)", r);
    }
  }
  if (result > 0) LogMessage(c->log, kLogProgress, tag, "DisconnectDevice successful");
  return result;
}
