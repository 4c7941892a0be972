// Times the port list with its busy probe, which looks at the open files of every process: one
// enumeration of 16 ports (real pseudo-terminals behind a fake sysfs tree) on a system with a few
// hundred more processes, each holding a handful of files, and one open and close of a port.
// One of the ports is held by another process without a lock, one by a peer at the far end.
//
//   port_probe_bench [--processes=N] [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/comm_port_enum.h"
#include "comm/serial.h"
#include "platform/device_list.h"
#include "platform/port_holders.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPorts = 16;
constexpr int kFilesPerProcess = 8;

std::vector<pid_t> gChildren;
std::string gRoot;

// A process that sleeps until it is ended, holding some files as any program does.
pid_t StartSleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    for (int i = 0; i < kFilesPerProcess; ++i) {
      (void)!open("/dev/null", O_RDONLY);
      int sv[2];
      if (i % 4 == 0 && socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) break;
    }
    for (;;) pause();
  }
  return pid;
}

void EndChildren() {
  for (pid_t pid : gChildren) kill(pid, SIGTERM);
  for (pid_t pid : gChildren) waitpid(pid, nullptr, 0);
  gChildren.clear();
}

bool BuildTree(std::vector<int>* masters, std::vector<int>* slaves) {
  char tmpl[] = "/tmp/halv_bench_ports_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  gRoot = tmpl;
  fs::create_directories(gRoot + "/dev");
  fs::create_directories(gRoot + "/lock");
  for (int n = 0; n < kPorts; ++n) {
    const std::string name = "ttyUSB" + std::to_string(n);
    const std::string port = gRoot + "/sys/devices/usb1/1-" + std::to_string(n) + "/" + name;
    const std::string entry = gRoot + "/sys/class/tty/" + name;
    fs::create_directories(port);
    fs::create_directories(entry);
    fs::create_symlink(fs::relative(port, entry), entry + "/device");
    int master = -1, slave = -1;
    char path[128] = {};
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    masters->push_back(master);
    slaves->push_back(slave);
    fs::create_symlink(path, gRoot + "/dev/" + name);
  }
  platform::SetDeviceFoldersForTest((gRoot + "/sys").c_str(), (gRoot + "/dev").c_str());
  platform::SetLockDirForTest((gRoot + "/lock").c_str());
  return true;
}

// Another process that holds the node with a plain open (and none of the tree's ptys else).
pid_t StartHolder(const std::string& node, const std::vector<int>& masters,
                  const std::vector<int>& slaves) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int fd : masters) close(fd);
    for (int fd : slaves) close(fd);
    (void)!open(node.c_str(), O_RDWR | O_NOCTTY);
    for (;;) pause();
  }
  return pid;
}

void BM_EnumerateSixteenPorts(benchmark::State& state) {
  CommPortEntry entries[kPorts];
  int busy = 0;
  for (auto _ : state) {
    int32_t count = kPorts;
    benchmark::DoNotOptimize(CommPortEnum(nullptr, entries, &count, 0));
    busy = 0;
    for (int32_t i = 0; i < count; ++i) busy += entries[i].busy;
    if (count != kPorts) state.SkipWithError("not every port listed");
  }
  state.counters["busy"] = busy;
  state.counters["processes"] = static_cast<double>(gChildren.size());
}
BENCHMARK(BM_EnumerateSixteenPorts)->Unit(benchmark::kMillisecond);

void BM_OpenAndClosePort(benchmark::State& state) {
  for (auto _ : state) {
    HalvSerial port;
    if (HSOpen(&port, "ttyUSB0", 9600) != 1) state.SkipWithError("open failed");
    HSClose(&port);
  }
}
BENCHMARK(BM_OpenAndClosePort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int processes = 300;
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--processes=", 12) == 0) processes = atoi(argv[i] + 12);
  // The sleepers come first, so that they hold none of the ports.
  for (int i = 0; i < processes; ++i) {
    pid_t pid = StartSleeper();
    if (pid < 0) break;
    gChildren.push_back(pid);
  }
  std::vector<int> masters, slaves;
  if (!BuildTree(&masters, &slaves)) {
    fprintf(stderr, "could not build the port tree\n");
    EndChildren();
    return 1;
  }
  gChildren.push_back(StartHolder(gRoot + "/dev/ttyUSB3", masters, slaves));
  {
    // The peer: a child that keeps ttyUSB5's master and its spare slave (inherited).
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kPorts; ++i) {
        if (i == 5) continue;
        close(masters[i]);
        close(slaves[i]);
      }
      for (;;) pause();
    }
    gChildren.push_back(pid);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  EndChildren();
  for (int fd : masters) close(fd);
  for (int fd : slaves) close(fd);
  std::error_code ec;
  fs::remove_all(gRoot, ec);
  return 0;
}
