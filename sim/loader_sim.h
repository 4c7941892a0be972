// The instrument's bootstrap loader with its flash, for tests and halvsim ("loader").
//
// The running firmware answers the boot line ("boot " + guard word) with "OK" and starts the
// loader, or with "ERROR", "HalvBSL MISSING" or '?' as configured; the firmware a restart brings
// up may be configured to answer otherwise. The loader then waits (a carriage return gets '$', at
// its own speed and at the firmware's 9600), connects on "P" at its own speed ('#'), and from
// then on hears only that speed. It takes framed commands
// (letter, payload, '.', four-digit checksum, carriage return) with checksum verification:
// 'g' version, '@' address, 'W' data, 'X' erase a segment, 'V' vectors. After 'V' the instrument
// restarts and runs the new firmware, which reports the identification found in its flash.
// A 'g' line with no checksum part at all, such as the firmware's "get -ver", gets the version
// banner too: that is how a host that asks for the firmware learns the loader is up.
//
// Flash, laid out from the simulator's own table of instrument memory: main flash from flashStart
// to the end of the segment holding flashEnd, information memory in its segments (the erasable
// ones, then those that keep the factory's data), the loader's area 0xFA00-0xFFDF and the vector
// page 0xFFE0-0xFFFF (protected). An erase sets its segment to 0xFF; a write may only clear bits,
// and only in erased main flash or information memory. A 0xFF byte programs nothing anywhere in
// main flash or information memory, erased or not, factory's or not. Anything else (any byte in
// the loader's area or outside flash) is refused and noted as a violation. The instrument restarts
// into its firmware when the reset vector points at a word of erasable flash that is not FF FF.
//
// The object holds the model; the peer's thread runs it while tests read it (every accessor
// locks). Keep the object alive until the peer has stopped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/pty_peer.h"

namespace halvsim {

// The memory of one instrument type, as the simulated instrument has it: its own table, so that
// a wrong row in the host's catalogue makes a test fail instead of moving the simulator with it.
struct SimMemoryLayout {
  const char* shortName;  // the identification's first word, as the firmware holds it
  uint8_t address20;      // addresses of 20 bits (memory of 1 MB) instead of 16
  uint32_t flashStart;
  uint32_t flashEnd;  // the last main-flash segment is the one holding this address
  uint32_t infoStart;
  uint32_t infoCount;
  uint32_t infoSegmentSize;
  uint32_t factoryCount;  // segments after the infoCount erasable ones, kept by every erase
  int32_t loaderBaud;
};
constexpr int kSimInstrumentTypes = 25;  // types 0..24
constexpr uint32_t kLoaderStart = 0xFA00;  // the loader's area and the vector page, to 0xFFFF
constexpr uint32_t kSegment = 0x200;       // of main flash
// The layout of a type (type 0 for one outside the table).
const SimMemoryLayout& SimLayout(int type);

enum class BootAnswer { kOK, kError, kMissing, kQuestion, kSilent };
// A firmware's answer to the boot line.
struct BootLineAnswer {
  BootAnswer answer = BootAnswer::kOK;
  int errorTimes = -1;  // kError: boot lines refused before an "OK" (-1: all)
};
enum class LoaderState { kFirmware, kWaiting, kConnected, kHung };

// A fault of the loader, on framed commands: the nth frame with the letter (retries counted) and
// the times - 1 frames of that letter after it.
struct LoaderFault {
  enum Kind {
    kRefuse,   // "-" without executing
    kDrop,     // executed, no reply
    kCorrupt,  // executed, the reply damaged ('+' arrives as '*')
    kStall,    // ms >= 0: executed, the reply after ms; ms < 0: the loader hangs for good
  };
  Kind kind = kRefuse;
  char letter = 0;  // 0: every framed command
  int nth = 1;
  int times = 1;  // -1: every one from the nth on
  int ms = -1;
};

struct LoaderSimConfig {
  int type = 7;            // instrument type: memory layout and loader speed
  int32_t loaderBaud = 0;  // 0: the row's
  BootAnswer bootAnswer = BootAnswer::kOK;
  int errorTimes = -1;  // kError: boot lines refused before an "OK" (-1: all)
  // The boot answer of the firmware each restart brings up, its refusals counted from the
  // restart; none: bootAnswer and errorTimes go on as they are.
  std::optional<BootLineAnswer> newBootAnswer;
  LoaderState start = LoaderState::kFirmware;
  std::string guard;                    // empty: the build's guard word
  std::string versionLine = "QP 1.26";  // what the running firmware reports to "get -ver"
  std::string newVersionLine;           // after a restart, when the flash holds no identification
  int loaderVersion = 12;
  int restartMs = 100;  // from the vectors' acknowledgement to the running firmware
  int eraseMs = 0;      // a segment erase takes this long
};

struct LoaderFrame {
  uint32_t ms;
  int32_t hostBaud;
  char letter;
  std::string payload;
  bool checksumOk;
  std::string reply;  // what was sent back ("" when nothing)
};

class LoaderSim {
 public:
  explicit LoaderSim(LoaderSimConfig config = {});
  LoaderSim(const LoaderSim&) = delete;
  LoaderSim& operator=(const LoaderSim&) = delete;

