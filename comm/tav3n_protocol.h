// The device connection: the text command line of an instrument or data logger over the serial
// cable. Every operation takes the connection first and returns an int code (>0 success, 0
// nothing happened, <0 an error of base/codes.h).
#pragma once

#include <cstdint>
#include <ctime>

#include "comm/device_info.h"
#include "comm/serial.h"

class HalvLog;

// Connection types.
constexpr uint8_t kConnectionNone = 0;
constexpr uint8_t kConnectionCable = 10;
constexpr uint8_t kConnectionRadio = 30;

constexpr uint32_t kReplyBufferSize = 2049;  // 2048 characters and the NUL

struct LinkOptions {
  uint8_t keepPortOpen;     // after a failed connect and on disconnect the port stays open
  uint32_t cableTries;      // 1..12; 0 means 3
  uint32_t radioTries;      // 1..12; 0 means 5
  uint8_t progress;         // report progress through ProgressCallback
  int8_t echoMode;          // bit 1: commands to TerminalEcho; bit 0: replies
  uint32_t extraTimeoutMs;  // 0..30000, added to every exchange's time-out
};

struct ConnectParams {
  char portName[64];        // as HSOpen takes it; a name that does not fit is refused, never cut
  uint8_t connectionType;   // 10 cable, 30 radio
  int8_t baudIndex;         // into BaudTable; 0 means 2 (9600); login writes back the index in force
  char deviceName[9];       // the name to log in with over the radio
  char reserved[24];        // handed to DeviceLogin, not interpreted
  int32_t radioChannel;
  int32_t radioSystemId;
  uint8_t programRadio;
};

// Fills the request's port name: 1, -10 without a name, -11 when it does not fit.
int SetPortName(ConnectParams* params, const char* name);

// Speeds by baud index (ConnectParams::baudIndex).
constexpr int kBaudTableSize = 9;
extern const int32_t BaudTable[kBaudTableSize];

class TAV3N_Protocol : public HalvSerial {
 public:
  explicit TAV3N_Protocol(HalvLog* log);
  ~TAV3N_Protocol();
  TAV3N_Protocol(const TAV3N_Protocol&) = delete;
  TAV3N_Protocol& operator=(const TAV3N_Protocol&) = delete;

  // The log is the base's (HalvSerial::log); every line carries portName as its tag.
  int32_t status;              // 1, or -60 when a buffer could not be had
  LinkOptions linkOptions;
  DeviceInfo deviceInfo;       // the device connected now; cleared by connect and disconnect
  ConnectParams params;        // the last request accepted; its type is the connection state
  uint32_t currentTries;       // attempts per exchange
  int32_t resetCount;          // from the old firmware's "show" report
  char* replyBuffer;           // kReplyBufferSize
  char* receiveBuffer;         // ReceiveBufferSize, installed as gReadBuffer
};

// ---- Link options and the command exchange ----

// The set argument of the operations that read or write one value.
constexpr int kGet = 0;
constexpr int kSet = 1;

// kGet copies the options out; kSet validates and installs them: 1 or -11.
int SetLinkOptions(TAV3N_Protocol* c, LinkOptions* options, int set);

// Sends one command and collects its reply up to terminator. replyLength: capacity of reply
// (with the NUL) on entry, the length copied on success, 0 on failure. Returns the bytes
// received, or -21 (all attempts silent), -22 (silent after a rejection), -31 (empty answer;
// reply keeps it), -32 (echo), -34 (rejected), -10 (no command) or the serial layer's error.
int DeviceCommand(TAV3N_Protocol* c, const char* command, char terminator, uint32_t timeoutMs,
                  char* reply, uint32_t* replyLength, uint32_t* elapsedMs);

// Hooks for a user interface. Here progress always continues and the echo is ignored.
bool ProgressCallback(uint32_t total, uint32_t done, int phase);
void TerminalEcho(const char* text);

// The whole block: out copies the connection's block to info; in copies info into the
// connection first, so that every later test works on the caller's values. 1 or -10.
int CopyDeviceInfoOut(const TAV3N_Protocol* c, DeviceInfo* info);
int CopyDeviceInfoIn(TAV3N_Protocol* c, const DeviceInfo* info);

// ---- Identification and capabilities ----

