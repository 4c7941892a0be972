/*
 * Simulates an SDI-12 sensor seen through a cable adapter. Serve reads host bytes, records breaks,
 * adapter keys and whole commands as events, and under the mutex passes each command ending in '!'
 * to Handle. Handle looks up a fault through TakeFault, gets the normal answer from Answer, which
 * also applies writes to the profile, and reshapes it per fault. The answer is sent after the lock
 * is released, with its delay and LF timing. ApplyOption builds the profile and fault list from
 * option strings for the registered personality.
 */
#include "sim/sdi12_sim.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {
constexpr size_t kMaxCommand = 1024;  // a command that never ends is dropped
// Read waits up to this long, so Stopping is checked again while the host is quiet.
constexpr int kIdleReadMs = 50;
}  // namespace

SdiSensorSim::SdiSensorSim(SdiSensorProfile profile) : p_(std::move(profile)) {}

Behaviour SdiSensorSim::MakeBehaviour() {
  return [this](PeerLink& link) { Serve(link); };
}

void SdiSensorSim::AddFault(SdiFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(std::move(fault));
}

void SdiSensorSim::SetRefuseAddressChange(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseAddressChange_ = refuse;
}

char SdiSensorSim::Address() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p_.address;
}
char SdiSensorSim::TypeLetter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p_.typeLetter;
}
std::string SdiSensorSim::Sn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p_.sn;
}
std::string SdiSensorSim::X4() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p_.x4;
}
std::string SdiSensorSim::Xa() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return p_.xa;
}
bool SdiSensorSim::LoaderStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaderStarted_;
}
std::vector<SdiEvent> SdiSensorSim::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<std::string> SdiSensorSim::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == 'C') out.push_back(e.text);
  return out;
}

size_t SdiSensorSim::CountCommands(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& c : Commands())
    if (StartsWith(c, prefix)) ++n;
  return n;
}

std::vector<std::string> SdiSensorSim::Writes() const {
  std::vector<std::string> out;
  for (const auto& c : Commands()) {
    if (c.size() < 3) continue;
    // The body drops the address and the '!', e.g. "?X5abc!" gives "X5abc"; commands under three
    // characters carry no write.
    std::string body = c.substr(1, c.size() - 2);
    bool write = (StartsWith(body, "X5") || StartsWith(body, "Xb") || StartsWith(body, "X9")) ||
                 (StartsWith(body, "X#") && body.size() > 2) ||
                 (body.size() == 2 && body[0] == 'A');
    if (write) out.push_back(c);
  }
  return out;
}

void SdiSensorSim::Serve(PeerLink& link) {
  std::string partial;
  char lastKey = 0;
  std::string heldLf;  // the LF of the last answer, kept back until the host writes
  while (!link.Stopping()) {
    char c;
    if (!link.Read(c, kIdleReadMs)) continue;
    // Any host byte releases an LF held back by kHeldLf before that byte is processed.
    if (!heldLf.empty()) link.Send(std::exchange(heldLf, {}));
    Outgoing out;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (c == '|') {
        partial.clear();
        lastKey = 0;
        events_.push_back({'B', "|", link.NowMs()});
        continue;
      }
      // Keys count only between commands: ']' always, 'P' only right after ']'; inside a command
      // both are ordinary characters.
      if (partial.empty() && (c == ']' || (c == 'P' && lastKey == ']'))) {
        events_.push_back({'K', std::string(1, c), link.NowMs()});
        // The loader starts only if the last "?B!" answered OK; otherwise ']' 'P' is just logged.
        if (c == 'P' && loaderAsked_) loaderStarted_ = true;
        lastKey = c;
        continue;
      }
      lastKey = 0;
      partial.push_back(c);
      if (partial.size() > kMaxCommand) partial.clear();
      if (c != '!') continue;
      // The command is logged with its address and '!', even when it is for another sensor or
      // unknown.
      events_.push_back({'C', partial, link.NowMs()});
      out = Handle(partial);
      partial.clear();
    }
    if (out.bytes.empty()) continue;
    // A Sleep that returns false ends Serve; sending happens outside the lock.
    if (out.delayMs > 0 && !link.Sleep(out.delayMs)) return;
    const bool endsInLf = out.bytes.back() == '\n';
    // The LF split needs an answer ending in LF, which a kReply text may not have; then the bytes
    // go out whole.
    if (out.lfGapMs >= 0 && endsInLf) {
      link.Send(out.bytes.substr(0, out.bytes.size() - 1));
      if (!link.Sleep(out.lfGapMs)) return;
      link.Send("\n");
    } else if (out.holdLf && endsInLf) {
      link.Send(out.bytes.substr(0, out.bytes.size() - 1));
      heldLf = "\n";
    } else {
      link.Send(out.bytes);
    }
  }
}

