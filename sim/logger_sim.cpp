/*
 * Simulates a data logger over the peer link, answering the new or the old command set from a
 * profile and a map of settings. Answer is the entry point for a command line: it handles login
 * and empty lines, hands the rest to AnswerNew or AnswerOld, applies the one-time speed reset, and
 * then applies the profile's line endings. AnswerLine wraps it in the mutex. With the old
 * firmware, an unhandled "term" line goes to PassThrough, which feeds the radio model character by
 * character. The registered "logger" personality builds the profile and the settings from its
 * options and serves the link through a shared LoggerSim.
 */
#include "sim/logger_sim.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {

// Replies start with a carriage return and end at the '>' prompt. With the crlf profile, LineEnds
// turns "\rOK\r>" into "\r\nOK\r\n>".
const char* const kOk = "\rOK\r>";
const char* const kPrompt = "\r>";

// The answer with a line feed after each carriage return that lacks one.
std::string WithLineFeeds(const std::string& text) {
  std::string out;
  // Only a bare '\r' gains a '\n', so an existing "\r\n" stays as it is and a trailing '\r' still
  // gets one.
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) out += '\n';
  }
  return out;
}

}  // namespace

LoggerProfile FullLoggerProfile() { return LoggerProfile{}; }

// The values the settings=full option loads, keyed as "get -KEY" and "set -KEY" name them.
std::map<std::string, std::string> FullLoggerSettings() {
  return {
      {"devid", "DEV00042"},
      {"report", "1"},
      {"depth", "1 2 3 4 5"},
      {"site", "Upper Meadow"},
      {"lat", "+47.12345"},
      {"long", "-122.54321"},
      {"tz", "-32"},
      {"sn", "SN0012345"},
      {"w", "600"},
      {"padc", "1000"},
      {"ports", "1 2 3 0 0"},
      {"adc30", "10 20 10 20 10 20 10 20 10 20 150"},
      {"adc15", "11 21 12 22 13 23 14 24 15 25 180"},
      {"data", "5"},
      {"build", "B2024.07"},
      {"trait", "246"},  // kept inverted: radio and cellular modem fitted
      {"apn", "internet.example"},
      {"user", "loggeruser"},
      {"passwd", "Pa55-w0rd-S3cret"},
      {"authkey", "0123456789ABCDEF0123456789abcdef"},
      {"host", "data.example.org"},
      {"ipport", "5000"},
      {"r", "1"},
  };
}

LoggerSim::LoggerSim(LoggerProfile profile) : profile_(std::move(profile)) {
  // Only the old firmware gets the unhandled-line hook, so "term" pass-through to the radio exists
  // only with the old command set.
  if (!profile_.newFirmware)
    SetUnhandledHook([this](PeerLink& link, const std::string& line) { return PassThrough(link, line); });
}

AtModule LoggerSim::Radio() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return radio_;
}

void LoggerSim::SetRadio(const AtModule& module) {
  std::lock_guard<std::mutex> lock(mutex_);
  radio_ = module;
}

bool LoggerSim::AnswerLine(const std::string& line, std::string* reply) {
  SimReply r;
  bool handled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handled = Answer(line, &r);
  }
  *reply = handled ? r.text : std::string("\r?\r>");
  return handled;
}

bool LoggerSim::PassThrough(PeerLink& link, const std::string& line) {
  // When this returns false, the line stays unhandled. That happens for any line other than "term"
  // and whenever no radio module is fitted.
  if (line != "term") return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!profile_.radioModule) return false;
  }
  std::string data;
  for (;;) {
    char c;
    // Each read waits up to 3000 ms, so three silent seconds end the pass-through.
    if (!link.Read(c, 3000)) return true;  // the host went away: the logger times out of it
    std::string reply, passed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The AT module model splits each character into its own answer and the characters it passes
      // on to the far side. The pass-through watches only the passed ones.
      radio_.Feed(c, &reply, &passed);
    }
    if (!reply.empty()) link.Send(reply);
    // Passed characters are rebuilt into lines, ignoring '\n'. Each '\r' completes a line, and
    // only a completed "term" leaves the pass-through.
    for (char d : passed) {
      if (d == '\n') continue;
      if (d != '\r') {
        data += d;
        continue;
      }
      if (data == "term") {
        std::lock_guard<std::mutex> lock(mutex_);
        // LineEnds reads the profile, so it runs under the mutex.
        link.Send(LineEnds("\r>"));
        return true;
      }
      data.clear();
    }
  }
}

std::string LoggerSim::LineEnds(const std::string& text) const {
  return profile_.crlf ? WithLineFeeds(text) : text;
}

std::string LoggerSim::Name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.name;
}

void LoggerSim::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.name = name;
}

void LoggerSim::SetVersionLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.versionLine = line;
}

std::string LoggerSim::Setting(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = settings_.find(key);
  return it == settings_.end() ? std::string() : it->second;
}

bool LoggerSim::HasSetting(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_.count(key) != 0;
}

void LoggerSim::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_[key] = value;
}

