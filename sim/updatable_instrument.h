// A whole instrument as the updater meets it: its firmware's command line with its settings,
// battery, self-test, clock and data memory (TypedInstrumentSim), and behind the boot line its
// bootstrap loader with the flash (LoaderSim). New firmware comes up with factory settings, as
// a real flash leaves them, so a restore is proved by what the instrument holds afterwards.
#pragma once

#include <string>
#include <vector>

#include "sim/loader_sim.h"
#include "sim/pty_peer.h"
#include "sim/typed_instrument_sim.h"

namespace halvsim {

class UpdatableInstrument {
 public:
  explicit UpdatableInstrument(InstrumentProfile profile = DefaultInstrumentProfile(7),
                               LoaderSimConfig loader = {});
  UpdatableInstrument(const UpdatableInstrument&) = delete;
  UpdatableInstrument& operator=(const UpdatableInstrument&) = delete;

  Behaviour MakeBehaviour();
  // Runs the loader while it is up (it may start in it), the command line otherwise.
  void Serve(PeerLink& link);

  TypedInstrumentSim& Instrument() { return instrument_; }
  LoaderSim& Loader() { return loader_; }

  // halvsim options: those of "typed" and of "loader" (type= and ver= go to both).
  static bool ParseOptions(const std::vector<std::string>& options, InstrumentProfile* profile,
                           LoaderSimConfig* loader, std::vector<std::string>* typedOptions,
                           std::vector<LoaderFault>* faults);

 private:
  TypedInstrumentSim instrument_;
  LoaderSim loader_;
};

// The type-3 data logger in the same way: its command line (TypedLoggerSim) and, behind the boot
// line, the loader with the flash of type 3; new firmware comes up with the factory settings.
class UpdatableLogger {
 public:
  explicit UpdatableLogger(LoggerProfile profile = FullLoggerProfile());
  UpdatableLogger(const UpdatableLogger&) = delete;
  UpdatableLogger& operator=(const UpdatableLogger&) = delete;

  Behaviour MakeBehaviour();
  void Serve(PeerLink& link);

  TypedLoggerSim& Logger() { return logger_; }
  LoaderSim& Loader() { return loader_; }

 private:
  TypedLoggerSim logger_;
  LoaderSim loader_;
};

}  // namespace halvsim
