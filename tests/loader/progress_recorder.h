// Records the loader host's progress calls; optionally answers 0 ("stop") at one step call.
#pragma once

#include <cstdint>
#include <vector>

namespace loadertest {

struct ProgressCall {
  int32_t total, done, phase;
  char letter;
};

struct ProgressRecorder {
  std::vector<ProgressCall> calls;
  int stopAtStep = -1;  // 0-based index among the step calls
  int steps = 0;

  static ProgressRecorder& Instance() {
    static ProgressRecorder r;
    return r;
  }
  static void Reset(int stopAtStep = -1) {
    Instance() = ProgressRecorder{};
    Instance().stopAtStep = stopAtStep;
  }
  static uint8_t Hook(int32_t total, int32_t done, int32_t phase, char letter) {
    ProgressRecorder& r = Instance();
    r.calls.push_back({total, done, phase, letter});
    if (phase == 1 && r.steps++ == r.stopAtStep) return 0;
    return 1;
  }
  size_t Count(char letter, int32_t phase) const {
    size_t n = 0;
    for (const auto& c : calls)
      if (c.letter == letter && c.phase == phase) ++n;
    return n;
  }
};

}  // namespace loadertest
