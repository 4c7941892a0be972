/*
 * Simulates a radio modem on the computer's serial peer with a radio logger reachable through it.
 * RadioModemSim::Serve reads the computer's bytes and feeds them to the AT module, which splits
 * them into its own replies and data to transmit. The replies go straight back; the data reaches
 * the logger's Hear only while the logger's channel and system id match the module's, and the
 * logger's answers go back too. The logger sleeps until a run of carriage returns wakes it, then
 * takes CR-ended lines. Each class guards its state with its own mutex, so tests can read it from
 * another thread.
 */
#include "sim/radio_sim.h"

#include <cstdlib>

#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

RadioLoggerSim::RadioLoggerSim(LoggerProfile profile, RadioLoggerOptions options)
    : logger_(std::move(profile)), options_(std::move(options)), awake_(options_.awake) {}

std::string RadioLoggerSim::Hear(char c) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!awake_) {
    // Asleep, only an unbroken run counts: with wakeAfter 100, 99 CRs then 'x' then one CR leaves
    // the count at 1.
    carriageReturns_ = c == '\r' ? carriageReturns_ + 1 : 0;
    if (carriageReturns_ >= options_.wakeAfter) {
      awake_ = true;
      ++wakes_;
      carriageReturns_ = 0;
      // The count restarts at zero and any partial line is dropped, so the CRs still arriving
      // after the wake only make empty lines.
      line_.clear();
    }
    return std::string();
  }
  // Awake, LF is ignored and CR alone ends a line.
  if (c == '\n') return std::string();
  if (c != '\r') {
    line_ += c;
    return std::string();
  }
  std::string line = line_;
  line_.clear();
  if (line.empty()) return std::string();  // the rest of a wake sequence
  // Every non-empty line is recorded for Lines(), whether or not it gets an answer.
  lines_.push_back(line);
  const std::string name = logger_.Name();
  if (line == "query") {
    std::string answer = (options_.queryName.empty() ? name : options_.queryName) + "\r";
    // For a logger named LOG1, echoQuery gives "\rquery\rLOG1\r"; otherwise the answer is
    // "LOG1\r".
    return options_.echoQuery ? "\rquery\r" + answer : answer;
  }
  if (StartsWith(line, "login")) {
    // Only the named logger answers; the others on the channel keep quiet.
    if (line != "login " + name) return std::string();
    // A login for another name returns nothing and leaves any earlier login in place.
    loggedIn_ = true;
    return "\r>";
  }
  if (line == "logout") {
    loggedIn_ = false;
    // Unless answersAfterLogout is set, the logger sleeps again and needs a fresh run of wakeAfter
    // CRs.
    if (!options_.answersAfterLogout) awake_ = false;
    return std::string();
  }
  if (!loggedIn_) return std::string();
  std::string reply;
  // The LoggerSim answers while this object's mutex is still held.
  logger_.AnswerLine(line, &reply);
  return reply;
}

bool RadioLoggerSim::Awake() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return awake_;
}

bool RadioLoggerSim::LoggedIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loggedIn_;
}

int RadioLoggerSim::Wakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakes_;
}

std::vector<std::string> RadioLoggerSim::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

RadioModemSim::RadioModemSim(AtModule modem) : modem_(std::move(modem)) {}

void RadioModemSim::SetLogger(std::shared_ptr<RadioLoggerSim> logger) {
  std::lock_guard<std::mutex> lock(mutex_);
  logger_ = std::move(logger);
}

Behaviour RadioModemSim::MakeBehaviour() {
  // The lambda captures this, so the RadioModemSim must outlive the behaviour's run.
  return [this](PeerLink& link) { Serve(link); };
}

void RadioModemSim::Serve(PeerLink& link) {
  while (!link.Stopping()) {
    char c;
    // Read waits up to 50 ms, so Stopping is checked again while the computer is quiet.
    if (!link.Read(c, 50)) continue;
    std::string reply, data, air;
    std::shared_ptr<RadioLoggerSim> logger;
    bool inRange;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      modem_.Feed(c, &reply, &data);
      // Copying the shared_ptr keeps the logger alive for the Hear calls below even if SetLogger
      // replaces it meanwhile.
      logger = logger_;
      inRange =
          logger && logger->Channel() == modem_.channel && logger->SystemId() == modem_.systemId;
    }
    if (!reply.empty()) link.Send(reply);
    // Out of range or with no logger, transmitted data is lost and only the module's reply reaches
    // the computer.
    if (!inRange) continue;
    for (char d : data) air += logger->Hear(d);
    if (!air.empty()) link.Send(air);
  }
}

AtModule RadioModemSim::Modem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modem_;
}

void RadioModemSim::SetModem(const AtModule& modem) {
  std::lock_guard<std::mutex> lock(mutex_);
  modem_ = modem;
}

namespace {
// Only a whole string in the given base is accepted, e.g. "7FFF" in base 16 gives 32767; empty
// input or trailing characters fail and leave *out untouched.
bool ParseNumber(const std::string& s, int base, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, base);
  if (*end != '\0') return false;
  *out = static_cast<int32_t>(v);
  return true;
}

const bool kRadioRegistered = RegisterPersonality(
    {"radio",
     "radio [channel=N] [sysid=HEX] [logger-channel=N] [logger-sysid=HEX] [name=NAME] [awake] "
     "[escape=refuse] [atcn=refuse] [echo-query] [query-name=TEXT] [sticky] [nobody] "
     "[settings=full]: "
     "the radio modem with a sleeping radio logger behind it",
     [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
       AtModule modem;
       LoggerProfile profile;
       RadioLoggerOptions radio;
       bool nobody = false, full = false;
       // Valued options are matched on the key before '='; flags are matched on the whole option,
       // so "awake=yes" is rejected.
       for (const auto& o : options) {
         const size_t eq = o.find('=');
         const std::string key = o.substr(0, eq);
         const std::string value = eq == std::string::npos ? std::string() : o.substr(eq + 1);
         bool ok = true;
         if (key == "channel")
           ok = ParseNumber(value, 10, &modem.channel);
         else if (key == "sysid")
           ok = ParseNumber(value, 16, &modem.systemId);
         else if (key == "logger-channel")
           ok = ParseNumber(value, 10, &radio.channel);
         else if (key == "logger-sysid")
           ok = ParseNumber(value, 16, &radio.systemId);
         else if (key == "name")
           profile.name = value;
         else if (o == "awake")
           radio.awake = true;
         else if (o == "escape=refuse")
           modem.refuseEscape = true;
         else if (o == "atcn=refuse")
           modem.stayInCommand = true;
         else if (o == "echo-query")
           radio.echoQuery = true;
         else if (key == "query-name")
           radio.queryName = value;
         else if (o == "sticky")
           radio.answersAfterLogout = true;
         else if (o == "nobody")
           nobody = true;
         else if (o == "settings=full")
           full = true;
         else
           ok = false;
         // Any unknown option or bad number makes the personality return an empty Behaviour.
         if (!ok) return {};
       }
       auto sim = std::make_shared<RadioModemSim>(modem);
       // With nobody, no logger is attached, so the module still answers AT commands but nothing
       // hears the air.
       if (!nobody) {
         auto logger = std::make_shared<RadioLoggerSim>(profile, radio);
         if (full)
           for (const auto& [k, v] : FullLoggerSettings()) logger->Logger().SetSetting(k, v);
         sim->SetLogger(logger);
       }
       // The lambda holds the shared_ptr, so the simulator lives as long as the behaviour.
       return [sim](PeerLink& link) { sim->Serve(link); };
     }});
}  // namespace

}  // namespace halvsim
