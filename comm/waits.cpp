/*
 * Provides pauses and a wrapping millisecond clock. A pause of kPumpingDelayMs or longer
 * repeatedly offers the remaining time to the installed pump hook, and sleeps instead whenever the
 * hook reports false. It loops until the monotonic clock shows the full span has passed.
 */
#include "comm/waits.h"

#include <ctime>

int HSDelay(uint32_t ms) {
  if (ms < kPumpingDelayMs) {
    platform::SleepMs(ms);
    return 0;
  }
  uint32_t start = HSMilliseconds();
  uint32_t remaining = ms;
  for (;;) {
    // A false result from the hook means nothing used the time, so the remainder is slept
    // directly, and the loop still re-reads the clock afterwards.
    if (!platform::CallPumpHook(remaining)) platform::SleepMs(remaining);
    uint32_t now = HSMilliseconds();
    if (now < start) start = now;  // the clock wrapped: measure again from here, never end early
    uint32_t elapsed = now - start;
    if (elapsed >= ms) return 0;
    remaining = ms - elapsed;
  }
}

uint32_t HSMilliseconds() { return static_cast<uint32_t>(platform::MonotonicMs()); }

int32_t UtcOffsetSeconds() { return platform::UtcOffsetSecondsAt(time(nullptr)); }

void HSSetPumpHook(platform::PumpHook hook, void* context) { platform::SetPumpHook(hook, context); }
