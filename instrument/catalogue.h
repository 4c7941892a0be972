// The instrument type catalogue: one constant row per instrument type (0 is the unrecognised
// instrument), and the record that describes one type at one firmware version.
//
// The type numbers are the updater's own; they are not the device class codes of the device
// connection, and the two must never be mixed.
#pragma once

#include <cstdint>

constexpr int kInstrumentTypeCount = 25;

struct InstrumentTypeRow {
  const char* shortName;    // first word of the identification line, firmware file prefix
  const char* displayName;
  uint8_t saveFlag;         // settings saved before and restored after the update
  uint8_t eraseFlag;        // stored data erased after the update
  uint8_t storesDataFlag;
  uint8_t batteryFlag;      // battery measured before the update
  uint8_t loginFlag;        // login before settings commands, "logout" at the end
  uint8_t clockFlag;        // clock set after the update
  uint8_t postInitFlag;     // the firmware check sends "post -init"
  uint8_t calibrationFlag;  // a calibration reminder may follow the update
  uint32_t restartWait;     // ms
  uint8_t address20Flag;    // the loader takes 20-bit addresses
  uint32_t flashStart;
  uint32_t flashEnd;
  uint32_t infoStart;
  uint32_t infoCount;
  uint32_t infoSegmentSize;
  uint32_t vectorAddress;
  uint32_t loaderBaud;
  const char* versionFinderPath;  // "" where the type has none
};

// Indexed by the instrument type 0 to 24. Row 14 holds the layout of row 0; FillInstrumentInfo
// gives type 14 its real one.
extern const InstrumentTypeRow InstrumentTypeTable[kInstrumentTypeCount];

constexpr uint32_t kDisplayNameSize = 33;     // 32 characters
constexpr uint32_t kIdentificationSize = 22;  // 21 characters

// One instrument type at one firmware version. No constructor: the owner clears it.
struct InstrumentInfo {
  int8_t type;
  char displayName[kDisplayNameSize];
  char identification[kIdentificationSize];
  uint32_t firmwareVersion;  // major * 100 + minor digits; 999 when only the loader answered
  uint32_t restartWaitMs;
  uint8_t saveSettings;
  uint8_t eraseData;
  uint8_t checkBattery;
  uint8_t needsLogin;
  uint8_t setClock;
  uint8_t supported;         // this type at this version may be updated
  uint8_t legacyType;
  uint8_t postInit;
  uint8_t calibrationReminder;
  uint32_t flashStart;
  uint32_t flashEnd;
  uint8_t address20;
  uint32_t infoStart;
  uint32_t infoCount;
  uint32_t infoSegmentSize;
  uint32_t loaderBaud;
  uint32_t vectorAddress;
  uint32_t sensorCode;
  uint32_t minVersion;
  uint32_t maxVersion;
  uint8_t versionWindow;     // the workflow enforces minVersion..maxVersion
};

// The row 1 to 24 whose short name equals word exactly (word already upper case), 0 for none.
int8_t LookupShortName(const char* word);

// Reads the identification line as "%s %d.%1d%1d" reads it and fills info for the type its first
// word names. 1 when a type matched; -30 when none did (info filled as type 0) or the line cannot
// be read (info untouched); -10 for a missing argument or an empty text.
int ParseIdentity(const char* text, InstrumentInfo* info);

// Clears info and fills it from the type's row and the support rules; types outside 0 to 24
// become type 0. A null info is ignored.
void FillInstrumentInfo(int8_t type, uint32_t firmwareVersion, InstrumentInfo* info);

// The digital-sensor values of a record filled for type 10.
void FillSensorInfo(InstrumentInfo* info);

constexpr uint32_t kSensorNameSize = 32;
// Writes the name of a digital-sensor code into buffer (kSensorNameSize bytes, terminated).
void SensorTypeName(uint32_t code, char* buffer);
