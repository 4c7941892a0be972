#include "comm/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/waits.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace {

constexpr uint32_t kMaxHeld = ReceiveBufferSize - 1;
constexpr int kReadWaitMs = 100;
// How long a wait for an answer polls the port before it lets the window run again.
constexpr int kPumpSliceMs = 20;

const char* Tag(const HalvSerial* s) { return s->portName; }

// The log texts are kept word for word, Windows call names ("ReadFile", "WriteFile", "DCB") and
// the spelling "btyes" included: support tools match on them.

bool IsOpen(const HalvSerial* s) { return s->handle != 0 && s->handle != kInvalidHandle; }

// How long a full receive buffer takes to arrive at the line's speed (10 bits a character).
uint32_t FullBufferLineTimeMs(int32_t baud) {
  if (baud <= 0) baud = kDefaultBaud;
  return static_cast<uint32_t>((uint64_t{ReceiveBufferSize} * 10 * 1000 + baud - 1) / baud);
}

// The protocols are text: a NUL (line noise, a BREAK that got through) would end the held
// string early and hide the terminator, so NULs are dropped as they arrive.
uint32_t DropNuls(char* p, uint32_t n) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] != '\0') p[out++] = p[i];
  return out;
}

// One read of a wait for an answer: returns with waiting bytes at once, or after waitMs, as
// PortRead does; in between, the window runs every kPumpSliceMs, so that a wait is never a
// stretch of up to 100 ms in which the window cannot draw or answer.
long ReadPumping(int fd, char* buf, size_t max, int waitMs, int* err) {
  const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(waitMs);
  for (;;) {
    const uint64_t now = platform::MonotonicMs();
    const int slice =
        now >= end ? 0 : static_cast<int>(std::min<uint64_t>(end - now, kPumpSliceMs));
    long n = platform::PortRead(fd, buf, max, slice, err);
    // After a pump that ran long, one more look at the port: bytes that came meanwhile count.
    if (n != 0 || platform::MonotonicMs() >= end) return n;
    platform::CallPumpHook(0);
  }
}

}  // namespace

int HSOpen(HalvSerial* s, const char* name, int32_t baud) {
  if (s->handle != 0) {
    LogMessage(s->log, kLogTraffic, "HalvSerial", "HSOpen found port \"%d\" already open",
               s->handle);
    HSClose(s);
    s->handle = 0;
    platform::SleepMs(100);
  }
  if (!name) return halv::kMissingArgument;
  size_t len = strlen(name);
  if (len == 0 || len >= sizeof s->portName) {
    // A cut name would open another port.
    LogMessage(s->log, kLogError, "HalvSerial", "HSOpen refused a port name of %zu characters",
               len);
    return halv::kOutOfRange;
  }
  memcpy(s->portName, name, len + 1);
  if (baud == 0) baud = kDefaultBaud;

  int err = 0;
  std::string inUseBy;
  int fd = platform::PortOpen(platform::PortPath(name).c_str(), baud, &err, &inUseBy);
  if (fd < 0) {
    s->handle = kInvalidHandle;
    if (!inUseBy.empty())
      LogMessage(s->log, kLogError, Tag(s), "HSOpen found comm port in use: %s", inUseBy.c_str());
    if (fd == halv::kOutOfRange && err == EINVAL) {
      s->hostBaud = baud;  // taken before the settings are applied; a port never opened keeps its speed
      LogMessage(s->log, kLogError, Tag(s),
                 "HSOpen failed to apply DCB on comm port (error %d: %s)", err, strerror(err));
    } else {
      LogMessage(s->log, kLogError, Tag(s), "HSOpen failed to open comm port (error %d: %s)", err,
                 strerror(err));
    }
    return fd;
  }
  s->handle = fd;
  s->hostBaud = baud;

  if (!s->gReadBuffer) {
    s->gReadBuffer = static_cast<char*>(malloc(ReceiveBufferSize));
    if (!s->gReadBuffer) {
      // Nothing stays open behind a failed open: the next open of this port would find it busy.
      platform::PortClose(fd, &err);
      s->handle = kInvalidHandle;
      return halv::kOutOfMemory;
    }
    s->bufferOwned = 1;
  } else {
    s->bufferOwned = 0;
  }
  memset(s->gReadBuffer, 0, ReceiveBufferSize);
  s->answerComplete = 0;
  LogMessage(s->log, kLogProgress, Tag(s),
             "HSOpen successfully opened and configured comm port at %d baud", s->hostBaud);
  return 1;
}

int HSClose(HalvSerial* s) {
  if (!IsOpen(s)) return 0;
  int err = 0;
  int r = platform::PortClose(s->handle, &err);
  s->handle = 0;
  if (s->bufferOwned && s->gReadBuffer) {
    free(s->gReadBuffer);
    s->gReadBuffer = nullptr;
    s->bufferOwned = 0;
  }
  if (r != 0) {
    LogMessage(s->log, kLogError, Tag(s), "HSClose failed to close comm port (error %d: %s)", err,
               strerror(err));
    return halv::kNoAnswer;
  }
  LogMessage(s->log, kLogProgress, Tag(s), "HSClose closed comm port");
  return 1;
}

