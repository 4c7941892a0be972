// Time sources of the platform layer: a monotonic millisecond clock, plain sleeps, and the
// message-pump hook that the application installs so that long pauses keep its window alive.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC; never the wall clock, so a clock change cannot break a time-out.
uint64_t MonotonicMs();

// Plain sleep, restarted after signals; processes nothing.
void SleepMs(uint32_t ms);

// The application's pump: wait until input arrives or maxWaitMs has passed, process what is
// pending (which may run handlers that pause again themselves), then return.
using PumpHook = void (*)(void* context, uint32_t maxWaitMs);
void SetPumpHook(PumpHook hook, void* context);
bool CallPumpHook(uint32_t maxWaitMs);  // false when none is installed

// Seconds to add to UTC to get local time at t (daylight saving included).
int32_t UtcOffsetSecondsAt(time_t t);

}  // namespace platform
