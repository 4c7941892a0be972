// The device clock (local wall-clock seconds since 2000-01-01) and the erase of stored data.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "comm/waits.h"
#include "platform/clock.h"

namespace {

// The device counts wall-clock seconds from 2000-01-01, so this is subtracted from a Unix count to
// get the device's value. For example, 946771200 (one day later) gives 86400.
constexpr long long kUnix2000 = 946684800;  // 2000-01-01 00:00 UTC
constexpr uint32_t kClockSetTimeoutMs = 1500;
constexpr uint32_t kClockReadTimeoutMs = 3000;
constexpr uint32_t kClockReplySize = 48;  // at most 47 characters
constexpr uint32_t kEraseTimeoutMs = 17000;

// This is the clock source that DeviceTimeSetClockForTest installs. While it is null, Now falls
// back to time().
time_t (*gNow)() = nullptr;

time_t Now() { return gNow ? gNow() : time(nullptr); }

// "%d-%d-%d %d:%d:%d" into f: the fields read. A number that does not fit ends the scan.
int ScanDateTime(const char* p, int f[6]) {
  // kAfter[i - 1] is the separator expected before field i. The space entry means any run of white
  // space, even none, rather than a literal space. For example, "2021-3-4 5:06:07" yields 6
  // fields, while "2021/3/4" stops after the year and returns 1.
  static const char kAfter[5] = {'-', '-', ' ', ':', ':'};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (kAfter[i - 1] == ' ') {
        p = text::SkipSpace(p);
      } else if (*p == kAfter[i - 1]) {
        ++p;
      } else {
        return i;
      }
    }
    // Any value of an int is accepted. A number too big for an int makes ReadInt return null, so
    // the fields read so far are counted and the rest of f keeps its zeros.
    if (!(p = text::ReadInt(p, INT_MIN, INT_MAX, &f[i]))) return i;
  }
  return 6;
}

}  // namespace

void DeviceTimeSetClockForTest(time_t (*now)()) { gNow = now; }

