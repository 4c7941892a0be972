// Times the upload of the built-in image (BSLSendFirmware) over a pseudo-terminal against a
// simulated loader that answers at once, and sets the host's time against the line time the
// same frames take at 9600 baud (10 bits per character).
//   loader_upload_bench [ROUNDS]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "comm/serial.h"
#include "loader/bsl_host.h"
#include "sim/loader_sim.h"
#include "sim/pty_peer.h"

namespace {

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  if (rounds < 1) rounds = 1;
  halvsim::LoaderSimConfig config;
  // The simulated loader starts already connected, to match host.connected = 1 below, so no
  // connection step is part of the timing.
  config.start = halvsim::LoaderState::kConnected;
  halvsim::LoaderSim sim(config);
  halvsim::PtyPeer peer;
  if (!peer.ok()) return 1;
  // Pacing is off so that the measured times can be set against the computed 9600-baud line time
  // instead of containing it.
  peer.SetPacing(false);
  peer.Start(sim.MakeBehaviour());

  HalvBSLHost host(nullptr);
  // The host object serves as its own serial port. A nonzero constructionStatus ends the run
  // before any port is opened.
  if (host.constructionStatus != 0 || HSOpen(&host, peer.SlavePath().c_str(), 9600) != 1) return 1;
  host.connected = 1;
  host.retries = 3;

  double t0 = NowMs();
  // Both erases run once, before the rounds, and their time and frame count are reported apart
  // from the upload's.
  if (BSLEraseINFO(&host, 0x1000, 2, 128, kAddress16) < 0 || BSLEraseFlash(&host, 0x1100, 0xF9FF, kAddress16) < 0) {
    fprintf(stderr, "erase failed\n");
    return 1;
  }
  double eraseMs = NowMs() - t0;
  // Only the erase frames have reached the loader so far, so the whole count belongs to them.
  size_t eraseFrames = sim.Frames().size();

  double best = 1e30, sum = 0, cpuSum = 0;
  size_t frames = 0, out = 0, back = 0;
  for (int r = 0; r < rounds; ++r) {
    // Writing the same data again is allowed by the flash model: no erase between rounds.
    size_t before = sim.Frames().size();
    peer.ClearTranscript();
    double cpu0 = ThreadCpuMs(), w0 = NowMs();
    if (BSLSendFirmware(&host, kAddress16) < 0) {
      fprintf(stderr, "upload failed in round %d\n", r + 1);
      return 1;
    }
    double wall = NowMs() - w0, cpu = ThreadCpuMs() - cpu0;
    frames = sim.Frames().size() - before;
    out = peer.HostBytes().size();
    back = peer.PeerBytes().size();
    sum += wall;
    cpuSum += cpu;
    if (wall < best) best = wall;
  }
  HSClose(&host);
  peer.Stop();
  // A complaint of the flash model fails the run even when every call returned success; it is
  // checked after the port is closed.
  if (!sim.Violations().empty()) {
    fprintf(stderr, "flash model: %s\n", sim.Violations().front().c_str());
    return 1;
  }

  const double mean = sum / rounds, cpu = cpuSum / rounds;
  // Each character costs 10 bits on the line: 9600 characters take 9600 × 10 × 1000 / 9600 = 10000
  // ms.
  const double lineOutMs = out * 10.0 * 1000.0 / 9600.0;
  const double lineMs = (out + back) * 10.0 * 1000.0 / 9600.0;
  printf("built-in image: %u characters of internal form\n", host.imageLength);
  printf("erase (%zu frames, information and main flash): %.1f ms\n", eraseFrames, eraseMs);
  printf("upload rounds: %d\n", rounds);
  printf("upload frames: %zu ('@' and 'W'), %zu characters out, %zu back\n", frames, out, back);
  printf("upload total time: mean %.1f ms, best %.1f ms\n", mean, best);
  // The rate comes from the mean round time: 1000 frames in a 500 ms mean give 2000 frames per
  // second.
  printf("frames per second: %.0f\n", frames / (mean / 1000.0));
  printf("host time per frame: %.3f ms elapsed (pty and loader turnaround included), %.3f ms CPU of the host\n",
         mean / frames, cpu / frames);
  printf("line time of the same frames at 9600 baud: %.1f s (%.1f s out, characters x 10 / 9600)\n", lineMs / 1000.0,
         lineOutMs / 1000.0);
  // Both shares set the host's mean per round against the line time of the characters sent and
  // received together.
  printf("host share: %.3f%% of the line time elapsed, %.4f%% CPU\n", 100.0 * mean / lineMs, 100.0 * cpu / lineMs);
  return 0;
}
