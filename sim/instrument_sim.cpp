/*
 * Runs a simulated instrument command line on a peer link. Serve reads lines ended by CR and
 * records each one; then the first matching injected fault, the loader mode or the subclass's
 * Answer decides the reply, which is delayed, split or sent as it is, and the speed switches
 * afterwards if asked. SimCommandLine keeps all shared state behind mutex_, so test threads can
 * read it through the locked accessors while the peer thread serves. ApplyOption turns halvsim
 * command-line options into faults and settings. InstrumentSim adds the version query to the
 * common speed, clock and erase commands and registers itself as the "instrument" personality.
 */
#include "sim/instrument_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {

// Unix time of 2000-01-01 00:00:00 UTC. SplitClock adds it and JoinClock subtracts it, so the
// device's clock counts from 2000 while gmtime_r and timegm work in Unix seconds.
constexpr long long kUnix2000 = 946684800;
// Indexed by the digit of "set -baud N": code 0 is 9600, code 4 is 115200 and code 6 is 460800.
// AnswerSpeed accepts only 0 to 6.
constexpr int32_t kSpeedCodes[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};

// Seconds since 2000-01-01 (the device's local time) into date and time fields.
void SplitClock(int64_t secondsSince2000, int date[3], int time[3]) {
  // The device's local time is treated as UTC through gmtime_r and timegm, so the round trip does
  // not depend on the host's time zone: SplitClock(0) gives 2000-01-01 00:00:00, and JoinClock of
  // that gives 0 again.
  time_t wall = static_cast<time_t>(secondsSince2000 + kUnix2000);
  std::tm t{};
  gmtime_r(&wall, &t);
  date[0] = t.tm_year + 1900;
  date[1] = t.tm_mon + 1;
  date[2] = t.tm_mday;
  time[0] = t.tm_hour;
  time[1] = t.tm_min;
  time[2] = t.tm_sec;
}

// Date and time fields back into seconds since 2000-01-01.
int64_t JoinClock(const int date[3], const int time[3]) {
  std::tm t{};
  t.tm_year = date[0] - 1900;
  t.tm_mon = date[1] - 1;
  t.tm_mday = date[2];
  t.tm_hour = time[0];
  t.tm_min = time[1];
  t.tm_sec = time[2];
  return static_cast<int64_t>(timegm(&t)) - kUnix2000;
}

// Three numbers in the format, each within its range, nothing after them.
bool ReadTriple(const char* text, const char* format, const int low[3], const int high[3], int out[3]) {
  int v[3] = {};
  char extra;
  // The trailing %c is filled only when text follows the third number, so a count of 4 (as for
  // "12:30:00x") fails just as a short match does.
  if (sscanf(text, format, &v[0], &v[1], &v[2], &extra) != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (v[i] < low[i] || v[i] > high[i]) return false;
  // out is written only after all three numbers pass, so a refused command leaves the stored clock
  // fields untouched.
  for (int i = 0; i < 3; ++i) out[i] = v[i];
  return true;
}

}  // namespace

SimCommandLine::SimCommandLine() = default;
SimCommandLine::~SimCommandLine() = default;

// The lambda holds a raw this, unlike the registered personality, which holds a shared_ptr.
Behaviour SimCommandLine::MakeBehaviour() {
  return [this](PeerLink& link) { Serve(link); };
}

