// The serial link: one plain record per user of a comm port and the operations on it.
// One exchange is HSPurge(1), HSWrite, HSWait for the terminator, HSRead of the answer.
#pragma once

#include <cstdint>

class HalvLog;

constexpr uint32_t ReceiveBufferSize = 2048;
constexpr int32_t kDefaultBaud = 9600;
// The record's handle after a failed open (the next HSOpen notes it; reads and writes fail).
constexpr int kInvalidHandle = -1;

struct HalvSerial {
  HalvLog* log = nullptr;        // null: nothing is logged
  int handle = 0;                // 0 closed, kInvalidHandle after a failed open, else the open port
  int32_t hostBaud = 0;
  char portName[64] = {};        // up to 63 characters; longer names are refused, never cut
  char* gReadBuffer = nullptr;   // ReceiveBufferSize bytes, NUL-terminated text of at most 2047
  uint8_t answerComplete = 0;
  uint8_t bufferOwned = 0;
};

// 1 opened and configured; -2 no such port; -3 no permission; -5 in use; -11 name too long or
// unsupported speed; -60 no receive buffer. A failed open leaves nothing open.
int HSOpen(HalvSerial* s, const char* name, int32_t baud);
// 1 closed; 0 nothing open.
int HSClose(HalvSerial* s);
// Hands out the buffered answer (at most maxLength bytes) and, unless the answer was complete,
// what one port read brings. Does not terminate the destination. Bytes placed, -21 or -60.
int HSRead(HalvSerial* s, char* destination, uint32_t maxLength, uint32_t* got);
// Bytes written, or -21.
int HSWrite(HalvSerial* s, const void* data, uint32_t count, uint32_t* written);
// Empties gReadBuffer and, with kPurgeDriver, the driver's receive queue. Returns 0.
constexpr int32_t kPurgeBufferOnly = 0;
constexpr int32_t kPurgeDriver = 1;
int HSPurge(HalvSerial* s, int32_t purgeDriver);
// Collects the answer in gReadBuffer until the terminator arrives: the terminator, 0 after the
// time-out, -21 on a closed port, failed read or hang-up, -60 without buffer.
int HSWait(HalvSerial* s, uint32_t timeoutMs, char terminator);
// 1 changed; 0 already at that speed; -6 never opened; -11 unsupported speed; -21 failed.
int HSHostBaud(HalvSerial* s, int32_t baud);
