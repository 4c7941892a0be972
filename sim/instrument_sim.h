// Simulated command lines: the shared machinery (faults, speed, clock, erase, what was received)
// and the build's type-7 instrument. The data loggers are in logger_sim.h.
//
// A simulated device runs on a PtyPeer's thread; tests read its state from their own thread, so
// every accessor locks. The object must outlive the peer's run (stop the peer first).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_peer.h"

namespace halvsim {

// A fault of the line: which commands it touches, how, and how many times.
struct LineFault {
  enum Kind {
    kSilent,  // no answer at all
    kReject,  // "\r" + text + "\r>", text "ERROR", "?" or "Unsupported" (default "?")
    kEcho,    // the command comes back (with its CR) before the normal answer
    kLate,    // the normal answer after ms
    kSplit,   // the normal answer in `pieces` pieces, ms apart
    kReply,   // text instead of the normal answer, sent as it is
  };
  Kind kind = kSilent;
  std::string command;  // lines that begin with this text; empty: every line
  int times = -1;       // lines it touches before it wears off; -1: for ever
  int after = 0;        // matching lines it lets pass untouched before it starts
  std::string text;
  int ms = 0;
  int pieces = 2;
};

// The loader answering in place of the firmware.
enum class LoaderMode { kNone, kWaiting, kActive };

// What a device does about one line.
struct SimReply {
  std::string text;
  int delayMs = 0;         // before the reply (a slow erase)
  int32_t switchBaud = 0;  // after the reply has gone, listen at this speed
};

struct ReceivedLine {
  std::string line;  // without its CR (line feeds dropped)
  int32_t hostBaud;  // the host's speed when it arrived
  uint32_t ms;       // since the peer started
};

class SimCommandLine {
 public:
  SimCommandLine();
  virtual ~SimCommandLine();
  SimCommandLine(const SimCommandLine&) = delete;
  SimCommandLine& operator=(const SimCommandLine&) = delete;

  // A behaviour for a PtyPeer that serves this device.
  Behaviour MakeBehaviour();
  void Serve(PeerLink& link);

  // Faults apply in the order added: a line takes the first that matches and has not worn off.
  void AddFault(LineFault fault);
  void ClearFaults();
  void SetLoader(LoaderMode mode, std::string activeReply = "+12+");
  // "set -baud" is answered with reply (default "\r?\r>") and the speed stays.
  void SetRefuseSpeedChange(bool refuse, std::string reply = "\r?\r>");
  void SetEraseDelayMs(int ms);
  void SetEraseFails(bool fails);  // the erase answers "DataFlash FAIL"
  // Lines the device does not know go to the hook before they are refused. The hook may keep the
  // link as long as it needs (a loader runs until the instrument restarts); it returns true when
  // it took the line.
  using UnhandledHook = std::function<bool(PeerLink& link, const std::string& line)>;
  void SetUnhandledHook(UnhandledHook hook);

  // What the device received and holds.
  std::vector<ReceivedLine> Received() const;
  std::vector<std::string> Lines() const;
  size_t CountLines(const std::string& prefix) const;
  int32_t Baud() const;  // the speed the device listens at
  bool ClockWasSet() const;
  // The clock as last set, as local seconds since 2000-01-01 (date and time combined).
  int64_t ClockSeconds() const;
  void SetClock(int64_t secondsSince2000);
  int EraseCount() const;

  // Options of the halvsim command line shared by every simulated command line ("key=value"):
  // silent=N, reject=TEXT[:N], echo=N (N lines, -1 every line), late=MS, split=N[:GAP], reply=TEXT, only=PREFIX,
  // loader=waiting|active, speed=refuse, erase=MS|fail. False for an unknown key or a bad value.
  bool ApplyOption(const std::string& option);
  static const char* OptionsHelp();

 protected:
  // The device's own answer to one line, called with the state locked: false for a line the
  // device does not know.
  virtual bool Answer(const std::string& line, SimReply* reply) = 0;

  // Common commands for the subclasses (state locked): the speed change ("set -baud N"), the
  // clock ("set -t", "set -d", "set -sec", "get -t", "get -sec", old "time"), the erase ("yes").
  bool AnswerSpeed(const std::string& line, SimReply* reply);
  bool AnswerClock(const std::string& line, SimReply* reply, bool oldFirmware);
  bool AnswerErase(const std::string& line, SimReply* reply, const std::string& okText,
                   const std::string& failText);

  // Lines that a silent fault left unanswered so far (state locked).
  int SilencedLines() const { return silenced_; }

  mutable std::mutex mutex_;

 private:
  bool TakeFault(const std::string& line, LineFault* fault);

  std::vector<LineFault> faults_;
  std::string onlyPrefix_;  // for faults given as options
  LoaderMode loader_ = LoaderMode::kNone;
  std::string loaderActiveReply_ = "+12+";
  bool refuseSpeed_ = false;
  std::string refuseSpeedReply_ = "\r?\r>";
  int eraseDelayMs_ = 50;
  bool eraseFails_ = false;
  UnhandledHook hook_;
  std::vector<ReceivedLine> received_;
  int32_t baud_ = 9600;
  bool clockSet_ = false;
  int clockDate_[3] = {2000, 1, 1};
  int clockTime_[3] = {0, 0, 0};
  int eraseCount_ = 0;
  int silenced_ = 0;
};

// The build's type-7 instrument: "get -ver" answers its identification line; it takes the speed
// change, the clock in the time-and-date form and the erase, and acknowledges with "OK".
class InstrumentSim : public SimCommandLine {
 public:
  explicit InstrumentSim(std::string versionLine = "QP 1.26");
  std::string VersionLine() const;

 protected:
  bool Answer(const std::string& line, SimReply* reply) override;

 private:
  std::string versionLine_;
};

}  // namespace halvsim
