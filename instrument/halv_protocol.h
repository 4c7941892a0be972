// The updater's view of one instrument on the serial cable: the device connection it owns, the
// settings it carries across an update, and the instrument-level operations of the workflow.
// Every operation takes the object first and returns an int: >0 success, 0 or a negative code of
// base/codes.h otherwise. Log lines carry the tag "Halv_protocol".
#pragma once

#include <cstdint>
#include <ctime>

#include "comm/device_info.h"
#include "instrument/catalogue.h"
#include "instrument/instrument_settings.h"
#include "instrument/record_set.h"

class HalvLog;
class HalvSDI12;
class TAV3N_Protocol;

constexpr const char* kHalvProtocolTag = "Halv_protocol";

struct Halv_protocol {
  explicit Halv_protocol(HalvLog* log);
  ~Halv_protocol();
  Halv_protocol(const Halv_protocol&) = delete;
  Halv_protocol& operator=(const Halv_protocol&) = delete;

  TAV3N_Protocol* connection;  // created and owned; its port is closed until HPConnect
  HalvSDI12* sdi12;            // created and owned; its port is connection
  DeviceInfo deviceInfo;  // a logger's settings across the update; HPConnect stores the identity
  InstrumentSettings instSettings;  // an instrument's settings across the update
  int8_t connectedType;             // the type HPConnect identified last
  InstrumentInfo instrumentInfo;    // the record of the instrument HPConnect identified last
  uint8_t settingsHeld;   // the settings are held in memory (save, or restore from the file)
  RecordSet userRecords;  // kind kRecordsUser
  RecordSet eqnRecords;   // kind kRecordsEqn
  HalvLog* log;           // not owned; null: nothing is logged
  uint32_t savedMask;     // the setting mask of the last save, logger or instrument
};

// Flags of HPDisconnect and HPCheckFirmware.
constexpr uint8_t kKeepLoggedIn = 0;
constexpr uint8_t kSendLogout = 1;
constexpr uint8_t kPostPlain = 0;
constexpr uint8_t kPostInit = 1;

// The baud index and the tries over the cable that the workflow uses.
constexpr uint8_t kHPBaudIndex9600 = 2;
constexpr int kHPCableTries = 3;

// Opens the port and identifies the instrument, filling info. 1 identified and supported; -80 or
// -81 the instrument's loader answers (info untouched); -120 not supported or not identified;
// -20 nothing connected; -10 missing argument; -11 a port name that does not fit (nothing
// opened); another negative code of the connection (-2, -3, -5 from opening the port).
int HPConnect(Halv_protocol* p, const char* port, uint8_t baudIndex, int serialTries,
              InstrumentInfo* info);
// Types the login line with the build's access code: 1 (or a positive exchange result) logged in;
// -25 refused or no answer.
int HPLogin(Halv_protocol* p);
// "logout" first when the type needs a login and sendLogout is set; the result of
// DisconnectDevice.
int HPDisconnect(Halv_protocol* p, uint8_t sendLogout);
// The self-test: 1 good code; -1 corrupt code; -30 no verdict; the exchange's error.
int HPCheckFirmware(Halv_protocol* p, uint8_t postInit);
// 1 erased; -65 broken data memory; -30 unexpected reply; -13 type without data erase; the
// exchange's or EraseData's error.
int HPEraseData(Halv_protocol* p);
// 1 with the percent; -30 unreadable (percent kept); the exchange's error (percent -1); -10.
int HPCheckBattery(Halv_protocol* p, int* percent);
// Sends command (without CR) and takes the reply's first line as a text of at most maxLength
// characters (destination holds maxLength + 1). 1, or the last try's error (destination holds
// what that try copied).
// A command holding a control character is refused with -11, nothing sent.
int GetValueString(Halv_protocol* p, const char* command, uint32_t timeoutMs, char* destination,
                   uint32_t maxLength);
// The same for a number on the reply's second line. 1, or the last try's error (value untouched).
int GetValueLong(Halv_protocol* p, const char* command, uint32_t timeoutMs, int32_t* value);
// Sets the instrument's clock to this computer's local time: 1; -30 unexpected reply or no system
// time; -13 the type's clock is not set; the exchange's or DeviceTime's error.
int HPSetTime(Halv_protocol* p);
// Sends command (with its CR) up to three times until the reply holds "OK": 1, else the last
// exchange's result (positive when the instrument answered without "OK").
int HPCommandOK(Halv_protocol* p, const char* command);

// Replaces the computer's clock that HPSetTime reads (null restores the real one).
void HPSetTimeClockForTest(time_t (*now)());
