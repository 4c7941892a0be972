// Times one command exchange (HSPurge, HSWrite, HSWait, HSRead) over a pseudo-terminal against a
// peer that answers at once, and the host's CPU time while it waits for a late answer.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/serial.h"
#include "comm/waits.h"
#include "sim/pty_peer.h"
#include "sim/script.h"

namespace {

// CPU time of the calling thread only, user plus system, with the seconds and microseconds fields
// summed into milliseconds.
double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Monotonic time in milliseconds, so a change of the wall clock does not move the intervals.
double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// An exchange counts as good only if the write succeeds, the wait ends on the '>' prompt within
// timeoutMs and the read returns at least one character; what the reply says is not checked.
bool Exchange(HalvSerial* port, const char* cmd, uint32_t timeoutMs) {
  char reply[ReceiveBufferSize];
  uint32_t n = 0;
  // Purging first keeps bytes left over from an earlier exchange from being taken as this one's
  // answer.
  HSPurge(port, kPurgeDriver);
  if (HSWrite(port, cmd, static_cast<uint32_t>(strlen(cmd)), &n) < 0) return false;
  if (HSWait(port, timeoutMs, '>') != '>') return false;
  return HSRead(port, reply, sizeof reply, &n) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 2000;
  if (rounds < 1) rounds = 1;
  halvsim::PtyPeer peer;
  if (!peer.ok()) return 1;
  // Every command gets the same reply ending in '>'. "late" sleeps 300 ms first, inside the 1000
  // ms timeout, so those exchanges still end on the prompt.
  peer.Start(halvsim::CommandLine([](halvsim::PeerLink& link, const std::string& cmd) {
    if (cmd == "late") link.Sleep(300);
    link.Send("\r\nQP 1.26 SN 12345 OK\r\n>");
    return true;
  }));
  HalvSerial port;
  if (HSOpen(&port, peer.SlavePath().c_str(), 9600) != 1) return 1;

  std::vector<double> times;
  times.reserve(rounds);
  // The first 50 exchanges warm up the port and the peer and stay out of the timings.
  for (int i = 0; i < 50; ++i) Exchange(&port, "get -ver\r", 1000);  // warm up
  double cpu0 = ThreadCpuMs(), wall0 = NowMs();
  for (int i = 0; i < rounds; ++i) {
    double t0 = NowMs();
    if (!Exchange(&port, "get -ver\r", 1000)) {
      fprintf(stderr, "exchange %d failed\n", i);
      return 1;
    }
    times.push_back(NowMs() - t0);
  }
  double cpu = ThreadCpuMs() - cpu0, wall = NowMs() - wall0;
  std::sort(times.begin(), times.end());
  printf("exchanges: %d\n", rounds);
  // With the default 2000 rounds, the median is times[1000] and the 95th percentile times[1900].
  // Because rounds is at least 1, index 0 always exists.
  printf("host time per exchange: median %.3f ms, p95 %.3f ms, max %.3f ms\n", times[rounds / 2],
         times[rounds * 95 / 100], times.back());
  printf("host CPU time per exchange: %.3f ms (%.1f%% of elapsed)\n", cpu / rounds, 100 * cpu / wall);

  // A late answer: the host must sleep in the kernel, not spin.
  const int lateRounds = 5;
  cpu0 = ThreadCpuMs();
  wall0 = NowMs();
  // The five late exchanges take about 1.5 s in all. Their results are not checked; only the
  // elapsed and CPU time they cost is printed.
  for (int i = 0; i < lateRounds; ++i) Exchange(&port, "late\r", 1000);
  cpu = ThreadCpuMs() - cpu0;
  wall = NowMs() - wall0;
  printf("answer after 300 ms: %.1f ms elapsed, %.3f ms CPU per exchange (%.2f%% of elapsed)\n",
         wall / lateRounds, cpu / lateRounds, 100 * cpu / wall);
  HSClose(&port);
  peer.Stop();
  return 0;
}
