// The loader host's sequences: connect, erase, upload, vectors, disconnect, and the port lending.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/codes.h"
#include "base/text_scan.h"
#include "comm/halvlog.h"
#include "comm/waits.h"
#include "loader/bsl_host.h"
#include "loader/bsl_internal.h"
#include "loader/builtin_image.h"

namespace {

// The tag on every log message from the loader host.
constexpr const char* kTag = "HalvBSL";

// The image must be uploadable before anything is erased: an erased instrument without new
// firmware is what the checks are there to prevent.
int ImageReady(HalvBSLHost* host, uint8_t address20) {
  // Returns -10 when there is no text or it has no data digits, and -11 when the text does not
  // start with an address line or does not fit the address width.
  if (host->imageText.empty() || ImageDataDigits(host) == 0) return halv::kMissingArgument;
  if (host->imageText[0] != '@') return halv::kOutOfRange;
  return ImageFitsAddressWidth(host, address20) > 0 ? 1 : halv::kOutOfRange;
}

// Returns true when reports are off or no hook is set, so the caller goes on. Only a hook answer
// of 0 stops the operation.
bool Progress(HalvBSLHost* host, int32_t total, int32_t done, int32_t phase, char letter) {
  if (!host->showProgress || !host->progressHook) return true;
  return host->progressHook(total, done, phase, letter) != 0;
}

// Sends with send up to host->retries times, stopping at the first positive result, with the
// pause after each failed try; afterFailure then runs, and a negative result of it ends the tries.
// -22 when no tries are allowed.
template <typename Send, typename AfterFailure>
int SendWithRetries(HalvBSLHost* host, Send send, AfterFailure afterFailure) {
  // When every try fails, the last try's result is returned. With 3 tries giving -1, -1, -1 the
  // result is -1.
  int result = halv::kNoAnswersAfterTries;
  for (uint32_t t = 0; t < host->retries; ++t) {
    result = send();
    if (result > 0) return result;
    HSDelay(kBSLRetryPauseMs);
    const int after = afterFailure();
    if (after < 0) return after;
  }
  return result;
}
// This overload's afterFailure always returns 0, so only the try count ends the loop.
template <typename Send>
int SendWithRetries(HalvBSLHost* host, Send send) {
  return SendWithRetries(host, send, [] { return 0; });
}

// One 'X' for one segment, with the tries.
int EraseSegment(HalvBSLHost* host, uint32_t address, uint8_t address20) {
  // The single value is the segment address, sent as four or five hex digits according to
  // address20.
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  return SendWithRetries(
      host, [&] { return BSLCommand(host, 'X', &address, 1, '\r', reply, &ms, address20); });
}

// Sends the chunk of dataBuffer as one 'W'; a failed try re-sends the chunk's address first.
int FlushChunk(HalvBSLHost* host, uint32_t chunkLength, uint32_t address, uint8_t address20) {
  // A negative result from re-sending the address ends the tries with that code.
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  return SendWithRetries(
      host, [&] { return BSLCommand(host, 'W', host->dataBuffer, chunkLength, '\r', reply, &ms); },
      [&] { return BSLSendAddress(host, static_cast<int32_t>(address), address20); });
}

// "+%d+": a non-negative number after the first '+'; false when there is none.
bool ReadVersion(const char* reply, int32_t* version) {
  // Testing reply[1] is within bounds because reply is terminated and reply[0] is '+'. For example
  // "+12+" gives 12, while "+OK" gives false.
  if (reply[0] != '+' || !text::IsDigit(reply[1])) return false;
  int v = 0;
  if (!text::ReadInt(reply + 1, 0, INT32_MAX, &v)) return false;
  *version = v;
  return true;
}

}  // namespace

