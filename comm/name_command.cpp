// The logger's device name ("get -i" / "set -i"), which the erase also reads to check identity.
#include <cstdio>
#include <cstring>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"

namespace {
constexpr uint32_t kSettingTimeoutMs = 1500;
constexpr uint32_t kSettingReplySize = 32;
}  // namespace

// With set nonzero, checks value with ValidateDeviceName, sends "set -i <value>\r" and counts the
// reply a success only when it holds the firmware's acknowledgement. Otherwise sends "get -i\r"
// and copies the name into value, which must then hold 9 bytes. Returns 1 on success, else the
// validation result or an error code.
int NameCommand(TAV3N_Protocol* c, char* value, int set) {
  const char* tag = c->portName;
  if (!value) return halv::kMissingArgument;
  char reply[kSettingReplySize];
  uint32_t length = sizeof reply, elapsed = 0;
  int result;
  if (set) {
    int valid = ValidateDeviceName(c, value);
    if (valid != 1) {
      LogMessage(c->log, kLogError, tag, "NameCommand: \"%s\" is an illegal device name (error %d)", value, valid);
      return valid;
    }
    char command[24];
    snprintf(command, sizeof command, "set -i %s\r", value);
    result = DeviceCommand(c, command, '>', kSettingTimeoutMs, reply, &length, &elapsed);
    if (result > 0) {
      const char* ack = c->deviceInfo.newFirmware ? "OK" : "\r>";
      if (strstr(reply, ack)) {
        LogMessage(c->log, kLogProgress, tag, "NameCommand set device name to \"%s\" (%d ms)", value,
                   static_cast<int>(elapsed));
        return 1;
      }
      result = halv::kUnexpectedReply;
    }
  } else {
    result = DeviceCommand(c, "get -i\r", '>', kSettingTimeoutMs, reply, &length, &elapsed);
    if (result == halv::kEmptyAnswer) return halv::kNoName;  // an uninitialised device
    if (result > 0) {
      // The name is the first word after the first carriage return, or from the reply's start when
      // there is none: "get -i\r  LOG7\r>" gives "LOG7".
      const char* p = strchr(reply, '\r');
      p = p ? p + 1 : reply;
      p = text::SkipSpace(p);
      // At most 8 characters are copied; a longer word is cut.
      size_t n = 0;
      while (n < 8 && p[n] && !text::IsSpace(p[n])) ++n;
      if (n == 0) {
        LogMessage(c->log, kLogProgress, tag, "NameCommand couldn't find device name (%d ms)", static_cast<int>(elapsed));
        result = halv::kUnexpectedReply;
      } else {
        memcpy(value, p, n);
        value[n] = '\0';
        LogMessage(c->log, kLogProgress, tag, "NameCommand found device named \"%s\" (%d ms)", value,
                   static_cast<int>(elapsed));
        return 1;
      }
    }
  }
  // Reached by a failed exchange, or by a reply with no acknowledgement or no name.
  LogMessage(c->log, kLogError, tag, "NameCommand failed with error %d (%d ms)", result, static_cast<int>(elapsed));
  return result;
}