// A clock read sends one query. A clock set sends either one "set -sec" or, on devices without the
// seconds form, "set -t" followed by "set -d". Without the clock capability the function reports
// -1 and kNotSupported, whether reading or setting.
int DeviceTime(TAV3N_Protocol* c, int32_t* seconds, int set) {
  const DeviceInfo& d = c->deviceInfo;
  const char* tag = c->portName;
  if (!(d.capabilities & cap::kClock)) {
    if (seconds) *seconds = -1;
    return halv::kNotSupported;
  }
  const bool secondsForm = (d.capabilities & cap::kClockSeconds) != 0;
  char reply[kClockReplySize];
  uint32_t length = sizeof reply, elapsed = 0;
  char command[64];
  int result;

  if (set) {
    int32_t value;
    std::tm fields{};
    // A null pointer and a zero value both mean the host's present time, and the value actually
    // sent is handed back through seconds.
    if (!seconds || *seconds == 0) {
      // One reading of the clock gives both the value and the calendar fields sent.
      errno = 0;
      time_t now = Now();
      if (now == static_cast<time_t>(-1) || !localtime_r(&now, &fields)) {
        LogMessage(c->log, kLogError, tag, "DeviceTime failed to get system time with error %d", errno);
        return halv::kUnexpectedReply;
      }
      // The value is the local wall clock counted as if it were UTC. For example, now = 946688400
      // (01:00 UTC) with an offset of +7200 gives 10800, which is 03:00 local time on 2000-01-01.
      value = static_cast<int32_t>(static_cast<long long>(now) + platform::UtcOffsetSecondsAt(now) - kUnix2000);
      if (seconds) *seconds = value;
    } else {
      value = *seconds;
      // A given value is already wall-clock time, so gmtime_r splits it into calendar fields
      // without applying the local zone a second time. For example, 86400 gives 2000-01-02
      // 00:00:00.
      time_t wall = static_cast<time_t>(static_cast<long long>(value) + kUnix2000);
      gmtime_r(&wall, &fields);
    }
    const int year = fields.tm_year + 1900, month = fields.tm_mon + 1, day = fields.tm_mday;
    const int hour = fields.tm_hour, minute = fields.tm_min, second = fields.tm_sec;

    if (!secondsForm) {
      // Only the second command's result is reported.
      snprintf(command, sizeof command, "set -t %d:%d:%d\r", hour, minute, second);
      result = DeviceCommand(c, command, '>', kClockSetTimeoutMs, reply, &length, &elapsed);
      if (result > 0) {
        if (strstr(reply, "OK") || strstr(reply, "\r>"))
          LogMessage(c->log, kLogProgress, tag, "DeviceTime set device time to %d:%02d:%02d (%d ms)", hour,
                     minute, second, static_cast<int>(elapsed));
        else
          result = halv::kUnexpectedReply;
      }
      // DeviceCommand treats length as in and out, so it is reset to the full buffer before the
      // date command reuses the reply.
      length = sizeof reply;
      snprintf(command, sizeof command, "set -d %d-%d-%d\r", year, month, day);
    } else {
      // As the device's native 32-bit unsigned number.
      snprintf(command, sizeof command, "set -sec %lu\r",
               static_cast<unsigned long>(static_cast<uint32_t>(value)));
    }
    result = DeviceCommand(c, command, '>', kClockSetTimeoutMs, reply, &length, &elapsed);
    if (result > 0) {
      // "OK" in the reply is success. Old firmware is also accepted when only the prompt character
      // comes back.
      if (strstr(reply, "OK") || (!d.newFirmware && strchr(reply, '>'))) {
        if (secondsForm)
          LogMessage(c->log, kLogProgress, tag, "DeviceTime set device halvseconds to %d (%d ms)", value,
                     static_cast<int>(elapsed));
        else
          LogMessage(c->log, kLogProgress, tag, "DeviceTime set device date to %d-%d-%d (%d ms)", year, month,
                     day, static_cast<int>(elapsed));
        result = 1;
      } else {
        result = halv::kUnexpectedReply;
      }
    }
  } else {
    if (!seconds) return halv::kMissingArgument;
    // The query depends on the device: the seconds form uses "get -sec", new firmware "get -t",
    // and old firmware "time".
    const char* query = secondsForm ? "get -sec\r" : (d.newFirmware ? "get -t\r" : "time\r");
    int r = DeviceCommand(c, query, '>', kClockReadTimeoutMs, reply, &length, &elapsed);
    if (r <= 0) {
      result = halv::kUnexpectedReply;
    } else if (secondsForm) {
      const char* p = text::SkipSpace(reply);
      // After an optional sign a digit must follow. Otherwise a reply with no number would read as
      // 0 rather than fail.
      if (!text::IsDigit(p[*p == '+' || *p == '-' ? 1 : 0])) {
        result = halv::kUnexpectedReply;
      } else {
        // A minus sign or a number beyond 31 bits reads as out of range.
        int v = 0;
        // If the reply is out of range, the log line below shows 0, but the common failure path
        // further down still turns *seconds into -1.
        const bool outOfRange = *p == '-' || !text::ReadInt(p, 0, INT32_MAX, &v);
        *seconds = outOfRange ? 0 : v;
        result = outOfRange ? halv::kUnexpectedReply : 1;
        LogMessage(c->log, kLogProgress, tag, "DeviceTime found device date/timr %ld HalvSeconds (%d ms)",
                   static_cast<long>(*seconds), static_cast<int>(elapsed));
      }
    } else {
      // The label is searched with one backslash in it. Without the label, the date is scanned
      // from the start of the reply.
      const char* p = strstr(reply, "Date\\Time:");
      p = p ? p + strlen("Date\\Time:") : reply;
      int f[6] = {};
      if (ScanDateTime(p, f) < 6) {
        result = halv::kUnexpectedReply;
      } else {
        const int year = f[0], month = f[1], day = f[2], hour = f[3], minute = f[4], second = f[5];
        // Wall clock counted as UTC: the same value as the local conversion with the present
        // daylight-saving state plus the present offset, without failing in a DST gap.
        const long long tmYear = static_cast<long long>(year) - 1900, tmMon = static_cast<long long>(month) - 1;
        std::tm t{};
        t.tm_year = static_cast<int>(tmYear);
        t.tm_mon = static_cast<int>(tmMon);
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        errno = 0;
        // tmYear and tmMon are computed in long long so that a year near INT_MIN cannot overflow.
        // For example, year INT_MIN gives INT_MIN - 1900, which is refused here instead of
        // wrapping in the cast.
        const bool fits = tmYear >= INT_MIN && tmMon >= INT_MIN;
        long long wall = fits ? static_cast<long long>(timegm(&t)) : -1;
        long long v = wall - kUnix2000;
        // timegm also returns -1 for the valid second 1969-12-31 23:59:59, so only a set errno
        // marks a failure. For example, 2024-01-01 00:00:00 gives 1704067200 - 946684800 =
        // 757382400, which fits in 32 bits.
        if (!fits || (wall == -1 && errno != 0) || v < INT32_MIN || v > INT32_MAX) {
          *seconds = 0;
          result = halv::kUnexpectedReply;
        } else {
          *seconds = static_cast<int32_t>(v);
          result = 1;
        }
        LogMessage(c->log, kLogProgress, tag, "DeviceTime found device date/time %d-%d-%d %d:%02d:%02d or %ld (%d ms)",
                   year, month, day, hour, minute, second, static_cast<long>(*seconds),
                   static_cast<int>(elapsed));
      }
    }
  }
  // On any failed read the caller sees -1; a failed set leaves *seconds as it was.
  if (result < 0) {
    if (!set) *seconds = -1;
    LogMessage(c->log, kLogError, tag, "DeviceTime failed with error %d (%d ms)", result, static_cast<int>(elapsed));
  }
  return result;
}

