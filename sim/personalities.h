// The simulated devices that halvsim can present, by name. Each personality registers itself from
// its own source file:  static const bool registered = halvsim::RegisterPersonality({...});
#pragma once

#include <string>
#include <vector>

#include "sim/pty_peer.h"

namespace halvsim {

struct Personality {
  std::string name;
  std::string help;  // one line, with the options it takes
  // Makes the behaviour from the options of the command line ("key=value" words); may set up
  // the peer (device speed, pacing). Returns an empty behaviour when an option is wrong.
  std::function<Behaviour(const std::vector<std::string>& options, PtyPeer& peer)> make;
  // The instrument types its "type=N" option takes; empty for one that takes no type. make
  // refuses any other type, which would otherwise come up as some type it does simulate.
  std::vector<int> types = {};
};

bool RegisterPersonality(Personality p);
// Why the options hold a "type=" the personality does not simulate ("updatable does not simulate
// type 3; its type= takes 7, 14, ..."); empty when they hold none.
std::string RefusedType(const Personality& p, const std::vector<std::string>& options);
const std::vector<Personality>& Personalities();
const Personality* FindPersonality(const std::string& name);

}  // namespace halvsim