void SimCommandLine::Serve(PeerLink& link) {
  {
    // The device starts listening at its stored speed, which may no longer be 9600 if an earlier
    // run switched it.
    std::lock_guard<std::mutex> lock(mutex_);
    link.SetDeviceBaud(baud_);
  }
  std::string line;
  while (!link.Stopping()) {
    // A line typed slowly is still one line; a half line that stops is dropped.
    if (!link.ReadLine(line, '\r')) continue;
    // Drops the CR that ended the line. An LF sent after the previous CR arrives at the start of
    // this line and is stripped next, so "\nget -ver\r" is recorded as "get -ver".
    line.pop_back();
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());

    LineFault fault;
    bool faulted;
    LoaderMode loader;
    std::string loaderReply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Every line is recorded with the host's speed and time, even lines that a fault silences or
      // the loader answers.
      received_.push_back({line, link.HostBaud(), link.NowMs()});
      // Copies taken under the lock let the replies below go out without holding mutex_, so
      // accessors on the test thread never wait on a sleep or a slow send.
      loader = loader_;
      loaderReply = loaderActiveReply_;
      // TakeFault runs before the loader check, so a fault's after and times counters are used up
      // even by lines the loader answers.
      faulted = TakeFault(line, &fault);
      if (faulted && fault.kind == LineFault::kSilent) ++silenced_;
    }
    // A waiting loader answers every line with '$', and an active one answers with its banner
    // reply; neither case reaches the faults or Answer.
    if (loader == LoaderMode::kWaiting) {
      link.Send("$");
      continue;
    }
    if (loader == LoaderMode::kActive) {
      link.Send(loaderReply);
      continue;
    }
    if (faulted && fault.kind == LineFault::kSilent) continue;
    // An echo fault sends the line back with its CR, then carries on to the normal answer below.
    if (faulted && fault.kind == LineFault::kEcho) link.Send(line + "\r");

    SimReply reply;
    bool handled = true;
    if (faulted && fault.kind == LineFault::kReject) {
      // An empty fault text falls back to "?", giving "\r?\r>".
      reply.text = "\r" + (fault.text.empty() ? std::string("?") : fault.text) + "\r>";
    } else if (faulted && fault.kind == LineFault::kReply) {
      reply.text = fault.text;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      // Answer runs with mutex_ held, which the subclasses' Answer and the shared Answer* helpers
      // rely on.
      handled = Answer(line, &reply);
    }
    if (!handled) {
      UnhandledHook hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
      }
      // The hook is called outside the lock because it may keep the link for a long time. A true
      // result means it answered, so nothing more is sent.
      if (hook && hook(link, line)) continue;
      reply = SimReply{"\r?\r>", 0, 0};
    }
    // A late fault's delay adds to the reply's own delay: a 50 ms erase under late=200 waits 250
    // ms. A false Sleep ends Serve without sending anything.
    int delay = reply.delayMs + (faulted && fault.kind == LineFault::kLate ? fault.ms : 0);
    if (delay > 0 && !link.Sleep(delay)) return;
    if (faulted && fault.kind == LineFault::kSplit && fault.pieces > 1 && reply.text.size() > 1) {
      std::vector<std::string> pieces;
      // The piece count is capped at the reply length, so no piece is empty.
      size_t n = std::min<size_t>(static_cast<size_t>(fault.pieces), reply.text.size());
      size_t at = 0;
      for (size_t i = 0; i < n; ++i) {
        // Each piece takes an equal share of what remains, and the last pieces get any extra:
        // "\rOK\r>" in 2 pieces is "\rO" then "K\r>".
        size_t len = (reply.text.size() - at) / (n - i);
        pieces.push_back(reply.text.substr(at, len));
        at += len;
      }
      link.SendPieces(pieces, fault.ms);
    } else {
      link.Send(reply.text);
    }
    // The speed changes only after the reply has gone out, so the "OK" of "set -baud" still
    // travels at the old speed.
    if (reply.switchBaud != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      baud_ = reply.switchBaud;
      link.SetDeviceBaud(baud_);
    }
  }
}

bool SimCommandLine::TakeFault(const std::string& line, LineFault* fault) {
  for (auto& f : faults_) {
    // times 0 means the fault has worn off. times -1 never reaches zero, so such a fault matches
    // for ever. An empty command matches every line.
    if (f.times == 0 || !StartsWith(line, f.command)) continue;
    // While after is positive, the matching line passes untouched and the search goes on, so a
    // later fault in the list can still take that line.
    if (f.after > 0) {
      --f.after;
      continue;
    }
    // The fault is copied out after the decrement, so the caller sees the remaining count.
    if (f.times > 0) --f.times;
    *fault = f;
    return true;
  }
  return false;
}

void SimCommandLine::AddFault(LineFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(std::move(fault));
}

void SimCommandLine::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

void SimCommandLine::SetLoader(LoaderMode mode, std::string activeReply) {
  std::lock_guard<std::mutex> lock(mutex_);
  loader_ = mode;
  loaderActiveReply_ = std::move(activeReply);
}

void SimCommandLine::SetRefuseSpeedChange(bool refuse, std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseSpeed_ = refuse;
  refuseSpeedReply_ = std::move(reply);
}

void SimCommandLine::SetEraseDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  eraseDelayMs_ = ms;
}

void SimCommandLine::SetEraseFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  eraseFails_ = fails;
}

void SimCommandLine::SetUnhandledHook(UnhandledHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<ReceivedLine> SimCommandLine::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> SimCommandLine::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : received_) out.push_back(r.line);
  return out;
}

size_t SimCommandLine::CountLines(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& r : received_)
    if (StartsWith(r.line, prefix)) ++n;
  return n;
}

int32_t SimCommandLine::Baud() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baud_;
}

bool SimCommandLine::ClockWasSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clockSet_;
}

int64_t SimCommandLine::ClockSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return JoinClock(clockDate_, clockTime_);
}

void SimCommandLine::SetClock(int64_t secondsSince2000) {
  std::lock_guard<std::mutex> lock(mutex_);
  SplitClock(secondsSince2000, clockDate_, clockTime_);
}