constexpr int kDeviceClassCount = 13;  // codes 0..12; the table's last row closes it
extern const char* const DeviceClassTable[kDeviceClassCount + 1];

// Capability bits that operations test.
namespace cap {
constexpr uint32_t kSpeedChange = 0x1;
constexpr uint32_t kWakePadc = 0x10;
constexpr uint32_t kPorts = 0x20;
constexpr uint32_t kTraitGet = 0x40;
constexpr uint32_t kRadio = 0x100;
constexpr uint32_t kRmode = 0x200;
constexpr uint32_t kClock = 0x1000;
constexpr uint32_t kAdcCal = 0x10000;
constexpr uint32_t kDataParameter = 0x20000;
constexpr uint32_t kBuild = 0x40000;
constexpr uint32_t kClockSeconds = 0x80000;
constexpr uint32_t kAdcShort = 0x100000;
constexpr uint32_t kExtended = 0x1000000;
constexpr uint32_t kPosition = 0x4000000;
}  // namespace cap

// "get -ver": 1 identified (new or old firmware), -80 the loader is active, -81 the loader
// waits, -21 nothing answers, -30, -32 or another exchange error. kSkipShow leaves out the
// "show" report of an old-firmware logger.
constexpr int kWithShow = 0;
constexpr int kSkipShow = 1;
int VerCommand(TAV3N_Protocol* c, int skipShow);
// The "show" report of an old-firmware logger. idOut null: fills the block (1, -30, -13, -11);
// idOut (at least 9 characters): only the reported ID (1 or -30), the block is not touched.
int ParseShowCommand(TAV3N_Protocol* c, char* idOut);
void SetCapabilities(TAV3N_Protocol* c);
// 1 radio fitted, 0 none, -1 trait not read.
int HasRadio(TAV3N_Protocol* c);
int HasCellModem(TAV3N_Protocol* c);
// 1 valid; -50..-54, -56 (the connection is not used and may be null).
int ValidateDeviceName(TAV3N_Protocol* c, const char* name);

// ---- Connecting, login, speed, disconnect ----

int ConnectDevice(TAV3N_Protocol* c, ConnectParams* params);
int DeviceLogin(TAV3N_Protocol* c, char* name, const char* reserved, int8_t* baudIndex);
int LoginCommand(TAV3N_Protocol* c, const char* name);
// Changes the device's speed only (baud as a number); the caller follows with HSHostBaud.
int SetBaudCommand(TAV3N_Protocol* c, int32_t baud);
// 0 not connected, 1 done, -22 a radio device that kept answering. kSkipLogout sends no logout.
constexpr int kWithLogout = 0;
constexpr int kSkipLogout = 1;
int DisconnectDevice(TAV3N_Protocol* c, int skipLogout);

// ---- Clock and data erase ----

// Clock values: local wall-clock seconds since 2000-01-01 00:00. set 1 sets the clock to
// *seconds, or to the present time when seconds is null or holds 0 (written back); kGet reads.
int DeviceTime(TAV3N_Protocol* c, int32_t* seconds, int set);
int EraseData(TAV3N_Protocol* c);
// Replaces the computer's clock that DeviceTime reads (null restores the real one).
void DeviceTimeSetClockForTest(time_t (*now)());

// ---- Radio link ----

// Items of the radio operations, by their setting bits: in, the items wanted; out, those done.
constexpr uint32_t kRadioChannel = devinfo::kRch;
constexpr uint32_t kRadioSystemId = devinfo::kRsch;
constexpr uint32_t kRadioVersion = devinfo::kRver;

// Modes of Qx2Config and MSRadioCommand.
constexpr int kRadioRead = 0;
constexpr int kRadioProgram = 1;
// QueryCommand's mode for discovery; any other positive mode is the capacity of the buffer.
constexpr int kQueryDiscover = 1;