bool SdiSensorSim::TakeFault(const std::string& body, SdiFault* fault) {
  for (auto& f : faults_) {
    if (f.times == 0) continue;
    // A fault matches "*" for any body, the exact body, or, with prefix set, any body starting
    // with command.
    bool match = f.command == "*" || body == f.command || (f.prefix && StartsWith(body, f.command));
    if (!match) continue;
    // A positive count goes down to 0, after which the fault is skipped; -1 never wears off.
    if (f.times > 0) --f.times;
    *fault = f;
    return true;
  }
  return false;
}

bool SdiSensorSim::Answer(const std::string& body, std::string* out) {
  const std::string a(1, p_.address);
  std::string& answer = *out;
  if (body.empty()) {
    // An empty body is the query "?!" or a bare "<address>!", answered with the address alone.
    answer = a;
  } else if (body == "I") {
    answer = a + "13" + p_.vendor + p_.model + p_.version + p_.tail;
  } else if (body.size() == 2 && body[0] == 'A') {
    // The answer uses the address after the change, e.g. "0A3!" answers "3", or "0" when refused.
    if (!refuseAddressChange_) p_.address = body[1];
    answer = std::string(1, p_.address);
  } else if (body == "X8") {
    answer = a;
    if (p_.typeLetter) answer += std::string(p_.spaceBeforeLetter ? " " : "") + p_.typeLetter;
  } else if (body == "X#") {
    answer = p_.sn.empty() ? a : a + " " + p_.sn;
  } else if (StartsWith(body, "X#")) {
    p_.sn = body.substr(2);
    answer = a + "OK";
  } else if (body == "X4") {
    answer = a + " " + p_.x4;
  } else if (body == "Xa") {
    answer = p_.xa.empty() ? a : a + " " + p_.xa;
  } else if (StartsWith(body, "X5")) {
    p_.x4 = body.substr(2);
    answer = a + "OK";
  } else if (StartsWith(body, "Xb")) {
    p_.xa = body.substr(2);
    answer = a + "OK";
  } else if (body.size() == 4 && StartsWith(body, "X9 ")) {
    p_.typeLetter = body[3];
    answer = a + "OK";
  } else if (body == "B") {
    // On a sensor with no loader, "?B!" clears any earlier request, so a later ']' 'P' won't start
    // the loader.
    loaderAsked_ = p_.hasLoader;
    answer = a + (p_.hasLoader ? "OK" : "No BSL");
  } else if (body == "post") {
    answer = a + (p_.firmwareGood ? "Code Good" : "Code Corrupt");
  } else {
    return false;
  }
  return true;
}

