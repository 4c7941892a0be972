// The main form's state: one set for the window, read and written by its start-up, its port list,
// its menus and the update run under these names. The objects exist from the end of start-up
// until the window is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "comm/comm_port_enum.h"
#include "instrument/catalogue.h"

class HalvBSLHost;
class HalvLog;
struct Halv_protocol;
struct HalvSerial;

namespace app {

// The catalogue row whose firmware this build carries.
constexpr int8_t BuildInstrumentType = 7;
constexpr int32_t kPortListCapacity = 16;

struct MainState {
  bool gBusy = false;     // an update run is in progress
  bool gContinue = true;  // the loader may go on; false stops it with -40
  bool gRepMode = false;
  bool gFactoryMode = false;
  bool gFindAllComms = false;
  bool gVerboseLog = false;
  bool gReplaceSerial = false;
  bool gDontEraseData = false;
  bool gSettingsNotSaved = false;
  std::string gPortName;   // the chosen port ("ttyUSB0"); empty when none
  int32_t gPortIndex = 0;  // its entry in gPorts
  CommPortEntry gPorts[kPortListCapacity] = {};
  std::string gDataFolder;
  std::string gErrorLogPath;
  std::string gSettingsPath;
  std::string gDisplayName;
  std::string gVersionFinderPath;
  HalvLog* gLog = nullptr;
  Halv_protocol* gProto = nullptr;
  HalvBSLHost* gBSL = nullptr;
  HalvSerial* gEnumSerial = nullptr;
  InstrumentInfo gInstrumentInfo = {};
  int32_t gStepX = 0;
  float gStepW = 0.0f;
  float gProgressAccum = 0.0f;
  uint32_t gUpdaterVersion = 0;
};

}  // namespace app
