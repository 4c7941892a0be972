// Scripted answers for a simulated device: steps run in order (expect, send, pause, hang up),
// or a table of commands and their replies for a device that answers whatever it is asked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sim/pty_peer.h"

namespace halvsim {

struct ScriptStep {
  enum Kind { kExpect, kSend, kSendPieces, kSleep, kHangUp, kDiscard } kind;
  std::string text;                 // kExpect: read up to this terminator char (text[0]) or the text itself
  std::vector<std::string> pieces;  // kSendPieces
  int ms = 0;                       // kSleep, the gap of kSendPieces, time-out of kExpect
};

// Builders: Script({Expect("\r"), Send("OK\r>")}).
ScriptStep ExpectUntil(char terminator, int timeoutMs = 5000);
ScriptStep Send(std::string bytes);
ScriptStep SendPieces(std::vector<std::string> pieces, int gapMs);
ScriptStep Pause(int ms);
ScriptStep HangUp();
ScriptStep Discard();

// Runs the steps once, in order; stops early when an expect times out.
Behaviour Script(std::vector<ScriptStep> steps);

// A command-line device: reads commands up to the terminator and answers from a responder.
// The responder gets the command without its terminator and sends its reply through the link;
// returning false ends the behaviour.
using Responder = std::function<bool(PeerLink& link, const std::string& command)>;
Behaviour CommandLine(Responder responder, char terminator = '\r');

}  // namespace halvsim
