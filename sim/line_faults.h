// Builders of the line faults of the simulated instruments and loggers: AddFault(ReplyFault(...)).
#pragma once

#include <string>
#include <utility>

#include "sim/instrument_sim.h"

namespace halvsim {

// A fault of this kind on every line (the first `times` lines; -1 for ever).
inline LineFault AnyLineFault(LineFault::Kind kind, int times, std::string text = {}, int ms = 0,
                              int pieces = 2) {
  LineFault f;
  f.kind = kind;
  f.times = times;
  f.text = std::move(text);
  f.ms = ms;
  f.pieces = pieces;
  return f;
}

// No answer to any line.
inline LineFault SilentFault() { return AnyLineFault(LineFault::kSilent, -1); }

// text, sent as it is, in place of the answer to the lines that begin with command.
inline LineFault ReplyFault(std::string command, std::string text, int times = -1) {
  LineFault f = AnyLineFault(LineFault::kReply, times, std::move(text));
  f.command = std::move(command);
  return f;
}

// The rejection "\r" + text + "\r>" for the lines that begin with command.
inline LineFault RejectFault(std::string command, std::string text) {
  LineFault f = AnyLineFault(LineFault::kReject, -1, std::move(text));
  f.command = std::move(command);
  return f;
}

}  // namespace halvsim
