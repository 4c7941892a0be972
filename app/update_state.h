// The main form's state that an update run reads and writes, under the names the rest of the
// program uses. One instance belongs to the main window; menu handlers that run inside the
// run's pauses change it, and the run reads it again at each step.
#pragma once

#include <cstdint>
#include <string>

#include "instrument/catalogue.h"

struct UpdateState {
  bool gBusy = false;      // a run is in progress
  bool gContinue = true;   // what the progress hook answers the loader
  bool gRepMode = false;
  bool gFactoryMode = false;
  bool gReplaceSerial = false;
  bool gDontEraseData = false;
  bool gSettingsNotSaved = false;  // this run goes on without saved settings

  std::string caption;      // the main window's caption, fixed at start-up
  std::string gDisplayName; // the instrument the firmware image is for
  std::string gPortName;    // the port to open
  std::string gPortText;    // that port's text in the port list, quoted by the messages
  std::string gDataFolder;
  std::string gSettingsPath;

  InstrumentInfo gInstrumentInfo{};
  int32_t gStepX = 1;
  float gStepW = 0.0f;
  float gProgressAccum = 0.0f;
  uint32_t gUpdaterVersion = 0;
};
