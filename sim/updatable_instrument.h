// A whole instrument as the updater meets it: its firmware's command line with its settings,
// battery, self-test, clock and data memory (TypedInstrumentSim), and behind the boot line its
// bootstrap loader with the flash (LoaderSim). New firmware comes up with factory settings, as
// a real flash leaves them, so a restore is proved by what the instrument holds afterwards; it
// reports the version line the loader found for it, until the next flash.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/loader_sim.h"
#include "sim/pty_peer.h"
#include "sim/typed_instrument_sim.h"

namespace halvsim {

// A firmware's command line (Firmware) and, behind its boot line, the loader with the flash.
template <class Firmware>
class UpdatablePeer {
 public:
  UpdatablePeer(const UpdatablePeer&) = delete;
  UpdatablePeer& operator=(const UpdatablePeer&) = delete;

  Behaviour MakeBehaviour() {
    return [this](PeerLink& link) { Serve(link); };
  }
  // Runs the loader while it is up (it may start in it), the command line otherwise.
  void Serve(PeerLink& link) {
    if (loader_.State() != LoaderState::kFirmware) loader_.RunLoader(link);
    // From here on the loader runs inside the command line, from the boot line to the restart.
    if (!link.Stopping()) firmware_.Serve(link);
  }

  LoaderSim& Loader() { return loader_; }

 protected:
  template <class Profile>
  UpdatablePeer(Profile profile, LoaderSimConfig loader)
      : firmware_(profile), loader_(Running(std::move(loader), profile.versionLine)) {
    // The boot line is the one command the firmware's own line does not know.
    firmware_.SetUnhandledHook(
        [this](PeerLink& link, const std::string& line) { return loader_.FirmwareLine(link, line); });
    loader_.SetRestartHook(
        [this](const std::string& versionLine) { firmware_.StartFirmware(versionLine); });
  }

  Firmware firmware_;
  LoaderSim loader_;

 private:
  // The loader starts out knowing the firmware that runs, as that firmware reports itself.
  static LoaderSimConfig Running(LoaderSimConfig c, const std::string& versionLine) {
    c.versionLine = versionLine;
    return c;
  }
};

class UpdatableInstrument : public UpdatablePeer<TypedInstrumentSim> {
 public:
  explicit UpdatableInstrument(InstrumentProfile profile = DefaultInstrumentProfile(7),
                               LoaderSimConfig loader = {})
      : UpdatablePeer(profile, loader) {}

  TypedInstrumentSim& Instrument() { return firmware_; }

  // halvsim options: those of "typed" and of "loader" (type= and ver= go to both).
  static bool ParseOptions(const std::vector<std::string>& options, InstrumentProfile* profile,
                           LoaderSimConfig* loader, std::vector<std::string>* typedOptions,
                           std::vector<LoaderFault>* faults);
};

// The type-3 data logger in the same way: its command line (TypedLoggerSim) and, behind the boot
// line, the loader with the flash of type 3; new firmware comes up with the factory settings.
class UpdatableLogger : public UpdatablePeer<TypedLoggerSim> {
 public:
  // The loader's type is 3; its version line comes from the profile.
  explicit UpdatableLogger(LoggerProfile profile = FullLoggerProfile(), LoaderSimConfig loader = {});

  TypedLoggerSim& Logger() { return firmware_; }
};

}  // namespace halvsim
