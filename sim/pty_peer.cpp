#include "sim/pty_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace halvsim {

namespace {
uint64_t SteadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}
}  // namespace

PtyPeer::PtyPeer() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slavePath_ = name;
  spareSlave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (spareSlave_ >= 0) {
    MakeRaw(spareSlave_);
    // Marks the spare's description, which forked processes share: no program opens a port so.
    fcntl(spareSlave_, F_SETFL, fcntl(spareSlave_, F_GETFL) | O_APPEND);
    StartWatcher();
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  startMs_ = platform::MonotonicMs();
}

PtyPeer::~PtyPeer() {
  Stop();
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    watcher_.join();
  }
  if (watch_ >= 0) close(watch_);
  if (wake_ >= 0) close(wake_);
  if (!linkPath_.empty()) unlink(linkPath_.c_str());
  if (spareSlave_ >= 0) close(spareSlave_);
  if (master_ >= 0) close(master_);
}

void PtyPeer::StartWatcher() {
  // Set up after the spare is open and marked.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (watch_ >= 0 && wake_ >= 0 &&
      inotify_add_watch(watch_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) >= 0) {
    watcher_ = std::thread([this] { WatchHolders(); });
    return;
  }
  // Without a watch the flag stays as a pty keeps it.
  if (watch_ >= 0) close(watch_);
  if (wake_ >= 0) close(wake_);
  watch_ = wake_ = -1;
}