int SimCommandLine::EraseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eraseCount_;
}

bool SimCommandLine::AnswerSpeed(const std::string& line, SimReply* reply) {
  if (!StartsWith(line, "set -baud ")) return false;
  // A refusal answers with the configured reply and leaves switchBaud at 0, so the speed stays.
  if (refuseSpeed_) {
    reply->text = refuseSpeedReply_;
    return true;
  }
  int code = -1;
  // The code follows the 10 characters of "set -baud ": "set -baud 4" switches to 115200, while
  // "set -baud 7" is an error.
  if (!ParseInt(line.substr(10), &code) || code < 0 || code > 6) {
    reply->text = "\rERROR\r>";
    return true;
  }
  reply->text = "\rOK\r>";
  reply->switchBaud = kSpeedCodes[code];
  return true;
}

bool SimCommandLine::AnswerClock(const std::string& line, SimReply* reply, bool oldFirmware) {
  // Old firmware acknowledges with a bare prompt, knows neither "set -sec" nor "get -sec", and
  // reads the clock with "time" instead of "get -t".
  const std::string ack = oldFirmware ? "\r>" : "\rOK\r>";
  const bool isTime = StartsWith(line, "set -t "), isDate = StartsWith(line, "set -d ");
  if (isTime || isDate) {
    static const int kTimeLow[3] = {0, 0, 0}, kTimeHigh[3] = {23, 59, 59};
    static const int kDateLow[3] = {1, 1, 1}, kDateHigh[3] = {9999, 12, 31};
    // Both commands have 7 characters before their value. "set -t 12:30:00" fills clockTime_ and
    // "set -d 2024-02-29" fills clockDate_. Days up to 31 are accepted for every month.
    if (!ReadTriple(line.c_str() + 7, isTime ? "%d:%d:%d%c" : "%d-%d-%d%c", isTime ? kTimeLow : kDateLow,
                    isTime ? kTimeHigh : kDateHigh, isTime ? clockTime_ : clockDate_)) {
      reply->text = "\rERROR\r>";
      return true;
    }
    // clockSet_ turns true on the first good set and never goes back to false.
    clockSet_ = true;
    reply->text = ack;
    return true;
  }
  if (!oldFirmware && StartsWith(line, "set -sec ")) {
    char* end = nullptr;
    // The device's number is 32 bits without a sign.
    errno = 0;
    unsigned long long v = strtoull(line.c_str() + 9, &end, 10);
    // Each test rejects a case that strtoull lets through: trailing text, no digits at all, a
    // minus sign (which strtoull would wrap to a huge value), overflow, and values above 32 bits.
    if (*end != '\0' || line.size() == 9 || line[9] == '-' || errno == ERANGE || v > 0xFFFFFFFFULL) {
      reply->text = "\rERROR\r>";
      return true;
    }
    SplitClock(static_cast<int64_t>(v), clockDate_, clockTime_);
    clockSet_ = true;
    reply->text = ack;
    return true;
  }
  if ((!oldFirmware && line == "get -t") || (oldFirmware && line == "time")) {
    char text[64];
    // The doubled backslash prints a single one, giving "\rDate\Time: 2000-01-01 00:00:00\r>" for
    // the initial clock.
    snprintf(text, sizeof text, "\rDate\\Time: %d-%02d-%02d %02d:%02d:%02d\r>", clockDate_[0], clockDate_[1],
             clockDate_[2], clockTime_[0], clockTime_[1], clockTime_[2]);
    reply->text = text;
    return true;
  }
  if (!oldFirmware && line == "get -sec") {
    char text[32];
    // The seconds are derived from the stored fields, so after "set -sec 86400" this answers
    // "\r86400\r>".
    snprintf(text, sizeof text, "\r%lld\r>", static_cast<long long>(JoinClock(clockDate_, clockTime_)));
    reply->text = text;
    return true;
  }
  return false;
}

bool SimCommandLine::AnswerErase(const std::string& line, SimReply* reply, const std::string& okText,
                                 const std::string& failText) {
  // Only the exact line "yes" is taken as the erase. The delay applies whether the erase succeeds
  // or fails, and only a success is counted.
  if (line != "yes") return false;
  reply->delayMs = eraseDelayMs_;
  if (eraseFails_) {
    reply->text = failText;
  } else {
    ++eraseCount_;
    reply->text = okText;
  }
  return true;
}