bool LoggerSim::Answer(const std::string& line, SimReply* reply) {
  // Any line starting with "login" gets a bare prompt, whatever follows it, before either command
  // set sees it.
  if (StartsWith(line, "login")) {
    reply->text = LineEnds(kPrompt);
    return true;
  }
  if (line.empty()) {
    reply->text = LineEnds(kPrompt);
    return true;
  }
  bool handled = profile_.newFirmware ? AnswerNew(line, reply) : AnswerOld(line, reply);
  // The reset happens once: clearing the prefix makes later matching lines answer normally. The
  // reply is dropped, and switchBaud makes the link listen at 9600 again.
  if (handled && !profile_.resetSpeedAfter.empty() && StartsWith(line, profile_.resetSpeedAfter)) {
    // The logger resets: the answer is lost and it listens at 9600 again.
    profile_.resetSpeedAfter.clear();
    reply->text.clear();
    reply->switchBaud = 9600;
  }
  if (handled) reply->text = LineEnds(reply->text);
  return handled;
}

namespace {

// A calibration set: 11 numbers (five pairs and their sum) or 3 (one pair and its sum).
bool CalibrationValid(const std::string& value) {
  std::vector<long> n;
  const char* p = value.c_str();
  char* end = nullptr;
  // strtol is called until it converts nothing, so text after the last number is ignored. For "10
  // 20 10 20 10 20 10 20 10 20 150", the first ten numbers sum to 150, and 150 % 256 == 150
  // passes.
  for (long v = strtol(p, &end, 10); end != p; v = strtol(p, &end, 10)) {
    n.push_back(v);
    p = end;
  }
  if (n.size() != 11 && n.size() != 3) return false;
  long sum = 0;
  for (size_t i = 0; i + 1 < n.size(); ++i) sum += n[i];
  return sum % 256 == n.back();
}
}  // namespace

bool LoggerSim::AnswerRadio(const std::string& line, SimReply* reply) {
  // Other "get -r..." lines fall through here and reach the generic settings lookup in AnswerNew.
  const bool get = StartsWith(line, "get -r") && (line == "get -rver" || line == "get -rch" || line == "get -rsch");
  const bool set = StartsWith(line, "set -rch ") || StartsWith(line, "set -rsch ");
  if (!get && !set) return false;
  if (!profile_.radioModule) {
    reply->text = "\rNo Radio\r>";
    return true;
  }
  char buf[32];
  if (line == "get -rver") {
    reply->text = "\rOK " + radio_.version + "\r>";
  } else if (line == "get -rch" || line == "get -rsch") {
    // Both the channel and the system id are reported in upper-case hexadecimal.
    snprintf(buf, sizeof buf, "\rOK %X\r>", static_cast<unsigned>(line == "get -rch" ? radio_.channel : radio_.systemId));
    reply->text = buf;
  } else {
    const bool channel = StartsWith(line, "set -rch ");
    int32_t v = 0;
    // The value starts after "set -rch " (9 characters) or "set -rsch " (10 characters). A value
    // that does not parse as hex leaves the radio unchanged and answers ERROR.
    if (!ParseHex32(line.substr(channel ? 9 : 10), &v)) {
      reply->text = "\rERROR\r>";
      return true;
    }
    (channel ? radio_.channel : radio_.systemId) = v;
    reply->text = kOk;
  }
  return true;
}

bool LoggerSim::AnswerNew(const std::string& line, SimReply* reply) {
  if (line == "get -ver") {
    // reidentifyAs is reported only once per growth of SilencedLines(). silencesSeen_ is updated
    // on every "get -ver", so the next query gives the normal version line again.
    const bool garbled = !profile_.reidentifyAs.empty() && SilencedLines() > silencesSeen_;
    silencesSeen_ = SilencedLines();
    reply->text = "\r" + (garbled ? profile_.reidentifyAs : profile_.versionLine) + "\r>";
    return true;
  }
  if (line == "get -i") {
    // An empty name still gets a reply line, which is empty.
    reply->text = profile_.name.empty() ? std::string("\r\r>") : "\r" + profile_.name + "\r>";
    return true;
  }
  if (StartsWith(line, "set -i ")) {
    profile_.name = line.substr(7);
    reply->text = kOk;
    return true;
  }
  if (AnswerSpeed(line, reply) || AnswerClock(line, reply, false) ||
      AnswerErase(line, reply, kOk, "\rDataFlash FAIL\r>"))
    return true;
  if (AnswerRadio(line, reply)) return true;
  // Returning false leaves the line unanswered, so the host sees it as an unknown command. The
  // same key is then reachable only as "get -teakey".
  if (profile_.teakeyOnly && line == "get -authkey") return false;
  if (profile_.teakeyOnly && line == "get -teakey") {
    auto it = settings_.find("authkey");
    if (it == settings_.end()) return false;
    reply->text = "\r" + it->second + "\r>";
    return true;
  }
  // "set -adc30 " and "set -adc15 " are both 11 characters long. A valid calibration falls through
  // and is stored by the generic set below.
  if ((StartsWith(line, "set -adc30 ") || StartsWith(line, "set -adc15 ")) && !CalibrationValid(line.substr(11))) {
    reply->text = "\rERROR\r>";
    return true;
  }
  // Any other key is looked up in the settings map by the text after "get -". A key that is not
  // present is left unhandled.
  if (StartsWith(line, "get -")) {
    auto it = settings_.find(line.substr(5));
    if (it == settings_.end()) return false;
    reply->text = "\r" + it->second + "\r>";
    return true;
  }
  if (StartsWith(line, "set -")) {
    std::string rest = line.substr(5);
    size_t blank = rest.find(' ');
    std::string key = rest.substr(0, blank);
    if (key.empty()) return false;
    // The key runs up to the first blank. "set -x" with no blank stores an empty value, while "set
    // -" or "set - y" has an empty key and stays unhandled.
    settings_[key] = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
    reply->text = kOk;
    return true;
  }
  return false;
}