// Both buffers are allocated with nothrow. On failure, constructionStatus is -60 and no image is
// installed; delete[] in the destructor accepts the null pointers.
HalvBSLHost::HalvBSLHost(HalvLog* log) {
  hostLog = log;
  this->log = log;
  handle = 0;
  frameBuffer = new (std::nothrow) char[kBSLFrameBufferSize];
  dataBuffer = new (std::nothrow) char[kBSLFrameBufferSize];
  if (!frameBuffer || !dataBuffer) {
    constructionStatus = halv::kOutOfMemory;
    return;
  }
  memset(frameBuffer, 0, kBSLFrameBufferSize);
  memset(dataBuffer, 0, kBSLFrameBufferSize);
  constructionStatus = BSLInstallImage(this, kBuiltinImageText, kBuiltinImageSize,
                                       kBuiltinImageLength, kBuiltinImageSum, kBuiltinImageVectors);
}

// Disconnecting first closes the port before the buffers are freed.
HalvBSLHost::~HalvBSLHost() {
  BSLDisconnect(this);
  delete[] frameBuffer;
  delete[] dataBuffer;
}

int BSLConnect(HalvBSLHost* host, const char* portName, int32_t loaderBaud, uint8_t showProgress,
               uint32_t retries) {
  if (!portName || portName[0] == '\0') return halv::kMissingArgument;
  host->showProgress = showProgress;
  host->retries = retries;
  host->firmwareKept = 1;
  // The port is opened at the running firmware's speed, which BSLInvocation expects.
  int r = BSLOpenPort(host, portName, kBSLCommandBaud, "BSLConnect");
  if (r < 0) return r;
  HSDelay(kBSLPortSettleMs);

  // With no tries nothing was asked of the loader: that is no connection.
  int result = retries > 0 ? 1 : halv::kNoAnswersAfterTries;
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  for (uint32_t t = 0; t < retries; ++t) {
    // When invocation fails, a loader already active at loaderBaud still counts: the loop goes on
    // to 'g' with result 1. Any other check result ends the loop with the invocation's error.
    int inv = BSLInvocation(host, loaderBaud);
    if (inv < 0) {
      result = inv;
      if (BSLCheck(host, portName, loaderBaud) != halv::kLoaderActive) break;
      result = 1;
    }
    // 'g' carries no payload; its reply may hold the loader version.
    int g = BSLCommand(host, 'g', nullptr, 0, '\r', reply, &ms);
    if (g < 0) {
      result = g;
      HSDelay(kBSLRetryPauseMs);
      continue;
    }
    if (strstr(reply, "ERROR")) {
      result = halv::kLoaderUnreachable;
      HSDelay(kBSLRetryPauseMs);
      continue;
    }
    int32_t version = 0;
    if (ReadVersion(reply, &version)) {
      host->loaderVersion = version;
      result = version;
      break;
    }
    // A reply without a version leaves result 1, and the loop tries again until the tries run out.
    result = 1;
  }
  // Any failure releases the port, as well as logging.
  if (result < 0) {
    BSLDisconnect(host);
    LogMessage(host->hostLog, kLogError, kTag, "BSLConnect failed to connect to device (error %d)",
               result);
  } else {
    LogMessage(host->hostLog, kLogSummary, kTag,
               "BSLConnect connected to device running HalvBSL version %d",
               static_cast<int>(host->loaderVersion));
  }
  return result;
}

int BSLDisconnect(HalvBSLHost* host) {
  // BSLDisconnect closes the port only when the host holds it; it then clears the flag and pauses
  // 100 ms.
  if (!host->connected) return 0;
  int r = HSClose(host);
  host->connected = 0;
  HSDelay(100);
  return r;
}

int BSLSendAddress(HalvBSLHost* host, int32_t address, uint8_t address20) {
  char payload[16];
  uint32_t width = address20 ? 5 : 4;
  uint32_t limit = address20 ? kAddressLimit20 : kAddressLimit16;
  int result = halv::kNoAnswersAfterTries;
  // For example, 0x1100 with address20 set is sent as "01100", and without it as "1100".
  if (address < 0 || static_cast<uint32_t>(address) >= limit) {
    // Cutting the address would write the data somewhere else.
    result = halv::kOutOfRange;
  } else {
    snprintf(payload, sizeof payload, address20 ? "%05X" : "%04X", static_cast<unsigned>(address));
    char reply[kBSLReplySize];
    uint32_t ms = 0;
    result = SendWithRetries(
        host, [&] { return BSLCommand(host, '@', payload, width, '\r', reply, &ms); });
  }
  if (result < 0)
    LogMessage(host->hostLog, kLogError, kTag, "BSLSendAddress (%05X) failed with error %d",
               static_cast<unsigned>(address), result);
  else
    LogMessage(host->hostLog, kLogSummary, kTag, "BSLSendAddress (%05X) successful",
               static_cast<unsigned>(address));
  return result;
}

