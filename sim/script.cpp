/*
 * Builds ScriptStep values and turns them into Behaviours that drive a PeerLink. Script runs its
 * steps once in order, ending early when an expect or pause fails or right after a hang-up.
 * CommandLine loops over terminated lines until the responder returns false or the link stops.
 */
#include "sim/script.h"

#include <utility>

namespace halvsim {

ScriptStep ExpectUntil(char terminator, int timeoutMs) {
  return {ScriptStep::kExpect, std::string(1, terminator), {}, timeoutMs};
}
ScriptStep Send(std::string bytes) { return {ScriptStep::kSend, std::move(bytes), {}, 0}; }
ScriptStep SendPieces(std::vector<std::string> pieces, int gapMs) {
  return {ScriptStep::kSendPieces, {}, std::move(pieces), gapMs};
}
ScriptStep Pause(int ms) { return {ScriptStep::kSleep, {}, {}, ms}; }
ScriptStep HangUp() { return {ScriptStep::kHangUp, {}, {}, 0}; }
ScriptStep Discard() { return {ScriptStep::kDiscard, {}, {}, 0}; }

Behaviour Script(std::vector<ScriptStep> steps) {
  return [steps = std::move(steps)](PeerLink& link) {
    std::string got;
    for (const auto& step : steps) {
      switch (step.kind) {
        case ScriptStep::kExpect:
          // Every expect step reads into this one buffer; the terminator is text[0], as
          // ExpectUntil stores it.
          if (!link.ReadUntil(got, step.text[0], step.ms)) return;
          break;
        case ScriptStep::kSend:
          link.Send(step.text);
          break;
        case ScriptStep::kSendPieces:
          link.SendPieces(step.pieces, step.ms);
          break;
        case ScriptStep::kSleep:
          if (!link.Sleep(step.ms)) return;
          break;
        case ScriptStep::kHangUp:
          link.HangUp();
          return;
        case ScriptStep::kDiscard:
          link.DiscardInput();
          break;
      }
    }
  };
}

Behaviour CommandLine(Responder responder, char terminator) {
  return [responder = std::move(responder), terminator](PeerLink& link) {
    std::string line;
    while (!link.Stopping()) {
      // A false ReadLine only loops back to check Stopping again.
      if (!link.ReadLine(line, terminator)) continue;
      // Drops the terminator that ends the line, so the responder sees the bare command.
      line.pop_back();
      if (!responder(link, line)) return;
    }
  };
}

}  // namespace halvsim