// Nothing is sent before the name the device reports matches deviceInfo.name. A failed name read
// and a different name both give kIdentityMismatch.
int EraseData(TAV3N_Protocol* c) {
  const char* tag = c->portName;
  char name[9] = {};
  int r;
  char terminator;
  // New firmware reads the name with NameCommand and its replies end at '>'. Old firmware uses
  // ParseShowCommand and '!', and the chosen terminator also ends the "yes" reply.
  if (c->deviceInfo.newFirmware) {
    r = NameCommand(c, name, kGet);
    terminator = '>';
  } else {
    r = ParseShowCommand(c, name);
    terminator = '!';
  }
  if (r <= 0) {
    LogMessage(c->log, kLogError, tag, "EraseData failed checking the identity of device (error %d)", r);
    return halv::kIdentityMismatch;
  }
  // The zeroed 9-byte buffer holds at most 8 characters, so the comparison is limited to 8.
  if (strncmp(c->deviceInfo.name, name, 8) != 0) {
    LogMessage(c->log, kLogError, tag, "EraseData: Identity mismatch. Class: %s, Device: %s", c->deviceInfo.name, name);
    return halv::kIdentityMismatch;
  }
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  r = DeviceCommand(c, "yes\r", terminator, kEraseTimeoutMs, reply, &length, &elapsed);
  int result;
  if (r > 0) {
    if (strstr(reply, "OK")) {
      LogMessage(c->log, kLogProgress, tag, "InitializeDevice erased device data (%d ms)", static_cast<int>(elapsed));
      return 1;
    }
    // A reply without "OK" counts as broken data memory only when it names the DataFlash failure.
    // Any other text is unexpected.
    result = strstr(reply, "DataFlash FAIL") ? halv::kDataMemoryBroken : halv::kUnexpectedReply;
  } else if (r == halv::kDeviceRejected || r == halv::kNoAnswersAfterTries || r == halv::kNoAnswer) {
    result = halv::kDataMemoryBroken;
  } else {
    result = r;
  }
  if (result == halv::kDataMemoryBroken)
    LogMessage(c->log, kLogError, tag, "EraseData failed due to a broken DataFlash (%d ms)", static_cast<int>(elapsed));
  else
    LogMessage(c->log, kLogError, tag, "EraseData failed with error %d (%d ms)", result, static_cast<int>(elapsed));
  return result;
}