SdiSensorSim::Outgoing SdiSensorSim::Handle(const std::string& command) {
  Outgoing out;
  const char to = command[0];
  // The address test comes before TakeFault, so another sensor's commands never wear a fault off.
  if (to != p_.address && to != '?') return out;  // another sensor's
  const std::string body = command.substr(1, command.size() - 2);

  SdiFault fault;
  // A matching fault is used up here even if the body later turns out unknown.
  const bool faulty = TakeFault(body, &fault);
  if (faulty && fault.kind == SdiFault::kSilent) return out;
  if (faulty && fault.kind == SdiFault::kOtherAddress) {
    // Another sensor's answer: what this one would say, under the other address, and nothing
    // of this sensor changes.
    const SdiSensorProfile kept = p_;
    const bool loaderAsked = loaderAsked_;
    std::string answer;
    const bool known = Answer(body, &answer);
    p_ = kept;
    loaderAsked_ = loaderAsked;
    if (!known) return out;
    // Only the address character is replaced: with text "5", an "I" answer goes out as "513...";
    // with no text, as '1'.
    answer[0] = fault.text.empty() ? '1' : fault.text[0];
    out.bytes = answer + "\r\n";
    out.delayMs = p_.answerDelayMs;
    return out;
  }

  if (faulty && fault.kind == SdiFault::kReply) {
    out.bytes = fault.text;
    out.delayMs = p_.answerDelayMs;
    return out;
  }
  if (faulty && fault.kind == SdiFault::kAddressOnly) {
    out.bytes = std::string(1, p_.address) + "\r\n";
    out.delayMs = p_.answerDelayMs;
    return out;
  }

  std::string answer;  // without CR LF
  if (!Answer(body, &answer)) return out;

  out.delayMs = p_.answerDelayMs;
  if (faulty) {
    switch (fault.kind) {
      case SdiFault::kShort:
        // With n 3, "0 +1.0 +0.5 +2.5 +3.0" becomes "0 +".
        if (answer.size() > static_cast<size_t>(fault.n))
          answer.resize(static_cast<size_t>(fault.n));
        break;
      case SdiFault::kLong:
        // Pads with digits cycling from '0': the query answer "0" with n 4 becomes "0012".
        for (size_t i = 0; answer.size() < static_cast<size_t>(fault.n); ++i)
          answer.push_back(static_cast<char>('0' + i % 10));
        break;
      case SdiFault::kBang: {
        // The '!' goes just past the middle, "0OK" becoming "0O!K"; answers of two characters or
        // fewer get it at the end.
        const size_t at = answer.size() > 2 ? answer.size() / 2 + 1 : answer.size();
        answer = answer.substr(0, at) + '!' + answer.substr(at);
        break;
      }
      case SdiFault::kLate:
        // The fault's time replaces answerDelayMs rather than adding to it.
        out.delayMs = fault.ms;
        break;
      case SdiFault::kStrayLf:
        out.lfGapMs = fault.ms;
        break;
      case SdiFault::kHeldLf:
        out.holdLf = true;
        break;
      default:
        break;
    }
  }
  out.bytes = answer + "\r\n";
  return out;
}

// ---- halvsim options ----

namespace {

// "BODY:N" into its parts; BODY "all" is every command, "query" the address query "?!".
bool SplitFault(const std::string& value, std::string* body, int* n, bool needNumber) {
  std::string b = value;
  *n = 0;
  // The last colon splits, so a body may hold colons itself; without needNumber the whole value is
  // the body.
  auto colon = value.rfind(':');
  if (needNumber) {
    // The number must parse and lie in 0 to 100000, e.g. "X4:200" gives body "X4" and 200.
    if (colon == std::string::npos || !ParseInt(value.substr(colon + 1), n) || *n < 0 ||
        *n > 100000)
      return false;
    b = value.substr(0, colon);
  }
  *body = b == "all" ? "*" : b == "query" ? "" : b;
  return true;
}

}  // namespace

const char* SdiSensorSim::OptionsHelp() {
  return "[address=C] [vendor=TEXT] [model=TEXT] [ver=NNN] [tail=TEXT] [letter=C|none] "
         "[sn=TEXT] [x4=TEXT] [xa=TEXT] [loader=none] [firmware=corrupt] [delay=MS] "
         "[silent=BODY] [addronly=BODY] [short=BODY:N] [long=BODY:N] [bang=BODY] "
         "[late=BODY:MS] [straylf=BODY:MS] [heldlf=BODY] [otheraddr=BODY:C] [addr=refuse] "
         "(BODY: I, X4, ..., all, query)";
}

