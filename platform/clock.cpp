#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {
PumpHook gPump = nullptr;
void* gPumpContext = nullptr;
}  // namespace

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void SetPumpHook(PumpHook hook, void* context) {
  gPump = hook;
  gPumpContext = context;
}

bool CallPumpHook(uint32_t maxWaitMs) {
  if (!gPump) return false;
  gPump(gPumpContext, maxWaitMs);
  return true;
}

int32_t UtcOffsetSecondsAt(time_t t) {
  // localtime_r, unlike localtime, need not look at the zone again: a zone changed while the
  // program runs would otherwise go on setting clocks to the old offset.
  tzset();
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace platform