bool PtyPeer::OthersHoldTheSlave() const {
  // Every open descriptor of the slave, in every process we may look into, but the spare and the
  // copies of it a forked process took along (their description carries the spare's O_APPEND).
  DIR* procs = opendir("/proc");
  if (!procs) return true;  // unknown: a live holder's flag stays
  bool held = false;
  char link[PATH_MAX];
  while (!held) {
    const dirent* p = readdir(procs);
    if (!p) break;
    if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + p->d_name;
    DIR* fds = opendir((dir + "/fd").c_str());
    if (!fds) continue;  // ended meanwhile, or another user's that cannot have opened our slave
    while (const dirent* f = readdir(fds)) {
      if (f->d_name[0] < '0' || f->d_name[0] > '9') continue;
      const ssize_t n = readlinkat(dirfd(fds), f->d_name, link, sizeof link - 1);
      if (n <= 0 || slavePath_.compare(0, std::string::npos, link, static_cast<size_t>(n)) != 0) continue;
      unsigned flags = 0;
      if (FILE* info = fopen((dir + "/fdinfo/" + f->d_name).c_str(), "re")) {
        if (fscanf(info, "pos: %*u flags: %o", &flags) != 1) flags = 0;
        fclose(info);
      }
      if (!(flags & O_APPEND)) {
        held = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(procs);
  return held;
}

void PtyPeer::WatchHolders() {
  // The events only say when to look: identical events that wait unread are merged into one, so
  // a count of opens and closes loses an open that closely follows another.
  alignas(inotify_event) char buf[4096];
  for (;;) {
    pollfd pf[2] = {{watch_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (poll(pf, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pf[1].revents) return;
    bool closed = false;
    ssize_t n;
    while ((n = read(watch_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->mask & (IN_CLOSE | IN_Q_OVERFLOW)) closed = true;
        if (e->mask & IN_IGNORED) return;  // the node is gone
        p += sizeof *e + e->len;
      }
    }
    // Cleared only when it is set: a program that opens the port meanwhile is then refused (or,
    // as the updater when root, backs off) and has no flag of its own to lose.
    int exclusive = 0;
    if (closed && ioctl(spareSlave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0 &&
        !OthersHoldTheSlave())
      ioctl(spareSlave_, TIOCNXCL);
  }
}

bool PtyPeer::LinkInto(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  // A link left by an earlier run is replaced; anything else there (a real port) is not ours.
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
  if (symlink(slavePath_.c_str(), path.c_str()) != 0) return false;
  linkPath_ = path;
  return true;
}

void PtyPeer::Start(Behaviour behaviour) {
  Stop();
  behaviour_ = behaviour;
  stop_ = false;
  done_ = false;
  thread_ = std::thread([this, b = std::move(behaviour)] {
    PeerLink link(*this);
    b(link);
    done_ = true;
  });
}

void PtyPeer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool PtyPeer::PowerCycle() {
  if (!behaviour_) return false;
  Stop();
  // A device that is off takes nothing in: what waits now is gone when it comes up.
  CatchUp();
  pending_.clear();
  if (powerOn_) powerOn_();
  Start(behaviour_);
  return true;
}

bool PtyPeer::WaitDone(int timeoutMs) {
  uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  while (!done_) {
    if (platform::MonotonicMs() >= end) return false;
    platform::SleepMs(2);
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

std::vector<TranscriptEntry> PtyPeer::Transcript() const {
  CatchUp();
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

std::string PtyPeer::HostBytes() const {
  CatchUp();
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const auto& e : transcript_)
    if (e.dir == 'H') out += e.bytes;
  return out;
}

std::string PtyPeer::PeerBytes() const {
  CatchUp();
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const auto& e : transcript_)
    if (e.dir == 'P') out += e.bytes;
  return out;
}

void PtyPeer::ClearTranscript() {
  CatchUp();
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.clear();
}

void PtyPeer::Take(std::string_view bytes) const {
  int32_t device = deviceBaud_, also = alsoBaud_;
  int32_t baud = CurrentHostBaud();
  bool wrong = device != 0 && baud != device && (also == 0 || baud != also);
  Record('H', bytes, wrong);
  if (!pacing_ || baud <= 0) {
    if (!wrong)
      for (char c : bytes) pending_.push_back({c, 0});
    return;
  }
  // Each byte is on the line for its 10 bits after the one before it (the line carries bytes
  // sent at the wrong speed too).
  const uint64_t charNs = 10000000000ull / static_cast<uint64_t>(baud);
  uint64_t at = std::max(SteadyNs(), lineFreeNs_);
  for (char c : bytes) {
    at += charNs;
    if (!wrong) pending_.push_back({c, at});
  }
  lineFreeNs_ = at;
}

void PtyPeer::CatchUp() const {
  // Only while no behaviour runs: then this thread is the only reader of the master.
  if (!done_ || hungUp_ || master_ < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = read(master_, buf, sizeof buf)) > 0) Take({buf, static_cast<size_t>(n)});
}

void PtyPeer::Record(char dir, std::string_view bytes, bool wrongSpeed) const {
  if (bytes.empty()) return;
  uint32_t now = static_cast<uint32_t>(platform::MonotonicMs() - startMs_);
  int32_t baud = CurrentHostBaud();
  std::lock_guard<std::mutex> lock(mutex_);
  // Bytes that cross together in one direction at one speed make one entry.
  if (!transcript_.empty()) {
    auto& last = transcript_.back();
    if (last.dir == dir && last.baud == baud && last.wrongSpeed == wrongSpeed && now - last.ms <= 2) {
      last.bytes.append(bytes);
      return;
    }
  }
  transcript_.push_back({now, dir, baud, wrongSpeed, std::string(bytes)});
}

int32_t PtyPeer::CurrentHostBaud() const {
  // The slave's settings are the host's: the speed it set is read from there.
  termios tio{};
  int fd = spareSlave_ >= 0 ? spareSlave_ : master_;
  if (fd < 0 || tcgetattr(fd, &tio) != 0) return 0;
  return platform::SpeedFromConstant(cfgetospeed(&tio));
}

// ---- PeerLink ----

bool PeerLink::Read(char& c, int timeoutMs) {
  PtyPeer& p = peer_;
  uint64_t end = timeoutMs < 0 ? UINT64_MAX : platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    uint64_t dueNs = 0;
    if (!p.pending_.empty()) {
      dueNs = p.pending_.front().dueNs;
      if (dueNs == 0 || dueNs <= SteadyNs()) {
        c = p.pending_.front().c;
        p.pending_.pop_front();
        return true;
      }
    }
    if (p.stop_ || p.hungUp_ || p.master_ < 0) return false;
    uint64_t now = platform::MonotonicMs();
    if (now >= end) return false;
    uint64_t wait = end - now;
    if (dueNs != 0) {
      // The next byte is still on the line: wait for it, taking what else the host sends.
      uint64_t nowNs = SteadyNs();
      uint64_t untilDue = dueNs > nowNs ? (dueNs - nowNs + 999999) / 1000000 : 0;
      wait = std::min(wait, untilDue);
    }
    pollfd pf{p.master_, POLLIN, 0};
    int r = poll(&pf, 1, static_cast<int>(wait > 20 ? 20 : wait));
    if (r <= 0) continue;
    if (!(pf.revents & POLLIN)) {
      platform::SleepMs(5);  // no slave open right now; the host reopens in a moment
      continue;
    }
    char buf[4096];
    ssize_t n = read(p.master_, buf, sizeof buf);
    if (n <= 0) {
      platform::SleepMs(5);
      continue;
    }
    p.Take({buf, static_cast<size_t>(n)});
  }
}

bool PeerLink::ReadUntil(std::string& line, char terminator, int timeoutMs) {
  line.clear();
  uint64_t end = timeoutMs < 0 ? UINT64_MAX : platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  char c;
  for (;;) {
    uint64_t now = platform::MonotonicMs();
    int left = timeoutMs < 0 ? -1 : (now >= end ? 0 : static_cast<int>(end - now));
    if (!Read(c, left)) return false;
    line.push_back(c);
    if (c == terminator) return true;
  }
}

bool PeerLink::ReadLine(std::string& line, char terminator) {
  if (ReadUntil(line, terminator, 50)) return true;
  if (line.empty()) return false;
  PtyPeer& p = peer_;
  char c;
  // The second restarts with every byte: a time-out on the whole line would cut a long paced
  // line that is still coming in.
  for (;;) {
    if (Read(c, 1000)) {
      line.push_back(c);
      if (c == terminator) return true;
    } else if (p.pending_.empty() || p.stop_ || p.hungUp_) {
      return false;
    }
    // Otherwise a byte is still on the line: it is arriving.
  }
}

bool PeerLink::ReadExactly(std::string& out, size_t n, int timeoutMs) {
  out.clear();
  uint64_t end = timeoutMs < 0 ? UINT64_MAX : platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  char c;
  while (out.size() < n) {
    uint64_t now = platform::MonotonicMs();
    int left = timeoutMs < 0 ? -1 : (now >= end ? 0 : static_cast<int>(end - now));
    if (!Read(c, left)) return false;
    out.push_back(c);
  }
  return true;
}

void PeerLink::Send(std::string_view bytes) {
  PtyPeer& p = peer_;
  if (p.hungUp_ || p.master_ < 0 || bytes.empty()) return;
  if (p.pacing_) {
    int32_t baud = p.CurrentHostBaud();
    if (baud > 0) platform::SleepMs(static_cast<uint32_t>(bytes.size() * 10000 / static_cast<size_t>(baud)));
  }
  size_t done = 0;
  uint64_t end = platform::MonotonicMs() + 2000;
  while (done < bytes.size() && platform::MonotonicMs() < end) {
    ssize_t n = write(p.master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      p.Record('P', bytes.substr(done, static_cast<size_t>(n)), false);
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      platform::SleepMs(2);  // the host's input queue is full
    }
  }
}

void PeerLink::SendPieces(const std::vector<std::string>& pieces, int gapMs) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && !Sleep(gapMs)) return;
    Send(pieces[i]);
  }
}

bool PeerLink::Sleep(int ms) {
  uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
  while (!peer_.stop_) {
    uint64_t now = platform::MonotonicMs();
    if (now >= end) return true;
    uint64_t left = end - now;
    platform::SleepMs(static_cast<uint32_t>(left > 10 ? 10 : left));
  }
  return false;
}

void PeerLink::DiscardInput() {
  PtyPeer& p = peer_;
  p.pending_.clear();
  char buf[4096];
  ssize_t n;
  while (p.master_ >= 0 && (n = read(p.master_, buf, sizeof buf)) > 0) p.Record('H', {buf, static_cast<size_t>(n)}, false);
}

int32_t PeerLink::HostBaud() const { return peer_.CurrentHostBaud(); }
void PeerLink::SetDeviceBaud(int32_t baud, int32_t alsoBaud) {
  peer_.deviceBaud_ = baud;
  peer_.alsoBaud_ = alsoBaud;
}
int32_t PeerLink::DeviceBaud() const { return peer_.deviceBaud_; }

void PeerLink::HangUp() {
  PtyPeer& p = peer_;
  if (p.hungUp_) return;
  p.hungUp_ = true;
  // Closing the master is what the host sees when the adapter is pulled; the spare slave goes
  // too, or the line would stay up.
  if (p.master_ >= 0) close(p.master_);
  p.master_ = -1;
}

bool PeerLink::Stopping() const { return peer_.stop_; }
uint32_t PeerLink::NowMs() const { return static_cast<uint32_t>(platform::MonotonicMs() - peer_.startMs_); }

}  // namespace halvsim
