/*
 * Builds the per-type instrument profiles and answers each instrument's command line. Answer tries
 * a line in a fixed order: empty line, version, login and logout, battery, self-test, erase, speed
 * and clock, then the login gate, records, calibration and plain settings. Each reply comes from
 * profile_ and the login and refusal fields; the public accessors and setters lock mutex_, while
 * Answer, its helpers and ApplyTypedOption take no lock themselves. Type 3 is served by
 * TypedLoggerSim instead, which answers only battery and self-test itself and passes every other
 * line to LoggerSim.
 */
#include "sim/typed_instrument_sim.h"

#include <cstdlib>
#include <memory>

#include "build_settings.h"
#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {

// Standard Base64 with '=' padding, three input bytes to four characters. Missing trailing bytes
// stay zero in v and their output characters become '='. For "ab", v is 0x616200, giving "YWI=".
std::string Base64(const std::string& in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// A user record is five tab-separated fields (id, 2, 3, name, 9), stored and returned only in its
// Base64 form.
std::string UserRecord(const std::string& id, const std::string& name) {
  return Base64(id + "\t" + "2\t" + "3\t" + name + "\t" + "9");
}

// A whole non-negative number, or -1.
int Index(const std::string& s) {
  // Six digits at most keeps atoi within int range (999999 at most). An empty string or any
  // non-digit, including a sign or a blank, gives -1.
  if (s.empty() || s.size() > 6) return -1;
  for (char c : s)
    if (c < '0' || c > '9') return -1;
  return atoi(s.c_str());
}

// Stores value at index i of list, growing it with empty entries up to capacity.
bool Put(std::vector<std::string>& list, int i, const std::string& value, int capacity) {
  // Any index from 0 to capacity - 1 is accepted, and gaps are filled with empty strings. For
  // example, i = 5 on a list of 2 grows it to 6 with entries 2 to 4 empty, and the count then
  // reads 6.
  if (i < 0 || i >= capacity) return false;
  if (static_cast<size_t>(i) >= list.size()) list.resize(static_cast<size_t>(i) + 1);
  list[static_cast<size_t>(i)] = value;
  return true;
}

}  // namespace

// In every branch factory holds exactly the keys of settings, so after a reset each option is
// still answered, only with its factory value. Fields a branch does not set keep
// InstrumentProfile's defaults (for example erases true, calCapacity 20). Any type without a case,
// not only 7, becomes type 7.
InstrumentProfile DefaultInstrumentProfile(int type) {
  InstrumentProfile p;
  switch (type) {
    case 14:
      p.type = 14;
      p.versionLine = "ZR 1.05";
      p.settings = {{"i", "ZR01"},
                    {"sn", "ZR-5521"},
                    {"contr", "9"},
                    {"adc15", "12 13 14 15 16 7 8 9 10 11 99"},
                    {"adc30", "22 23 24 25 26 17 18 19 20 21 98"}};
      p.factory = {{"i", "ZR"}, {"sn", ""}, {"contr", "5"}, {"adc15", ""}, {"adc30", ""}};
      p.cal = {"0 1.000 0.000", "1 0.998 0.013", "2 1.021 -0.204"};
      break;
    case 15:
    case 22:
      p.type = type;
      p.versionLine = type == 15 ? "VS4 2.05" : "VS4QLS 1.00";
      p.needsLogin = true;
      p.clockBySeconds = true;
      p.settings = {{"sn", type == 15 ? "VS4-0042" : "QLS-0007"},
                    {"config", "A1 B2 C3"},
                    {"pvuser", "3 4 5"},
                    {"tadj", "0.12 -0.40"},
                    {"sensor", "1"}};
      p.factory = {{"sn", ""}, {"config", "A0"}, {"pvuser", "0"}, {"tadj", "0"}, {"sensor", "1"}};
      p.hasEqn = p.hasUser = true;
      p.eqn = {"b_x 1.5*x+2", "Ab 3*x", "a x`2"};
      p.user = {UserRecord("1", "Kitchen scale"), UserRecord("2", "Attic")};
      // Removing pvuser from both maps makes "get -pvuser" and "set -pvuser" unhandled for type
      // 22, before and after a reset.
      if (type == 22) {  // keeps no user values
        p.settings.erase("pvuser");
        p.factory.erase("pvuser");
      }
      break;
    case 16:
      p.type = 16;
      p.versionLine = "MSX 1.10";
      p.clockBySeconds = true;
      p.settings = {
          {"sn", "MSX-3300"}, {"config", "M2"}, {"p", "1 2 3"}, {"pv", "4 5 6"}, {"tadj", "0.50"}};
      p.factory = {{"sn", ""}, {"config", "M0"}, {"p", "0"}, {"pv", "0"}, {"tadj", "0"}};
      p.hasUser = true;
      p.user = {UserRecord("7", "Zeta"), UserRecord("8", "beta"), UserRecord("9", "Alpha")};
      break;
    case 21:
      p.type = 21;
      p.versionLine = "PLINVET 1.02";
      p.postInit = true;
      p.clockBySeconds = true;
      p.erases = false;
      p.settings = {{"sn", "PLV-77"}, {"usage", "north field"}};
      p.factory = {{"sn", ""}, {"usage", ""}};
      p.calFromOne = true;
      p.calCapacity = 7;
      break;
    default:
      p.type = 7;
      p.versionLine = "QP 1.26";
      p.settings = {{"sn", "QP-01234"},
                    {"contr", "12"},
                    {"units", "1"},
                    {"adc", "51.23"},
                    {"sample", "10 60 1"}};
      p.factory = {
          {"sn", ""}, {"contr", "8"}, {"units", "0"}, {"adc", "50.98"}, {"sample", "1 1 1"}};
      break;
  }
  return p;
}

