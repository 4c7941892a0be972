/*
 * Tests the pause and time-zone helpers. HSDelay must last at least its requested time, whether it
 * sleeps or drives the installed pump hook, even when the pump returns early or pauses again
 * inside itself. The UTC offset must follow TZ on winter and summer dates. PumpGuard installs the
 * counting pump for one scope and removes it on exit, so no later test inherits the hook.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "comm/waits.h"

namespace {

struct PumpCount {
  int calls = 0;
  // Keeps the maxWaitMs of the first call only, so a row can check that the pump was first offered
  // the whole pause.
  uint32_t firstWait = 0;
};

void CountingPump(void* ctx, uint32_t maxWaitMs) {
  auto* c = static_cast<PumpCount*>(ctx);
  if (c->calls++ == 0) c->firstWait = maxWaitMs;
  // A pump that returns early, as an event would make it: the pause must go on regardless.
  platform::SleepMs(maxWaitMs > 40 ? 40 : maxWaitMs);
}

class PumpGuard {
 public:
  explicit PumpGuard(PumpCount* c) { HSSetPumpHook(CountingPump, c); }
  ~PumpGuard() { HSSetPumpHook(nullptr, nullptr); }
};

time_t Utc(int year, int month, int day, int hour) {
  // timegm reads the fields as UTC whatever TZ says, so each probe is a fixed instant; Utc(2024,
  // 7, 15, 12) is noon UTC in mid-July.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  return timegm(&t);
}

}  // namespace

TEST(HSDelay, ShortPausesSleepAndLongOnesPumpUntilTheirTimeHasPassed) {
  struct Row {
    uint32_t ms;
    // Per the rows, 49 ms is expected to sleep and 50 ms to pump.
    bool pumps;
  } rows[] = {{0, false}, {10, false}, {49, false}, {50, true}, {100, true}, {400, true}};
  for (const auto& row : rows) {
    PumpCount count;
    PumpGuard guard(&count);
    uint32_t t0 = HSMilliseconds();
    EXPECT_EQ(HSDelay(row.ms), 0);
    uint32_t took = HSMilliseconds() - t0;
    EXPECT_GE(took, row.ms) << row.ms;
    EXPECT_EQ(count.calls > 0, row.pumps) << row.ms;
    if (row.pumps) {
      EXPECT_EQ(count.firstWait, row.ms);
      EXPECT_GE(count.calls, 2);  // the pump returned early and was called again for the time left
    }
  }
}

TEST(HSDelay, WithoutPumpLongPausesStillLast) {
  uint32_t t0 = HSMilliseconds();
  HSDelay(200);
  EXPECT_GE(HSMilliseconds() - t0, 200u);
}

TEST(HSDelay, NestedPauseNeverShortensTheOuterOne) {
  // Static so the captureless lambda can reach it. It keeps the inner HSDelay's own pump calls
  // from nesting again, while inner makes only the first outer call nest.
  static int depth = 0;
  struct Ctx {
    int inner = 0;
  } ctx;
  HSSetPumpHook(
      [](void* c, uint32_t maxWaitMs) {
        if (depth == 0 && static_cast<Ctx*>(c)->inner++ == 0) {
          ++depth;
          HSDelay(180);  // a handler that pauses inside the outer pause
          --depth;
        } else {
          platform::SleepMs(maxWaitMs);
        }
      },
      &ctx);
  uint32_t t0 = HSMilliseconds();
  HSDelay(250);
  HSSetPumpHook(nullptr, nullptr);
  EXPECT_GE(HSMilliseconds() - t0, 250u);
}

TEST(UtcOffsetSeconds, WinterAndSummerInZonesWithDaylightSaving) {
  struct Row {
    const char* tz;
    int32_t winter, summer;
  } rows[] = {
      {"Europe/Berlin", 3600, 7200},
      {"America/Los_Angeles", -28800, -25200},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 3600, 7200},
      {"UTC0", 0, 0},
      // Half an hour of daylight saving: a fixed hour would set clocks 30 minutes wrong.
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 39600, 37800},
  };
  const char* saved = getenv("TZ");
  // Copied because the pointer from getenv need not stay valid after setenv.
  std::string old = saved ? saved : "";
  for (const auto& row : rows) {
    setenv("TZ", row.tz, 1);
    tzset();
    EXPECT_EQ(platform::UtcOffsetSecondsAt(Utc(2024, 1, 15, 12)), row.winter) << row.tz;
    EXPECT_EQ(platform::UtcOffsetSecondsAt(Utc(2024, 7, 15, 12)), row.summer) << row.tz;
  }
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  int32_t now = UtcOffsetSeconds();
  // Which one depends on today's date.
  EXPECT_TRUE(now == 3600 || now == 7200);
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(UtcOffsetSeconds, FollowsAZoneChangedWhileTheProgramRuns) {
  const char* saved = getenv("TZ");
  std::string old = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(platform::UtcOffsetSecondsAt(Utc(2024, 1, 15, 12)), 0);
  // Nobody calls tzset after the change (the program does not know of it).
  setenv("TZ", "PST8PDT,M3.2.0,M11.1.0", 1);
  // Passes only if UtcOffsetSecondsAt rereads TZ itself; January under PST8 gives -28800.
  EXPECT_EQ(platform::UtcOffsetSecondsAt(Utc(2024, 1, 15, 12)), -28800);
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