  // The whole instrument: its firmware's command line ("get -ver", the boot line) and the loader.
  Behaviour MakeBehaviour();
  void Serve(PeerLink& link);
  // The running firmware got this command line (without its carriage return). False when it is
  // not the boot line; otherwise it answers and, when the loader starts, runs it until the
  // instrument restarts into its firmware (or the peer stops), then returns true.
  bool FirmwareLine(PeerLink& link, const std::string& line);
  // Runs the loader from its present state until the instrument restarts or the peer stops.
  void RunLoader(PeerLink& link);

  void AddFault(LoaderFault fault);
  // Called (on the peer's thread) when the instrument restarts into a firmware.
  using RestartHook = std::function<void(const std::string& versionLine)>;
  void SetRestartHook(RestartHook hook);
  // Called (on the peer's thread) as a fault is applied to the nth frame of its letter, before a
  // stall's pause: a test or a person watching halvsim can act while the host waits.
  using FaultHook = std::function<void(const LoaderFault& fault, char letter, int nth)>;
  void SetFaultHook(FaultHook hook);
  // "loader fault: stall of W frame 20 for 800 ms", as halvsim notes it on its standard error.
  static std::string FaultNote(const LoaderFault& fault, char letter, int nth);

  // halvsim options: type=N answer=OK|ERROR[:N]|MISSING|?|silent newanswer=(the same, for the
  // firmware a restart brings up) state=firmware|waiting|active|hung loaderbaud=N ver=LINE
  // newver=LINE version=N restart=MS erase=MS guard=WORD
  // fault=refuse|drop|corrupt|stall:LETTER[:NTH[:TIMES[:MS]]] (LETTER '*' for any).
  static bool ParseOptions(const std::vector<std::string>& options, LoaderSimConfig* config,
                           std::vector<LoaderFault>* faults);
  static const char* OptionsHelp();

  // ---- What the instrument holds ----
  const SimMemoryLayout& Layout() const { return layout_; }
  int32_t LoaderBaud() const { return loaderBaud_; }
  uint32_t MemorySize() const { return static_cast<uint32_t>(memory_.size()); }
  std::vector<uint8_t> Memory(uint32_t from, uint32_t to) const;
  // Bytes an erase reached since the start.
  std::vector<uint8_t> ErasedMask(uint32_t from, uint32_t to) const;
  std::array<uint16_t, 16> Vectors() const;
  // What the memory held before anything was done to it.
  static uint8_t InitialByte(uint32_t address);
  bool IsMainFlash(uint32_t address) const;
  bool IsInfoMemory(uint32_t address) const;  // the erasable segments
  bool IsFactorySegment(uint32_t address) const;

  std::vector<LoaderFrame> Frames() const;
  std::vector<std::string> Violations() const;
  LoaderState State() const;
  std::string VersionLine() const;  // of the firmware running now (or last)
  int BootLines() const;
  int Restarts() const;
  // How long the next restarts take, from the vectors' acknowledgement to the running firmware.
  void SetRestartMs(int ms);
  // The instrument is switched on (call it while the peer is stopped): its firmware runs, or,
  // when an erase of main flash was not followed by a restart, the loader waits.
  void PowerOn();

 private:
  struct Reply {
    std::string text;
    bool restart = false;
  };
  void HandleLoaderLine(PeerLink& link, const std::string& line);
  Reply Execute(char letter, const std::string& payload);  // locked
  // Main flash or any information segment.
  bool IsFlash(uint32_t address) const;
  bool TakeFault(char letter, LoaderFault* fault, int* nth);  // locked
  void Restart(PeerLink& link);
  std::string FindIdentification() const;                                         // locked
  void Violation(const char* format, ...) __attribute__((format(printf, 2, 3)));  // locked

  LoaderSimConfig config_;
  SimMemoryLayout layout_{};
  int32_t loaderBaud_ = 9600;
  uint32_t mainEnd_ = 0;

  mutable std::mutex mutex_;
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> erased_;
  std::array<uint16_t, 16> vectors_{};
  LoaderState state_ = LoaderState::kFirmware;
  std::string versionLine_;
  uint32_t address_ = 0;
  bool addressSet_ = false;
  bool firmwareBroken_ = false;  // main flash erased since the last restart into a firmware
  std::vector<LoaderFault> faults_;
  int frameCounts_[128] = {};
  int framesAll_ = 0;
  int bootLines_ = 0;
  BootLineAnswer bootAnswer_;  // of the firmware running now
  int bootErrors_ = 0;         // refused by it
  int restarts_ = 0;
  std::vector<LoaderFrame> frames_;
  std::vector<std::string> violations_;
  RestartHook restartHook_;
  FaultHook faultHook_;
};

// For halvsim's personalities: each fault the loader applies is noted on standard error.
void NoteFaultsOnStderr(LoaderSim& sim);

}  // namespace halvsim