TypedInstrumentSim::TypedInstrumentSim(InstrumentProfile profile) : profile_(std::move(profile)) {
  // An empty access code falls back to the build's HALVBSL_ACCESS_CODE, so the login compares
  // against a non-empty code unless the build's own code is empty.
  if (profile_.accessCode.empty()) profile_.accessCode = HALVBSL_ACCESS_CODE;
}

// Each accessor locks mutex_ and returns its value by value, so a caller never holds a reference
// into state that Answer may change.
InstrumentProfile TypedInstrumentSim::Profile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_;
}
std::map<std::string, std::string> TypedInstrumentSim::Settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.settings;
}
std::string TypedInstrumentSim::Setting(const std::string& option) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = profile_.settings.find(option);
  return it == profile_.settings.end() ? std::string() : it->second;
}
void TypedInstrumentSim::SetSetting(const std::string& option, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.settings[option] = value;
}
std::vector<std::string> TypedInstrumentSim::Cal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.cal;
}
std::vector<std::string> TypedInstrumentSim::Eqn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.eqn;
}
std::vector<std::string> TypedInstrumentSim::User() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.user;
}
void TypedInstrumentSim::SetEqn(std::vector<std::string> records) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.eqn = std::move(records);
}
void TypedInstrumentSim::SetUser(std::vector<std::string> records) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.user = std::move(records);
}
int TypedInstrumentSim::DataPoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.dataPoints;
}
bool TypedInstrumentSim::LoggedIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loggedIn_;
}

void TypedInstrumentSim::ResetToFactory() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked();
}
// The version line and the reset happen under one lock, so no reader sees the new version with the
// old settings.
void TypedInstrumentSim::StartFirmware(const std::string& versionLine) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.versionLine = versionLine;
  ResetLocked();
}
// The caller must hold mutex_. Only settings, the cal, eqn and user lists, and the login are
// reset. The version line, dataPoints, framing, refusals, count replies and the login refusal
// stay, and a needsLogin type must log in again.
void TypedInstrumentSim::ResetLocked() {
  profile_.settings = profile_.factory;
  profile_.cal.clear();
  profile_.eqn.clear();
  profile_.user.clear();
  loggedIn_ = false;
}
void TypedInstrumentSim::RefuseSet(const std::string& option) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_.push_back(option);
}
void TypedInstrumentSim::SetLoginRefused(bool refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  loginRefused_ = refused;
}
void TypedInstrumentSim::SetBatteryReply(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.batteryReply = body;
}
void TypedInstrumentSim::SetPostVerdict(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.postVerdict = body;
}
void TypedInstrumentSim::SetCountReply(const std::string& kind, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  countReply_[kind] = body;
}