int HSRead(HalvSerial* s, char* destination, uint32_t maxLength, uint32_t* got) {
  *got = 0;
  if (!s->gReadBuffer) return halv::kOutOfMemory;
  uint32_t held = static_cast<uint32_t>(strnlen(s->gReadBuffer, kMaxHeld));
  if (held > 0) {
    uint32_t n = held;
    if (n > maxLength) {
      n = maxLength;
      s->answerComplete = 1;  // the rest is dropped; the port is not read
    }
    memcpy(destination, s->gReadBuffer, n);
    *got = n;
    s->gReadBuffer[0] = '\0';
    LogMessage(s->log, kLogTraffic, Tag(s), "HSRead read %d bytes from gReadBuffer",
               static_cast<int>(n));
  }
  if (s->answerComplete) {
    s->answerComplete = 0;
    return static_cast<int>(*got);
  }
  if (s->handle == 0) {
    LogMessage(s->log, kLogError, "HalvSerial", "HSRead tried to read from a closed port");
    return halv::kNoAnswer;
  }
  int err = 0;
  long n = platform::PortRead(s->handle, destination + *got, maxLength - *got, kReadWaitMs, &err);
  if (n < 0) {
    LogMessage(s->log, kLogError, Tag(s), "HSRead ReadFile failed (error %d)", err);
    return halv::kNoAnswer;
  }
  *got += static_cast<uint32_t>(n);
  LogMessage(s->log, kLogTraffic, Tag(s), "HSRead read %d btyes", static_cast<int>(*got));  // sic
  return static_cast<int>(*got);
}

int HSWrite(HalvSerial* s, const void* data, uint32_t count, uint32_t* written) {
  *written = 0;
  if (s->handle == 0) {
    LogMessage(s->log, kLogError, "HalvSerial", "HSWrite tried to write to a closed port");
    return halv::kNoAnswer;
  }
  int err = 0;
  long n = platform::PortWrite(s->handle, data, count, &err);
  if (n < 0) {
    LogMessage(s->log, kLogError, Tag(s), "HSWrite WriteFile failed (error %d)", err);
    return halv::kNoAnswer;
  }
  *written = static_cast<uint32_t>(n);
  LogMessage(s->log, kLogTraffic, Tag(s), "HSWrite wrote %d bytes", static_cast<int>(n));
  return static_cast<int>(n);
}

int HSPurge(HalvSerial* s, int32_t purgeDriver) {
  if (purgeDriver == kPurgeDriver && IsOpen(s)) platform::PortFlushInput(s->handle);
  if (s->gReadBuffer) s->gReadBuffer[0] = '\0';
  return 0;
}

int HSWait(HalvSerial* s, uint32_t timeoutMs, char terminator) {
  if (s->handle == 0) {
    LogMessage(s->log, kLogError, "HalvSerial", "HSWait tried to operate on a closed port");
    return halv::kNoAnswer;
  }
  if (!s->gReadBuffer) return halv::kOutOfMemory;
  if (terminator == '\0') return halv::kOutOfRange;  // would always be "found"

  const uint32_t start = HSMilliseconds();
  const uint32_t graceMs = FullBufferLineTimeMs(s->hostBaud);
  uint32_t pos = 0;
  uint32_t emptyReads = 0;
  s->gReadBuffer[0] = '\0';
  for (;;) {
    int err = 0;
    long n;
    if (pos < kMaxHeld) {
      n = ReadPumping(s->handle, s->gReadBuffer + pos, kMaxHeld - pos, kReadWaitMs, &err);
    } else {
      // Full: leave further bytes in the driver and only watch for a hang-up until the time-out.
      n = platform::PortWaitHangup(s->handle, kReadWaitMs, &err);
    }
    if (n < 0) {
      LogMessage(s->log, kLogError, Tag(s), "HSWait ReadFile failed (error %d)", err);
      return halv::kNoAnswer;
    }
    if (n > 0) {
      uint32_t added = DropNuls(s->gReadBuffer + pos, static_cast<uint32_t>(n));
      bool found = memchr(s->gReadBuffer + pos, terminator, added) != nullptr;
      pos += added;
      s->gReadBuffer[pos] = '\0';
      if (found) {
        s->answerComplete = 1;
        LogMessage(s->log, kLogTraffic, Tag(s), "HSWait found '%c' in %d ms", terminator,
                   static_cast<int>(HSMilliseconds() - start));
        return static_cast<unsigned char>(terminator);
      }
      // While bytes keep arriving the wait goes on, but only for as long as a full buffer takes
      // at line speed: a device that chatters without end must not hold the caller for minutes.
      if (added > 0 && HSMilliseconds() - start <= timeoutMs + graceMs) continue;
    }
    uint32_t elapsed = HSMilliseconds() - start;
    if (elapsed > timeoutMs) {
      LogMessage(s->log, kLogTraffic, Tag(s), "HSWait read %d bytes, but never found '%c' in %d ms",
                 static_cast<int>(pos), terminator, static_cast<int>(elapsed));
      return 0;
    }
    if (++emptyReads >= 6 && timeoutMs > 400) HSDelay(200);
  }
}

int HSHostBaud(HalvSerial* s, int32_t baud) {
  if (baud == s->hostBaud) return 0;
  if (s->portName[0] == '\0') return halv::kNeverOpened;
  int err = 0;
  int r = halv::kNeverOpened;  // opened once, closed now: there is no port to set
  if (IsOpen(s))
    r = platform::PortSetBaud(s->handle, baud, &err);
  else
    err = EBADF;
  if (r != 0) {
    LogMessage(s->log, kLogError, Tag(s),
               "HSHostBaud failed to apply new baud rate \"%d\" (error %d)", baud, err);
    return r;
  }
  s->hostBaud = baud;
  return 1;
}
