/*
 * Keeps the simulated device personalities, filled by each one's static registration, and finds
 * them by name. RegisterPersonality wraps make so that a refused "type=" option yields an empty
 * behaviour, and RefusedType words the same check.
 */
#include "sim/personalities.h"

#include <algorithm>

#include "sim/script.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {
// A function-local static is built on first call, so registrations from other files' static
// initialisers find it ready whatever their order.
std::vector<Personality>& Registry() {
  static std::vector<Personality> all;
  return all;
}

// A plain terminal that returns every command line it gets, followed by a prompt.
const bool kEchoRegistered = RegisterPersonality(
    {"echo", "echo [prompt=>]: answers each command line with itself and the prompt",
     [](const std::vector<std::string>& options, PtyPeer&) -> Behaviour {
       std::string prompt = ">";
       for (const auto& o : options) {
         // A later prompt= replaces an earlier one; any other option empties the behaviour.
         if (o.rfind("prompt=", 0) == 0)
           prompt = o.substr(7);
         else
           return {};
       }
       return CommandLine([prompt](PeerLink& link, const std::string& cmd) {
         link.Send(cmd + "\r\n" + prompt);
         return true;
       });
     }});
}  // namespace

namespace {
std::string TypeRefusal(const std::string& name, const std::vector<int>& types,
                        const std::vector<std::string>& options) {
  for (const auto& o : options) {
    if (!StartsWith(o, "type=")) continue;
    const std::string given = o.substr(5);
    int type = -1;
    // An unparsable or empty value is refused too; with types {7, 14}, "type=3" gives "... does
    // not simulate type 3; its type= takes 7, 14".
    if (ParseInt(given, &type) && std::find(types.begin(), types.end(), type) != types.end())
      continue;
    std::string takes;
    for (int t : types) takes += (takes.empty() ? "" : ", ") + std::to_string(t);
    return name + " does not simulate type " + (given.empty() ? "\"\"" : given) +
           "; its type= takes " + takes;
  }
  return "";
}
}  // namespace

bool RegisterPersonality(Personality p) {
  if (!p.types.empty()) {
    // The captures copy name and types because p is moved into the registry below.
    p.make = [name = p.name, types = p.types, make = std::move(p.make)](
                 const std::vector<std::string>& options, PtyPeer& peer) -> Behaviour {
      if (!TypeRefusal(name, types, options).empty()) return {};
      return make(options, peer);
    };
  }
  Registry().push_back(std::move(p));
  return true;
}

std::string RefusedType(const Personality& p, const std::vector<std::string>& options) {
  return p.types.empty() ? "" : TypeRefusal(p.name, p.types, options);
}

const std::vector<Personality>& Personalities() { return Registry(); }

const Personality* FindPersonality(const std::string& name) {
  // With duplicate names the first registered wins.
  for (const auto& p : Registry())
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace halvsim
