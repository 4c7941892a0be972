#include "sim/personalities.h"

#include "sim/script.h"

namespace halvsim {

namespace {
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

bool RegisterPersonality(Personality p) {
  Registry().push_back(std::move(p));
  return true;
}

const std::vector<Personality>& Personalities() { return Registry(); }

const Personality* FindPersonality(const std::string& name) {
  for (const auto& p : Registry())
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace halvsim
