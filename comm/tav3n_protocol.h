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

// ---- Logger setting commands used above ----

// The device name: kGet reads it into value (at least 9 characters), kSet writes value.
int NameCommand(TAV3N_Protocol* c, char* value, int set);