int BSLSendFirmware(HalvBSLHost* host, uint8_t address20) {
  const uint32_t start = HSMilliseconds();
  if (host->imageText.empty()) return halv::kMissingArgument;
  if (host->imageText[0] != '@') return halv::kOutOfRange;
  if (ImageFitsAddressWidth(host, address20) < 0) return halv::kOutOfRange;
  if (!host->dataBuffer) return halv::kOutOfMemory;

  const char* text = host->imageText.c_str();
  const uint32_t length = host->imageLength;
  uint32_t position = 0, chunk = 0, address = 0;
  int result = 1;
  while (position < length && result >= 0) {
    // Progress is reported only when position lands exactly on a multiple of 512. Skipping six
    // characters over an address line can step past one.
    if (host->showProgress && position % 512 == 0 &&
        !Progress(host, static_cast<int32_t>(length), static_cast<int32_t>(position), 1, 'W')) {
      result = halv::kCancelled;
      break;
    }
    if (text[position] == '@') {
      // Pending data is flushed to its old address before a new address is sent.
      if (chunk > 0 && (result = FlushChunk(host, chunk, address, address20)) < 0) break;
      // "@" and five digits; a 16-bit address leaves out the first, which is 0 there.
      char digits[8] = {};
      // For example, "@01100" gives "01100" with 20-bit addresses and "1100" with 16-bit ones.
      memcpy(digits, text + position + (address20 ? 1 : 2), address20 ? 5 : 4);
      position += 6;
      address = static_cast<uint32_t>(strtoul(digits, nullptr, 16));
      result = BSLSendAddress(host, static_cast<int32_t>(address), address20);
      if (result < 0) break;
      chunk = 0;
    } else {
      // A full chunk is 512 hex characters, which is 256 bytes. A chunk flushed at 0x4000 moves
      // the address to 0x4100.
      host->dataBuffer[chunk++] = text[position++];
      if (chunk == kBSLMaxPayload) {
        if ((result = FlushChunk(host, chunk, address, address20)) < 0) break;
        address += kBSLMaxPayload / 2;  // two hex digits a byte
        chunk = 0;
      }
    }
  }
  // The trailing partial chunk is sent only while no error has occurred.
  if (chunk > 0 && result > 0) result = FlushChunk(host, chunk, address, address20);

  int seconds = static_cast<int>((HSMilliseconds() - start) / 1000);
  // The end report is sent even after a failure, and its answer is ignored.
  if (host->showProgress)
    Progress(host, static_cast<int32_t>(length), static_cast<int32_t>(length), 2, 'W');
  if (result < 0)
    LogMessage(host->hostLog, kLogError, kTag, "BSLSendFirmware failed with error %d (%d s)",
               result, seconds);
  else
    LogMessage(host->hostLog, kLogSummary, kTag, "BSLSendFirmware successful (%d s)", seconds);
  return result;
}

int BSLSendVectors(HalvBSLHost* host) {
  HSDelay(50);
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  const int result = SendWithRetries(host, [&] {
    // The vectors go as four-digit values, and the exchange waits for '+' rather than a carriage
    // return.
    return BSLCommand(host, 'V', host->vectors, kVectorCount, '+', reply, &ms, kFourDigits);
  });
  if (result < 0)
    LogMessage(host->hostLog, kLogError, kTag, "BSLSendVectors failed with error %d", result);
  else
    LogMessage(host->hostLog, kLogSummary, kTag, "BSLSendVectors successful");
  return result;
}