// "\rquery\r": in discovery mode buffer (at least 9 characters) receives the name of the device
// that answers; otherwise the whole answer up to the prompt. 1, -10, -22 nobody, -33 relay, -40.
int QueryCommand(TAV3N_Protocol* c, char* buffer, int mode);
// The wake sequence for a sleeping radio logger (909 carriage returns, 55 ms apart): 1 or -40.
int SendWake(TAV3N_Protocol* c);
// The radio modem's AT dialogue: kRadioProgram programs and saves channel and system id,
// kRadioRead reads the wanted items. Null pointers are items not given. 1, -35 partial, -23 no
// command mode, -1 the modem did not leave command mode, or an exchange error.
int Qx2Config(TAV3N_Protocol* c, int32_t* channel, int32_t* systemId, char* version, int mode,
              uint32_t* mask);
// The connected logger's radio parameters (over the cable, or what is known over the radio).
// 1, -1 no radio capability, -10, -12 setting over the radio, -21, -35, -45 "No Radio", 0 the
// radio stayed silent, a result of Qx2Config or an exchange error.
int MSRadioCommand(TAV3N_Protocol* c, int32_t* channel, int32_t* systemId, char* version, int mode,
                   uint32_t* mask);
// Shortens the wake sequence's gap and the pause after a discovery (tests only).
void RadioSetPausesForTest(uint32_t wakeGapMs, uint32_t afterQueryMs);

// ---- Logger setting commands ----

// True when a text setting can go into its set command as it stands: no control character but
// TAB. The text set commands refuse any other with -11 before sending; the settings save checks
// the texts it keeps with the same rule.
bool SettingTextSendable(const char* text);

// Each reads (kGet) or writes (kSet) one setting of the logger; value points at the field of a
// DeviceInfo (text fields at least as wide as the block's). 1 success, a negative code otherwise
// (TraitCommand: 0 when nothing could be determined).
int NameCommand(TAV3N_Protocol* c, char* value, int set);
int DeviceIDCommand(TAV3N_Protocol* c, char* value, int set);
int ReportCommand(TAV3N_Protocol* c, int32_t* value, int set);
int DepthCommand(TAV3N_Protocol* c, uint8_t* depths, int set);  // five values
int SiteCommand(TAV3N_Protocol* c, char* value, int set);
int LatitudeCommand(TAV3N_Protocol* c, double* value, int set);
int LongitudeCommand(TAV3N_Protocol* c, double* value, int set);
int TimeZoneCommand(TAV3N_Protocol* c, int32_t* value, int set);
int SNCommand(TAV3N_Protocol* c, char* value, int set);
int WakeCommand(TAV3N_Protocol* c, int32_t* value, int set);
int PADCCommand(TAV3N_Protocol* c, int32_t* value, int set);
int PortsCommand(TAV3N_Protocol* c, uint8_t* ports, int set);  // five values
// which: kAdc30Set ("-adc30") or kAdc15Set ("-adc15"); five slopes and five offsets.
constexpr int kAdc30Set = 1;
constexpr int kAdc15Set = 2;
int ADCcalCommand(TAV3N_Protocol* c, int which, uint8_t* slopes, uint8_t* offsets, int set);
int DataParameterCommand(TAV3N_Protocol* c, int32_t* value, int set);
int HalvBuildCommand(TAV3N_Protocol* c, char* value, int set);
int TraitCommand(TAV3N_Protocol* c, uint32_t* value, int set);
int APNCommand(TAV3N_Protocol* c, char* value, int set);
int APNUserCommand(TAV3N_Protocol* c, char* value, int set);
int APNPasswdCommand(TAV3N_Protocol* c, char* value, int set);
int AuthKeyCommand(TAV3N_Protocol* c, char* value, int set);
int HostCommand(TAV3N_Protocol* c, char* value, int set);
int IPPortCommand(TAV3N_Protocol* c, int32_t* value, int set);
int RmodeCommand(TAV3N_Protocol* c, uint32_t* value, int set);

// ---- Logger settings transfer ----

// Reads (kGet) or writes (kSet) the settings that *mask selects between the logger and block.
// A get overwrites block in full; a set copies block into the connection first. *mask is read
// once on entry and written once at the end with the settings handled successfully (it may be
// block->validMask). 1 all succeeded; -35 some failed; -1 nothing succeeded; -21 the device
// stopped answering and a new login failed; -32, -33, -36 the run stopped there; -13 an old
// logger model that is not supported; -40 cancelled; -10 block or mask missing; -11 bad set.
int DeviceSettings(TAV3N_Protocol* c, DeviceInfo* block, uint32_t* mask, int set);