std::string TypedInstrumentSim::Frame(const std::string& body) const {
  // For the body "OK": "\rOK\r>", or "\r\nOK\r\n>" when crlf is set.
  return profile_.crlf ? "\r\n" + body + "\r\n>" : "\r" + body + "\r>";
}

// Tries eqn, then user. Each set has its reset ("reset -eqn", or "reset -users" in the plural), a
// count "get -WORD", a read "get -WORD N" and a write "set -WORD N VALUE", with up to 100 entries.
// A type without the set returns false, so the line goes on to the plain settings, where it is not
// held either.
bool TypedInstrumentSim::AnswerRecords(const std::string& line, SimReply* reply) {
  for (const char* kind : {"eqn", "user"}) {
    const std::string word = kind;
    const bool has = word == "eqn" ? profile_.hasEqn : profile_.hasUser;
    std::vector<std::string>& list = word == "eqn" ? profile_.eqn : profile_.user;
    const std::string reset = word == "eqn" ? "reset -eqn" : "reset -users";
    if (line == reset) {
      if (!has) return false;
      list.clear();
      reply->text = Frame("OK");
      return true;
    }
    const std::string get = "get -" + word, set = "set -" + word + " ";
    if (line == get) {
      if (!has) return false;
      auto it = countReply_.find(word);
      // A reply set through SetCountReply stands in for the count, while the list itself is
      // unchanged.
      reply->text = Frame(it != countReply_.end() ? it->second : std::to_string(list.size()));
      return true;
    }
    if (StartsWith(line, get + " ")) {
      if (!has) return false;
      int i = Index(line.substr(get.size() + 1));
      reply->text = i >= 0 && static_cast<size_t>(i) < list.size()
                        ? Frame(list[static_cast<size_t>(i)])
                        : Frame("ERROR");
      return true;
    }
    if (StartsWith(line, set)) {
      if (!has) return false;
      const std::string rest = line.substr(set.size());
      const size_t blank = rest.find(' ');
      // A write with no blank after the index gives -1 and so "ERROR". The && stops before
      // rest.substr(blank + 1) is evaluated.
      const int i = blank == std::string::npos ? -1 : Index(rest.substr(0, blank));
      reply->text =
          i >= 0 && Put(list, i, rest.substr(blank + 1), 100) ? Frame("OK") : Frame("ERROR");
      return true;
    }
  }
  return false;
}

// With calFromOne the number follows "-cal" with no blank. "get -cal3" reads entry 2, and "get
// -cal 3" gives Index(" 3") - 1 = -2, so "ERROR". Otherwise "get -cal 3" reads entry 3. An entry
// never written is empty and reads as "ERROR".
bool TypedInstrumentSim::AnswerCal(const std::string& line, SimReply* reply) {
  const std::string get = profile_.calFromOne ? "get -cal" : "get -cal ";
  const std::string set = profile_.calFromOne ? "set -cal" : "set -cal ";
  const int first = profile_.calFromOne ? 1 : 0;
  if (StartsWith(line, get)) {
    int i = Index(line.substr(get.size())) - first;
    reply->text = i >= 0 && static_cast<size_t>(i) < profile_.cal.size() &&
                          !profile_.cal[static_cast<size_t>(i)].empty()
                      ? Frame(profile_.cal[static_cast<size_t>(i)])
                      : Frame("ERROR");
    return true;
  }
  if (StartsWith(line, set)) {
    const std::string rest = line.substr(set.size());
    const size_t blank = rest.find(' ');
    const int i = blank == std::string::npos ? -1 : Index(rest.substr(0, blank)) - first;
    // Capacity bounds the zero-based index. For calFromOne with capacity 7, "set -cal1".."set
    // -cal7" are accepted and "set -cal8" is refused.
    reply->text = i >= 0 && Put(profile_.cal, i, rest.substr(blank + 1), profile_.calCapacity)
                      ? Frame("OK")
                      : Frame("ERROR");
    return true;
  }
  return false;
}