int BSLEraseINFO(HalvBSLHost* host, uint32_t first, uint32_t count, uint32_t step,
                 uint8_t address20) {
  const uint32_t start = HSMilliseconds();
  int result = 0;
  // With count 0 nothing is checked or erased, and the result stays 0.
  if (count > 0) result = ImageReady(host, address20);
  uint32_t address = first;
  for (uint32_t i = 0; i < count && result >= 0; ++i) {
    // For example, first 0x1000, count 2 and step 128 erase 0x1000 and 0x1080.
    result = EraseSegment(host, address, address20);
    address += step;
  }
  long ms = static_cast<long>(HSMilliseconds() - start);
  if (result < 0)
    LogMessage(host->hostLog, kLogError, kTag, "BSLEraseINFO failed with error %d (%ld ms)", result,
               ms);
  else
    LogMessage(host->hostLog, kLogSummary, kTag,
               "BSLEraseINFO successful: %d segments @ %X (%ld ms)", static_cast<int>(count), first,
               ms);
  return result;
}

int BSLEraseFlash(HalvBSLHost* host, uint32_t start, uint32_t end, uint8_t address20) {
  const uint32_t began = HSMilliseconds();
  // The loader's own area and the vector page are never erased.
  if (InLoaderArea(start)) return halv::kOutOfRange;
  // The image is checked only when there is something to erase.
  if (start < end) {
    int ready = ImageReady(host, address20);
    if (ready < 0) return ready;
  }
  const int32_t total = end > start ? static_cast<int32_t>((end - start) / kBSLSegmentSize) : 0;
  uint32_t current = start;
  int result = 0;
  uint32_t counter = 0;
  while (current < end) {
    if (host->showProgress && counter % 10 == 0 &&
        !Progress(host, total, static_cast<int32_t>((current - start) / kBSLSegmentSize), 1, 'X')) {
      result = halv::kCancelled;
      break;
    }
    ++counter;
    result = EraseSegment(host, current, address20);
    if (result < 0) break;
    // For example, start 0xF800 and end 0x10400 erase 0xF800, jump over the loader's area to
    // 0x10000, erase 0x10000 and 0x10200, then stop.
    current = static_cast<uint32_t>(NextFlashSegment(current));
  }
  if (host->showProgress) Progress(host, total, total, 2, 'X');
  long seconds = static_cast<long>((HSMilliseconds() - began) / 1000);
  if (result < 0)
    LogMessage(host->hostLog, kLogError, kTag, "BSLEraseFlash failed with error %d (%ld s)", result,
               seconds);
  else
    LogMessage(host->hostLog, kLogSummary, kTag,
               "BSLEraseFlash successful: segment %X to %X (%ld s)", start, end, seconds);
  return result;
}

// Adopts an already-open handle and the caller's receive buffer without opening anything.
// bufferOwned 0 marks the buffer as not the host's. Zero retries become 3. connected is set so
// that the exchanges accept the port.
int BSLHandOff(HalvBSLHost* host, int handle, char* receiveBuffer, const char* portName,
               uint8_t showProgress, uint32_t retries) {
  if (!receiveBuffer || !portName) {
    LogMessage(host->hostLog, kLogError, kTag, "BSLHandOff called with some NULL parameters");
    return halv::kOutOfRange;
  }
  size_t n = strlen(portName);
  // A cut name would stand for another port.
  if (n >= sizeof host->portName) return halv::kOutOfRange;
  host->handle = handle;
  host->hostBaud = kBSLCommandBaud;
  host->gReadBuffer = receiveBuffer;
  host->bufferOwned = 0;
  host->showProgress = showProgress;
  host->retries = retries == 0 ? 3 : retries;
  memcpy(host->portName, portName, n + 1);
  host->connected = 1;
  return 1;
}

// Clears the host's hold on the port without closing it, so the lending record keeps its handle.
// BSLDisconnect would call HSClose on that handle instead.
int BSLReleasePort(HalvBSLHost* host) {
  host->handle = 0;
  host->gReadBuffer = nullptr;
  host->bufferOwned = 0;
  host->connected = 0;
  return 1;
}