bool LoggerSim::AnswerOld(const std::string& line, SimReply* reply) {
  if (line == "show") {
    // Custom show text is sent verbatim. The formatted report is cut off at 179 characters.
    if (!profile_.showText.empty()) {
      reply->text = profile_.showText;
      return true;
    }
    char text[180];
    snprintf(text, sizeof text, "\rID: %s\rVersion: %s\rRadio: %d\rWake: %d\rResets: %d\r>",
             profile_.name.c_str(), profile_.showVersion.c_str(), profile_.radio, profile_.wake,
             profile_.resets);
    reply->text = text;
    return true;
  }
  if (AnswerClock(line, reply, true) || AnswerErase(line, reply, "\rData erased OK!", "\rDataFlash FAIL!"))
    return true;
  if (line == "hertz") {
    auto it = settings_.find("p");
    // "hertz" reports the value stored by "set -p", or 1000 when it has never been set.
    reply->text = "\r" + (it == settings_.end() ? std::string("1000") : it->second) + "\r>";
    return true;
  }
  // The few settings the old command set has, acknowledged by the prompt alone.
  for (const char* key : {"i", "w", "r", "p"}) {
    std::string prefix = std::string("set -") + key + " ";
    if (StartsWith(line, prefix)) {
      std::string value = line.substr(prefix.size());
      // The keys i, w and r also update the profile fields that "show" reports. Every one of the
      // four keys is kept in the settings map.
      if (std::string(key) == "i")
        profile_.name = value;
      else if (std::string(key) == "w")
        profile_.wake = atoi(value.c_str());
      else if (std::string(key) == "r")
        profile_.radio = atoi(value.c_str());
      settings_[key] = value;
      reply->text = kPrompt;
      return true;
    }
  }
  return false;
}

namespace {
const bool kLoggerRegistered = RegisterPersonality(
    {"logger",
     std::string("logger [firmware=new|old] [ver=LINE] [name=NAME] [showver=X.YZ] [show=TEXT] "
                 "[set:KEY=VALUE] [settings=full] [radio=none] [teakey] [reset=PREFIX] [crlf] "
                 "[reident=LINE] ") +
         SimCommandLine::OptionsHelp() + ": a data logger (new firmware answers \"RK70 2.05\")",
     [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
       LoggerProfile profile;
       std::vector<std::string> rest;
       std::vector<std::pair<std::string, std::string>> settings;
       // Recognized options fill in the profile. Any other option goes, in order, to ApplyOption
       // after construction.
       for (const auto& o : options) {
         if (o == "firmware=new" || o == "firmware=old")
           profile.newFirmware = o == "firmware=new";
         else if (StartsWith(o, "ver="))
           profile.versionLine = o.substr(4);
         else if (StartsWith(o, "name="))
           profile.name = o.substr(5);
         else if (StartsWith(o, "showver="))
           profile.showVersion = o.substr(8);
         else if (StartsWith(o, "show="))
           profile.showText = Unescape(o.substr(5));
         else if (o == "settings=full")
           for (const auto& kv : FullLoggerSettings()) settings.push_back(kv);
         else if (o == "radio=none")
           profile.radioModule = false;
         else if (o == "teakey")
           profile.teakeyOnly = true;
         else if (StartsWith(o, "reset="))
           profile.resetSpeedAfter = o.substr(6);
         else if (o == "crlf")
           profile.crlf = true;
         else if (StartsWith(o, "reident="))
           profile.reidentifyAs = o.substr(8);
         else if (StartsWith(o, "set:") && o.find('=') != std::string::npos)
           settings.emplace_back(o.substr(4, o.find('=') - 4), o.substr(o.find('=') + 1));
         else
           rest.push_back(o);
       }
       auto sim = std::make_shared<LoggerSim>(profile);
       // Settings are applied in option order, so a later "set:" overrides a value loaded by
       // settings=full, and settings=full overrides an earlier "set:".
       for (const auto& [k, v] : settings) sim->SetSetting(k, v);
       for (const auto& o : rest)
         if (!sim->ApplyOption(o)) return {};
       // The behaviour holds the shared simulator, which keeps it alive for as long as the peer
       // serves the link.
       return [sim](PeerLink& link) { sim->Serve(link); };
     }});
}  // namespace

}  // namespace halvsim