bool TypedInstrumentSim::Answer(const std::string& line, SimReply* reply) {
  if (line.empty()) {
    // An empty line is always handled. Without emptyLinePrompt it is handled silently, with no
    // reply text.
    if (profile_.emptyLinePrompt) reply->text = profile_.crlf ? "\r\n>" : "\r>";
    return true;
  }
  if (line == "get -ver") {
    reply->text = Frame(profile_.versionLine);
    return true;
  }
  if (StartsWith(line, "login")) {
    // Every line starting with "login" is answered. Only the exact "login *CODE" succeeds, and a
    // failed login leaves an earlier login in place.
    const bool ok = !loginRefused_ && line == "login *" + profile_.accessCode;
    if (ok) loggedIn_ = true;
    reply->text = Frame(ok ? "OK" : "ERROR");
    return true;
  }
  if (line == "logout") {
    loggedIn_ = false;
    reply->text = profile_.crlf ? "\r\n>" : "\r>";
    return true;
  }
  if (line == "get -batt") {
    reply->text = Frame(profile_.batteryReply);
    return true;
  }
  // Both forms give the verdict, and the reply carries postDelayMs as its delay.
  if (line == "post" || line == "post -init") {
    reply->text = Frame(profile_.postVerdict);
    reply->delayMs = profile_.postDelayMs;
    return true;
  }
  if (line == "yes") {
    // A type that does not erase leaves "yes" unhandled. Otherwise the data count drops to 0 only
    // when the erase replied "OK".
    if (!profile_.erases) return false;
    AnswerErase(line, reply, Frame("OK"), Frame("DataFlash FAIL"));
    if (reply->text == Frame("OK")) profile_.dataPoints = 0;
    return true;
  }
  // Speed and clock come before the login gate, so they answer without a login, as do version,
  // battery and self-test above.
  if (AnswerSpeed(line, reply) || AnswerClock(line, reply, false)) return true;

  const bool command =
      StartsWith(line, "get -") || StartsWith(line, "set -") || StartsWith(line, "reset -");
  // Only get, set and reset commands are gated. They answer "ERROR" until a login, whether or not
  // the option exists.
  if (command && profile_.needsLogin && !loggedIn_) {
    reply->text = Frame("ERROR");
    return true;
  }
  if (AnswerRecords(line, reply)) return true;
  // Answer returns AnswerCal's result directly. On a zero-based type, "get -cal" with no blank is
  // unhandled rather than looked up as a setting.
  if (StartsWith(line, "get -cal") || StartsWith(line, "set -cal")) return AnswerCal(line, reply);
  if (StartsWith(line, "get -")) {
    auto it = profile_.settings.find(line.substr(5));
    if (it == profile_.settings.end()) return false;
    reply->text = Frame(it->second);
    return true;
  }
  if (StartsWith(line, "set -")) {
    const std::string rest = line.substr(5);
    const size_t blank = rest.find(' ');
    // The option is the word up to the first blank, and the value is everything after it, blanks
    // included. "set -tadj 0.1 0.2" stores "0.1 0.2", and "set -sn " stores an empty value.
    const std::string option = rest.substr(0, blank);
    auto it = profile_.settings.find(option);
    // An unknown option, or one with no value, is unhandled. A refused option answers "ERROR" and
    // keeps its value.
    if (it == profile_.settings.end() || blank == std::string::npos) return false;
    for (const auto& r : refused_)
      if (r == option) {
        reply->text = Frame("ERROR");
        return true;
      }
    it->second = rest.substr(blank + 1);
    reply->text = Frame("OK");
    return true;
  }
  return false;
}