bool SimCommandLine::ApplyOption(const std::string& option) {
  size_t eq = option.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = option.substr(0, eq);
  // The value is unescaped first, then split at its last colon for the value:count and pieces:gap
  // forms: "reject=ERROR:3" gives first "ERROR" and second "3".
  const std::string value = Unescape(option.substr(eq + 1));
  std::string first = value, second;
  size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    first = value.substr(0, colon);
    second = value.substr(colon + 1);
  }
  LineFault f;
  // The prefix is copied before "only" is handled, so only= applies to faults given after it and
  // not to those before it.
  f.command = onlyPrefix_;
  int n = 0;
  if (key == "only") {
    onlyPrefix_ = value;
    return true;
  }
  if (key == "silent") {
    if (!ParseInt(value, &n)) return false;
    f.kind = LineFault::kSilent;
    f.times = n;
  } else if (key == "reject") {
    f.kind = LineFault::kReject;
    f.text = value;
    // A second part that is not a number leaves the whole value as the text, which then fails the
    // check below.
    if (!second.empty() && ParseInt(second, &n)) {
      f.text = first;
      f.times = n;
    }
    if (f.text != "ERROR" && f.text != "?" && f.text != "Unsupported") return false;
  } else if (key == "echo") {
    // n 0 would make a fault that never fires, so it is refused; -1 echoes every line.
    if (!ParseInt(value, &n) || n == 0) return false;
    f.kind = LineFault::kEcho;
    f.times = n;
  } else if (key == "late") {
    if (!ParseInt(value, &n) || n < 0) return false;
    f.kind = LineFault::kLate;
    f.ms = n;
  } else if (key == "split") {
    f.kind = LineFault::kSplit;
    // The gap defaults to 150 ms: "split=3:200" gives 3 pieces 200 ms apart, and "split=3" gives 3
    // pieces 150 ms apart.
    f.ms = 150;
    if (!ParseInt(colon == std::string::npos ? value : first, &f.pieces) || f.pieces < 2) return false;
    if (colon != std::string::npos && (!ParseInt(second, &f.ms) || f.ms < 0)) return false;
  } else if (key == "reply") {
    f.kind = LineFault::kReply;
    // The whole value is the reply, colons included.
    f.text = value;
  } else if (key == "loader") {
    if (value == "waiting")
      SetLoader(LoaderMode::kWaiting);
    else if (value == "active")
      SetLoader(LoaderMode::kActive);
    else
      return false;
    // The loader, speed and erase options change settings directly and return before AddFault.
    return true;
  } else if (key == "speed") {
    if (value != "refuse") return false;
    SetRefuseSpeedChange(true);
    return true;
  } else if (key == "erase") {
    if (value == "fail") {
      SetEraseFails(true);
      return true;
    }
    if (!ParseInt(value, &n) || n < 0) return false;
    SetEraseDelayMs(n);
    return true;
  } else {
    return false;
  }
  AddFault(f);
  return true;
}

const char* SimCommandLine::OptionsHelp() {
  return "[only=PREFIX] [silent=N] [reject=ERROR|?|Unsupported[:N]] [echo=N] [late=MS] "
         "[split=N[:GAP]] [reply=TEXT] [loader=waiting|active] [speed=refuse] [erase=MS|fail]";
}

// ---- The type-7 instrument ----

InstrumentSim::InstrumentSim(std::string versionLine) : versionLine_(std::move(versionLine)) {}

std::string InstrumentSim::VersionLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return versionLine_;
}

bool InstrumentSim::Answer(const std::string& line, SimReply* reply) {
  // versionLine_ is read without a lock of its own; this relies on Serve holding mutex_ around
  // Answer.
  if (line == "get -ver") {
    reply->text = "\r" + versionLine_ + "\r>";
    return true;
  }
  // An empty line, such as a bare CR, just gets the prompt.
  if (line.empty()) {
    reply->text = "\r>";
    return true;
  }
  // The helpers are tried in turn until one recognises the line. The clock uses the new-firmware
  // form, and a failed erase answers "DataFlash FAIL".
  return AnswerSpeed(line, reply) || AnswerClock(line, reply, false) ||
         AnswerErase(line, reply, "\rOK\r>", "\rDataFlash FAIL\r>");
}

namespace {
const bool kInstrumentRegistered = RegisterPersonality(
    {"instrument",
     std::string("instrument [ver=LINE] ") + SimCommandLine::OptionsHelp() +
         ": the build's type-7 instrument (\"get -ver\" answers \"QP 1.26\")",
     [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
       // ver= options are gathered first and skipped below; the last one given wins.
       std::string ver = "QP 1.26";
       for (const auto& o : options)
         if (StartsWith(o, "ver=")) ver = o.substr(4);
       auto sim = std::make_shared<InstrumentSim>(ver);
       for (const auto& o : options)
         if (!StartsWith(o, "ver=") && !sim->ApplyOption(o)) return {};
       // The behaviour holds the shared_ptr, which keeps the simulated device alive for as long as
       // the behaviour exists.
       return [sim](PeerLink& link) { sim->Serve(link); };
     }});
}  // namespace

}  // namespace halvsim
