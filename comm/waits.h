// Pauses and clocks used by every layer above the serial link.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// Pauses ms milliseconds; from kPumpingDelayMs on it keeps the window alive through the pump hook.
// Returns 0.
int HSDelay(uint32_t ms);
// Milliseconds since an arbitrary origin; wraps at 2^32 (subtract in uint32_t).
uint32_t HSMilliseconds();
// Seconds to add to UTC to get this computer's local time now, daylight saving included.
int32_t UtcOffsetSeconds();

// Installs the application's message pump (null: pauses are plain sleeps).
void HSSetPumpHook(platform::PumpHook hook, void* context);

// Below this length a pause is a plain sleep that processes nothing: short enough that, with the
// exchange around it, the window is never left for 100 ms (the character pauses of a login stay
// exact sleeps).
constexpr uint32_t kPumpingDelayMs = 50;