bool TypedInstrumentSim::ApplyTypedOption(const std::string& option) {
  if (option == "crlf") {
    profile_.crlf = true;
    return true;
  }
  // "login=refuse" is matched whole before the key split. Any other login= value goes on to
  // ApplyOption.
  if (option == "login=refuse") {
    loginRefused_ = true;
    return true;
  }
  const size_t eq = option.find('=');
  if (eq == std::string::npos) return false;
  // Values are unescaped first, so "ver=QP 1.26\r" gives a carriage return. The key is matched on
  // the text before the first '='.
  const std::string key = option.substr(0, eq), value = Unescape(option.substr(eq + 1));
  if (key == "ver") {
    profile_.versionLine = value;
  } else if (key == "battery") {
    profile_.batteryReply = value;
  } else if (key == "post") {
    profile_.postVerdict = value;
  } else if (key == "code") {
    profile_.accessCode = value;
  } else if (key == "refuse") {
    refused_.push_back(value);
  } else if (key == "data") {
    // data= takes up to six digits. A sign or anything else makes the option fail.
    int n = Index(value);
    if (n < 0) return false;
    profile_.dataPoints = n;
  } else {
    // Keys not known here go to SimCommandLine's options. The option passed on is the original,
    // not unescaped.
    return ApplyOption(option);
  }
  return true;
}

TypedLoggerSim::TypedLoggerSim(LoggerProfile profile) : LoggerSim(std::move(profile)) {
  // Every setting of the full block is written through SetSetting, so the logger starts holding
  // all of them.
  for (const auto& [key, value] : FullLoggerSettings()) SetSetting(key, value);
}

void TypedLoggerSim::SetBatteryReply(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  batteryReply_ = body;
}

void TypedLoggerSim::SetPostVerdict(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  postVerdict_ = body;
}

void TypedLoggerSim::ResetToFactory() {
  SetName("NEWFW");
  // Clears every setting of the full block except the hardware's serial number and trait and the
  // firmware's build text. The name becomes "NEWFW".
  for (const auto& [key, value] : FullLoggerSettings())
    if (key != "sn" && key != "trait" && key != "build") SetSetting(key, "");
}

void TypedLoggerSim::StartFirmware(const std::string& versionLine) {
  // The version line is set first, then the factory state is applied.
  SetVersionLine(versionLine);
  ResetToFactory();
}

bool TypedLoggerSim::Answer(const std::string& line, SimReply* reply) {
  if (line == "get -batt") {
    // Battery and self-test use the logger's own line ends through LineEnds, with no delay. Every
    // other line is answered by LoggerSim.
    reply->text = LineEnds("\r" + batteryReply_ + "\r>");
    return true;
  }
  if (line == "post" || line == "post -init") {
    reply->text = LineEnds("\r" + postVerdict_ + "\r>");
    return true;
  }
  return LoggerSim::Answer(line, reply);
}

namespace {
// type= is read before any other option; the last one wins, and an unparseable value leaves 7.
// Type 3 builds a logger whose crlf is set in its profile before construction. Any other type
// applies the remaining options one by one, and one rejected option makes the whole behaviour
// empty.
const bool kTypedRegistered = RegisterPersonality(
    {"typed",
     std::string("typed [type=3|7|14|15|16|21|22] [ver=LINE] [crlf] [battery=TEXT] [post=TEXT] "
                 "[login=refuse] [code=CODE] [refuse=OPTION] [data=N] ") +
         SimCommandLine::OptionsHelp() +
         ": an instrument holding its settings, records, battery, self-test, clock and data",
     [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
       int type = 7;
       for (const auto& o : options)
         if (StartsWith(o, "type=")) ParseInt(o.substr(5), &type);
       if (type == 3) {
         LoggerProfile profile = FullLoggerProfile();
         for (const auto& o : options)
           if (o == "crlf") profile.crlf = true;
         auto logger = std::make_shared<TypedLoggerSim>(profile);
         for (const auto& o : options)
           if (!StartsWith(o, "type=") && o != "crlf" && !logger->ApplyOption(o)) return {};
         return [logger](PeerLink& link) { logger->Serve(link); };
       }
       auto sim = std::make_shared<TypedInstrumentSim>(DefaultInstrumentProfile(type));
       for (const auto& o : options)
         if (!StartsWith(o, "type=") && !sim->ApplyTypedOption(o)) return {};
       return [sim](PeerLink& link) { sim->Serve(link); };
     },
     {3, 7, 14, 15, 16, 21, 22}});
}  // namespace

}  // namespace halvsim
