// SDI-12 sensors behind the maker's USB cable adapter. The adapter carries SDI-12 over an ordinary
// serial port: the byte '|' asks it for the bus break, a command is the address, a command letter
// and parameters ended by '!' (no line end), and the answer is the address, data and "\r\n".
// Every command goes to the wildcard address '?' (the one sensor on the cable), except the
// address change, which goes to '0'.
//
// Every operation takes the sensor object first and returns an int: >0 success, 0 nothing to do,
// <0 a code of base/codes.h. All lines go to the log at kLogProgress with the tag "HalvSDI12".
#pragma once

#include <cstddef>
#include <cstdint>

class HalvLog;
class TAV3N_Protocol;

constexpr uint32_t kSdiIdentitySize = 37;      // 36 characters and the NUL
constexpr uint32_t kSdiCalibrationSize = 257;  // 256 characters and the NUL
constexpr uint32_t kSdiSerialSize = 33;        // 32 characters and the NUL
constexpr uint32_t kSdiReplySize = 256;        // 255 bytes of answer and the NUL
constexpr uint32_t kSdiDefaultTimeoutMs = 2000;
constexpr uint32_t kSdiDefaultTries = 5;

// Sensor families that SDISetSensorType takes in place of a letter: the sensor keeps its
// letter when it belongs to the family.
constexpr uint32_t kSdiFamilyQlm = 260;  // 's', 'r', 'o', 'n'
constexpr uint32_t kSdiFamilyTwx = 261;  // 'y', 'l'
constexpr uint32_t kSdiFamilyHlx = 262;  // 't', 'j', 'i', 'e'
constexpr uint32_t kSdiFamilyBr = 263;   // 'p', 'f'

class HalvSDI12 {
 public:
  // Neither the log nor the port is owned; the port must already be open when a command runs.
  HalvSDI12(HalvLog* log, TAV3N_Protocol* port);
  ~HalvSDI12();
  HalvSDI12(const HalvSDI12&) = delete;
  HalvSDI12& operator=(const HalvSDI12&) = delete;

  char address;  // '0' until identified, then the identification's first character
  char identity[kSdiIdentitySize];         // "?I!" after the address and the two version digits
  char calibration[kSdiCalibrationSize];   // X4 calibration text
  char calibration2[kSdiCalibrationSize];  // Xa calibration text
  char sn[kSdiSerialSize];                 // serial number
  uint8_t typeLetter;                      // sensor type letter; 0 = none found
  uint32_t firmwareNumber;                 // three-digit sensor version (e.g. 356); 0 = none read
  HalvLog* log;
  TAV3N_Protocol* port;
  char sensorReply[kSdiReplySize];  // the last answer as received, CR LF included
  uint32_t sensorTimeoutMs;         // one attempt's wait for the answer's CR
  uint32_t tries;                   // attempts of one exchange
};

// One exchange: break when due, the command, the wait for CR, the read, and the recovery after a
// silent attempt. Line ends alone, and an answer to a command for one address that comes from
// another, count as silence (the wildcard '?' takes any address). reply may be null; replyLength is
// its capacity on entry (with the NUL) and the copied length on return; elapsedMs (may be null)
// gets the duration. Returns the answer's byte count, -21 (neither the command nor the recovery
// answered), -22 (only the recovery answered, or no tries allowed) or the serial link's error.
int SDISendCommand(HalvSDI12* s, const char* command, char* reply, uint32_t* replyLength,
                   uint32_t* elapsedMs);

// Clears the fields and reads identification, type, serial number and calibration: 1, or the
// identification's or the calibration's error.
int SDIGetSensorInfo(HalvSDI12* s);
// Writes serial number, address and calibration back: 1 or the later failure's code.
int SDISetSensorInfo(HalvSDI12* s);
// True when SDISetSensorInfo would send every value held: none holds what its set function
// refuses (see sdi::IsCommandSafe). Sends nothing.
bool SDISensorInfoSendable(const HalvSDI12* s);

// "?I!": the sensor version (0 or more), -30 for an answer without its end, or the exchange error.
int SDIGetSensorVersion(HalvSDI12* s);
// "0A<c>!": 1, -30 not taken, -11 an address that cannot go into a command, or the exchange error.
int SDISetSensorAddress(HalvSDI12* s, char newAddress);
// "?X4!" and for some types "?Xa!": 1, 0 for a rain gauge (no calibration), -30 for an X4 answer
// without a value or any answer without its end, or the exchange error.
int SDIGetSensorCalibration(HalvSDI12* s);
// "?X5<text>!" (text null: calibration) and for some types "?Xb<calibration2>!": 1, 0 nothing to
// write, -11 a text that cannot go into a command (nothing sent), -22, -34 or the exchange error.
int SDISetSensorCalibration(HalvSDI12* s, const char* text);
// "?X#!": 1 found, 0 the sensor has none, -30 an answer without its end or a number too long.
int SDIGetSensorSN(HalvSDI12* s);
// "?X#<sn>!": 1, 0 no serial number held, -11 one that cannot go into a command, -22, -34.
int SDISetSensorSN(HalvSDI12* s);
// "?X8!", else the letter from the model name, else the letter held stays: 1, or -1 when there
// is none.
int SDIGetSensorType(HalvSDI12* s);
// Rewrites an old nine-number X4 of a sensor below version 340 in the six-number form: 1 done,
// 0 nothing to do (new version, or numbers that cannot be read or converted; left as read).
int SDIConvertCalibration(HalvSDI12* s);
// "?B!" then ']' and 'P' for the adapter: 1, or -82 when the sensor has no loader.
int SDIInvokeHalvBSL(HalvSDI12* s);
// "?post!": 1 good, -66 corrupt, -1 no verdict, or the exchange error.
int SDICheckBinary(HalvSDI12* s);
// "?X9 <c>!" with a letter or a family code: 1, -30 refused or not of the family, -11 no valid
// type or a letter that cannot go into a command (DEL can), or the exchange error.
int SDISetSensorType(HalvSDI12* s, uint32_t type);

// The answer parsers, by the length of what arrived. An answer may begin with the line end an
// earlier answer left behind; it is skipped. An answer is complete when its CR arrived.
namespace sdi {

// One answer within what arrived: from the address (a leading LF skipped) up to its CR.
struct AnswerView {
  const char* text;  // from the address on
  size_t length;     // up to, not including, the CR
  bool complete;     // the CR was in what arrived
};
AnswerView ViewAnswer(const char* answer, size_t length);

// The value of an answer: after the address, one white-space character skipped, up to the CR.
// Copies it into out (capacity with the NUL) and returns its length; 0 when the answer is only
// the address; -30 when the answer is incomplete or the value does not fit.
int ReadAnswerValue(const char* answer, size_t length, char* out, size_t capacity);

// The identification: address, identity (at most 36 characters from the fourth on) and the
// version of characters 18 to 20 (0 when the answer is too short or they hold no digit).
// 1, or -30 when the answer is incomplete or has no address.
int ReadIdentification(const char* answer, size_t length, char* address,
                       char (&identity)[kSdiIdentitySize], uint32_t* firmwareNumber);

// The type letter after the address (one white-space character skipped): 1, or 0 when there
// is none that could be a letter.
int ReadTypeLetter(const char* answer, size_t length, uint8_t* letter);

// True when the text can go into an SDI-12 command: no '!' (it would end the command early),
// no '|' (the adapter's break) and no control character.
bool IsCommandSafe(const char* text);
bool IsCommandSafe(char c);

}  // namespace sdi
