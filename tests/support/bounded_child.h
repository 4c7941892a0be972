// Runs a call that might block in a child process and waits a bounded time for it, so that a
// call that hangs fails its test instead of hanging the test program.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

struct ChildOutcome {
  bool finished = false;  // false: still running after the wait, and killed
  int exitCode = -1;      // the low 8 bits of what the call returned
};

// call's result goes back as the child's exit code (0..255).
inline ChildOutcome RunBounded(const std::function<int()>& call, int waitMs) {
  ChildOutcome o;
  const pid_t child = fork();
  if (child < 0) return o;
  if (child == 0) _exit(call() & 0xFF);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      o.finished = WIFEXITED(status);
      if (o.finished) o.exitCode = WEXITSTATUS(status);
      return o;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > waitMs)
      break;
    usleep(2000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return o;
}

}  // namespace testsupport
