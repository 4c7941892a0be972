/*
 * Splits the "updatable" options between the loader and the typed instrument, then builds an
 * UpdatableInstrument and registers it as a personality. The loader options are parsed by
 * LoaderSim. The typed options are applied after construction, then faults are added and the
 * power-on hook is set.
 */
#include "sim/updatable_instrument.h"

#include <memory>

#include "sim/personalities.h"
#include "sim/text_util.h"

namespace halvsim {

namespace {
// The logger's loader is always type 3, whatever type the config carried.
LoaderSimConfig LoggerLoader(LoaderSimConfig c) {
  c.type = 3;
  return c;
}
}  // namespace

UpdatableLogger::UpdatableLogger(LoggerProfile profile, LoaderSimConfig loader)
    : UpdatablePeer(profile, LoggerLoader(loader)) {}

bool UpdatableInstrument::ParseOptions(const std::vector<std::string>& options,
                                       InstrumentProfile* profile, LoaderSimConfig* loader,
                                       std::vector<std::string>* typedOptions,
                                       std::vector<LoaderFault>* faults) {
  static const char* const kLoaderKeys[] = {
      "answer=",  "newanswer=", "state=", "loaderbaud=", "newver=",
      "version=", "restart=",   "guard=", "fault=",      "flasherase="};
  std::vector<std::string> loaderOptions;
  int type = 7;
  for (const auto& o : options)
    if (StartsWith(o, "type=") && !ParseInt(o.substr(5), &type)) return false;
  *profile = DefaultInstrumentProfile(type);
  // The loader gets the profile's type, not the one asked for. type=9 becomes type 7 for both.
  loaderOptions.push_back("type=" + std::to_string(profile->type));
  for (const auto& o : options) {
    if (StartsWith(o, "type=")) continue;
    bool toLoader = false;
    for (const char* k : kLoaderKeys) toLoader = toLoader || StartsWith(o, k);
    // "ver=" is checked before the loader keys. "version=" does not match it, so it reaches the
    // loader unchanged.
    if (StartsWith(o, "ver=")) {
      profile->versionLine = o.substr(4);
      loaderOptions.push_back(o);
    } else if (StartsWith(o, "flasherase=")) {
      // The loader knows the flash erase time as "erase=", so the prefix is renamed.
      loaderOptions.push_back("erase=" + o.substr(11));
    } else if (toLoader) {
      loaderOptions.push_back(o);
    } else {
      typedOptions->push_back(o);
    }
  }
  return LoaderSim::ParseOptions(loaderOptions, loader, faults);
}

namespace {
const bool kUpdatableRegistered = RegisterPersonality(
    {"updatable",
     "updatable [type=7|14|15|16|21|22] [ver=LINE] [typed options] [loader options: answer= "
     "newanswer= state= loaderbaud= newver= version= restart= guard= fault= flasherase=MS]: an "
     "instrument with its settings, its loader and its flash, that the updater can update; after a "
     "flash it reports the version found there (or newver=)",
     [](const std::vector<std::string>& options, PtyPeer& peer) -> Behaviour {
       InstrumentProfile profile;
       LoaderSimConfig loader;
       std::vector<std::string> typedOptions;
       std::vector<LoaderFault> faults;
       if (!UpdatableInstrument::ParseOptions(options, &profile, &loader, &typedOptions, &faults))
         return {};
       auto sim = std::make_shared<UpdatableInstrument>(profile, loader);
       for (const auto& o : typedOptions)
         if (!sim->Instrument().ApplyTypedOption(o)) return {};
       for (const auto& f : faults) sim->Loader().AddFault(f);
       NoteFaultsOnStderr(sim->Loader());
       // Each power-on of the peer goes to the loader's PowerOn.
       peer.SetPowerOnHook([sim] { sim->Loader().PowerOn(); });
       return [sim](PeerLink& link) { sim->Serve(link); };
     },
     {7, 14, 15, 16, 21, 22}});
}  // namespace

}  // namespace halvsim
