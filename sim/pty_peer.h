// A simulated device on the master side of a pseudo-terminal. The host under test opens the
// slave path like a comm port; the peer's behaviour runs on its own thread and talks through a
// PeerLink. Everything that crosses the line is kept in a transcript with times.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvsim {

struct TranscriptEntry {
  uint32_t ms;        // since the peer started
  char dir;           // 'H' host to peer, 'P' peer to host
  int32_t baud;       // host speed when the bytes crossed
  bool wrongSpeed;    // the host's speed differed from the device's: the device did not take them
  std::string bytes;
};

class PtyPeer;

// The device side of the line, handed to a behaviour.
class PeerLink {
 public:
  explicit PeerLink(PtyPeer& peer) : peer_(peer) {}

  // Next byte from the host within timeoutMs (-1: until stopped). False on time-out, stop or
  // hang-up. Bytes sent while the host is at another speed than DeviceBaud() are dropped. When
  // pacing is on, a byte is handed over only once the line has carried it at the host's speed.
  bool Read(char& c, int timeoutMs);
  // Bytes up to and including the terminator; false (line holds the partial text) on time-out.
  bool ReadUntil(std::string& line, char terminator, int timeoutMs);
  // A command line, up to and including the terminator, read as the simulated devices read one.
  // False with an empty line when none begins within 50 ms, so that callers see a stop. A begun
  // line is dropped (false) only after a second in which no byte arrived; a byte still on the
  // line at the line rate counts as arriving, so a long paced line is never cut.
  bool ReadLine(std::string& line, char terminator);
  // Reads exactly n bytes.
  bool ReadExactly(std::string& out, size_t n, int timeoutMs);
  // Sends to the host, paced at the line rate when pacing is on.
  void Send(std::string_view bytes);
  // Sends in pieces with a pause between them.
  void SendPieces(const std::vector<std::string>& pieces, int gapMs);
  // Pauses, returning early (false) when the peer stops.
  bool Sleep(int ms);
  // Discards what the host sent and the device has not read.
  void DiscardInput();

  // The speed the host set on its side of the line.
  int32_t HostBaud() const;
  // The speed the simulated device listens at; 0 takes any. alsoBaud, when not 0, is a second
  // speed it hears (a waiting loader hears the firmware's 9600 besides its own).
  void SetDeviceBaud(int32_t baud, int32_t alsoBaud = 0);
  int32_t DeviceBaud() const;

  // The adapter is unplugged: the host's next read sees a hang-up.
  void HangUp();
  bool Stopping() const;
  uint32_t NowMs() const;

 private:
  PtyPeer& peer_;
};

using Behaviour = std::function<void(PeerLink&)>;

class PtyPeer {
 public:
  PtyPeer();
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool ok() const { return master_ >= 0; }
  // Path of the slave, for HSOpen.
  const std::string& SlavePath() const { return slavePath_; }
  // Optional symlink dir/name -> slave, for hosts that open ports by name.
  bool LinkInto(const std::string& dir, const std::string& name);

  // Carry both directions at 10 bits per character at the host's speed, as a real line would:
  // replies are sent, and the host's bytes taken, no faster than that.
  void SetPacing(bool on) { pacing_ = on; }
  // Speed the device listens at; 0 takes any.
  void SetDeviceBaud(int32_t baud) {
    deviceBaud_ = baud;
    alsoBaud_ = 0;
  }

  // Runs the behaviour on the peer's thread until it returns or Stop() is called.
  void Start(Behaviour behaviour);
  void Stop();
  // The device is switched off and on: its behaviour stops, what the host sent meanwhile is lost,
  // the power-on hook sets the device's state as it comes up, and the last behaviour started runs
  // again from its beginning. False when none was started.
  void SetPowerOnHook(std::function<void()> hook) { powerOn_ = std::move(hook); }
  bool PowerCycle();
  // Waits until the behaviour returned by itself (false after timeoutMs).
  bool WaitDone(int timeoutMs);

  // What crossed the line so far. Bytes the host sent after the behaviour returned, which nobody
  // read, are taken in first (and kept for the next behaviour).
  std::vector<TranscriptEntry> Transcript() const;
  // Everything the host sent, concatenated (bytes taken at the wrong speed included).
  std::string HostBytes() const;
  // Everything the peer sent.
  std::string PeerBytes() const;
  void ClearTranscript();

 private:
  friend class PeerLink;
  void Record(char dir, std::string_view bytes, bool wrongSpeed) const;
  // Host bytes read from the master: recorded, and kept for the device unless sent at the wrong speed.
  void Take(std::string_view bytes) const;
  // With no behaviour running, reads what waits on the master (see Transcript).
  void CatchUp() const;
  int32_t CurrentHostBaud() const;
  // A pty keeps the exclusive flag of a holder that was killed as long as the peer's end is open;
  // a real port drops it at its last close. At each close of the slave the watcher looks for
  // the processes that still hold it, and clears the flag when nobody holds the port any more.
  void StartWatcher();
  void WatchHolders();
  bool OthersHoldTheSlave() const;

  int master_ = -1;
  int spareSlave_ = -1;  // keeps the line up while the host closes and reopens
  int watch_ = -1;       // inotify on the slave's node
  int wake_ = -1;        // eventfd that ends the watcher
  std::thread watcher_;
  std::string slavePath_;
  std::string linkPath_;
  std::atomic<bool> pacing_{false};
  std::atomic<int32_t> deviceBaud_{0};
  std::atomic<int32_t> alsoBaud_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{true};
  std::atomic<bool> hungUp_{false};
  uint64_t startMs_ = 0;
  std::thread thread_;
  Behaviour behaviour_;  // the last one started, for a power cycle
  std::function<void()> powerOn_;
  mutable std::mutex mutex_;
  mutable std::vector<TranscriptEntry> transcript_;
  // A byte read from the master, not yet taken by the behaviour, and when it has crossed the line
  // (steady clock, ns; 0 without pacing).
  struct PendingByte {
    char c;
    uint64_t dueNs;
  };
  mutable std::deque<PendingByte> pending_;
  mutable uint64_t lineFreeNs_ = 0;  // with pacing: when the line is free for the host's next byte
};

}  // namespace halvsim