bool SdiSensorSim::ApplyOption(const std::string& option) {
  auto eq = option.find('=');
  if (eq == std::string::npos) return false;
  const std::string key = option.substr(0, eq);
  // The value passes through Unescape before any test, and the whole option is applied under the
  // lock.
  const std::string value = Unescape(option.substr(eq + 1));
  std::lock_guard<std::mutex> lock(mutex_);
  // A key whose value fails its test falls through and ends in false, e.g. "address=12".
  if (key == "address" && value.size() == 1) {
    p_.address = value[0];
  } else if (key == "vendor") {
    p_.vendor = value;
  } else if (key == "model") {
    p_.model = value;
  } else if (key == "ver") {
    p_.version = value;
  } else if (key == "tail") {
    p_.tail = value;
  } else if (key == "letter" && (value.size() == 1 || value == "none")) {
    p_.typeLetter = value == "none" ? 0 : value[0];
  } else if (key == "sn") {
    p_.sn = value;
  } else if (key == "x4") {
    p_.x4 = value;
  } else if (key == "xa") {
    p_.xa = value;
  } else if (key == "loader" && value == "none") {
    p_.hasLoader = false;
  } else if (key == "firmware" && value == "corrupt") {
    p_.firmwareGood = false;
  } else if (int ms = 0; key == "delay" && ParseInt(value, &ms) && ms >= 0) {
    p_.answerDelayMs = ms;
  } else if (key == "addr" && value == "refuse") {
    refuseAddressChange_ = true;
  } else if (const auto colon = value.rfind(':');
             key == "otheraddr" && colon != std::string::npos && colon + 2 == value.size()) {
    SdiFault fault;
    fault.kind = SdiFault::kOtherAddress;
    fault.text = value.substr(colon + 1);
    int unused = 0;
    // Without a number SplitFault cannot fail, so its result is not checked.
    SplitFault(value.substr(0, colon), &fault.command, &unused, false);
    faults_.push_back(fault);
  } else {
    static const struct {
      const char* key;
      SdiFault::Kind kind;
      bool number;
    } kFaults[] = {
        {"silent", SdiFault::kSilent, false},  {"addronly", SdiFault::kAddressOnly, false},
        {"short", SdiFault::kShort, true},     {"long", SdiFault::kLong, true},
        {"bang", SdiFault::kBang, false},      {"late", SdiFault::kLate, true},
        {"straylf", SdiFault::kStrayLf, true}, {"heldlf", SdiFault::kHeldLf, false},
    };
    for (const auto& f : kFaults) {
      if (key != f.key) continue;
      SdiFault fault;
      fault.kind = f.kind;
      int n = 0;
      if (!SplitFault(value, &fault.command, &n, f.number)) return false;
      // Both n and ms take the number, and kinds without one get 0; the fault keeps its defaults
      // of exact match and no wearing off.
      fault.n = fault.ms = n;
      faults_.push_back(fault);
      return true;
    }
    return false;
  }
  return true;
}

namespace {
const bool kSdiRegistered =
    RegisterPersonality({"sdi12",
                         std::string("sdi12 ") + SdiSensorSim::OptionsHelp() +
                             ": an SDI-12 sensor (a 7KR, version 356) behind the cable adapter",
                         [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
                           // Options apply in order to a default profile; the first rejected one
                           // makes the personality return an empty Behaviour.
                           auto sim = std::make_shared<SdiSensorSim>();
                           for (const auto& o : options)
                             if (!sim->ApplyOption(o)) return {};
                           // The lambda holds the shared_ptr, so the sensor lives as long as the
                           // behaviour.
                           return [sim](PeerLink& link) { sim->Serve(link); };
                         }});
}  // namespace

}  // namespace halvsim
