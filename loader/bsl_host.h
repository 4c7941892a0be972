// The loader host: drives an instrument's bootstrap loader over the serial link. It asks the
// running firmware to start the loader, connects, erases information memory and main flash,
// uploads the firmware image in frames and writes the interrupt vectors, after which the
// instrument restarts. It holds exactly one firmware image (the built-in one, or a TI-Text file).
//
// Framed commands: letter, payload, ".", checksum as four hex digits, carriage return. The
// checksum is the sum of the letter, payload and "." as signed 8-bit values, modulo 65535.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/serial.h"
#include "loader/firmware_image.h"

class HalvLog;
struct InstrumentInfo;

constexpr uint32_t kBSLFrameBufferSize = 544;
constexpr uint32_t kBSLMaxPayload = 512;
constexpr uint32_t kBSLMaxValues = 128;
constexpr uint32_t kBSLMaxFiveDigitValues = 107;
constexpr uint32_t kBSLMaxReply = 20;      // characters read for a framed command
constexpr uint32_t kBSLReplySize = 21;     // reply buffers hold at least this much
constexpr uint32_t kBSLSegmentSize = 512;  // main flash erase step

// The loader's own area and the vector page, which no flash erase reaches.
constexpr bool InLoaderArea(uint64_t a) { return a >= kLoaderAreaStart && a < kAddressLimit16; }
// The main-flash segment the flash erase takes after the one at current: the loader's area is
// stepped over, to the flash above 16 bits.
constexpr uint64_t NextFlashSegment(uint64_t current) {
  return InLoaderArea(current + kBSLSegmentSize) ? kAddressLimit16 : current + kBSLSegmentSize;
}
constexpr int32_t kBSLCommandBaud = 9600;  // the running firmware's speed

// Pauses of the loader exchanges, in milliseconds.
constexpr uint32_t kBSLRetryPauseMs = 175;  // after a failed try, before the next one
constexpr uint32_t kBSLBootAnswerMs = 750;  // for the running firmware's answer to the boot line
constexpr uint32_t kBSLWakeAnswerMs = 200;  // for a loader's answer to a carriage return
constexpr uint32_t kBSLInvocationAnswerMs = 100;  // BSLInvocation's wake and connect answers
constexpr uint32_t kBSLAttachConnectMs = 175;     // BSLAttach's connect answer
constexpr uint32_t kBSLPortSettleMs = 1000;       // after the port is opened or its speed set

// Flag arguments: address width, value width, progress reports.
constexpr uint8_t kAddress16 = 0;
constexpr uint8_t kAddress20 = 1;
constexpr uint8_t kFourDigits = 0;
constexpr uint8_t kFiveDigits = 1;
constexpr uint8_t kNoProgress = 0;
constexpr uint8_t kShowProgress = 1;

// The application's progress hook: total and done as described at each caller, phase 1 for a
// step and 2 for the end, letter 'W' for the upload and 'X' for the flash erase. Returning 0 at
// a step stops the operation with -40.
using BSLProgressHook = uint8_t (*)(int32_t total, int32_t done, int32_t phase, char letter);

class HalvBSLHost : public HalvSerial, public FirmwareImage {
 public:
  // Installs the built-in image; constructionStatus 0, -60 out of memory, -101 image damaged.
  explicit HalvBSLHost(HalvLog* log);
  ~HalvBSLHost();
  HalvBSLHost(const HalvBSLHost&) = delete;
  HalvBSLHost& operator=(const HalvBSLHost&) = delete;

  int32_t loaderVersion = 0;
  int32_t constructionStatus = 0;
  HalvLog* hostLog = nullptr;
  uint8_t connected = 0;     // the host holds the port
  uint8_t showProgress = 0;  // upload and flash erase report through progressHook
  uint32_t retries = 0;      // tries of every loader exchange
  // The last BSLConnect knows that the instrument still runs its firmware: no boot line went
  // out, or the running firmware refused the last one. Otherwise it may answer only in its
  // loader from now on.
  uint8_t firmwareKept = 1;
  char* frameBuffer = nullptr;
  char* dataBuffer = nullptr;
  BSLProgressHook progressHook = nullptr;  // none: always go on
};

// ---- Frames ----

// The checksum of the bytes (letter, payload and "."), modulo 65535.
int32_t BSLChecksum(const char* bytes, size_t count);
// Writes the frame for letter and payload into buffer; returns its length, or -11 when it does
// not fit or the payload holds a character the frame cannot carry.
int BSLBuildFrame(char* buffer, size_t size, char letter, const char* payload, size_t length);

// Numeric form: count values, each as exactly four (or, with fiveDigits, five) hex digits.
// Text form: the payload as it stands (null only for 'g'). Both send the frame once, wait up to
// 1000 ms for the awaited character and read at most 20 characters into reply (terminated).
// Reply characters (> 0) on acknowledgement ('+' first or second); -1 refused or unreadable;
// -21 not connected or nothing read; -11 too long or a value that does not fit; -10 missing
// argument.
int BSLCommand(HalvBSLHost* host, char letter, const uint32_t* values, uint32_t count, char awaited,
               char* reply, uint32_t* elapsedMs, uint8_t fiveDigits);
int BSLCommand(HalvBSLHost* host, char letter, const char* payload, uint32_t length, char awaited,
               char* reply, uint32_t* elapsedMs);

// ---- Raw exchanges ----

// Asks the running firmware (port open at 9600) to start its loader, then wakes it and connects
// at loaderBaud. 1 ready (also when found already active: the port then stays at 9600); -22 no
// tries; -110 refused or no '#'; -112 no working loader; serial-link errors.
int BSLInvocation(HalvBSLHost* host, int32_t loaderBaud);
// Looks for a loader on the port at loaderBaud (opening it when the host does not hold it; it
// stays open): -80 active, -81 waiting for a connection, -21 no answer, or the open error.
int BSLCheck(HalvBSLHost* host, const char* portName, int32_t loaderBaud);

// ---- The host's operations ----

// The loader version (or 1 when it gave none); -10 no port name; -22 no tries; the codes of
// BSLInvocation; errors of HSOpen. A failure releases the port.
int BSLConnect(HalvBSLHost* host, const char* portName, int32_t loaderBaud, uint8_t showProgress,
               uint32_t retries);
// HSClose's result when the host held the port; 0 otherwise.
int BSLDisconnect(HalvBSLHost* host);
// Positive on acknowledgement; -11 for an address that does not fit the width; negative codes.
int BSLSendAddress(HalvBSLHost* host, int32_t address, uint8_t address20);
// Uploads the image text. Positive; -10 no image; -11 the text does not begin with "@" or does
// not fit the address width; -40 stopped through the progress hook; negative codes.
int BSLSendFirmware(HalvBSLHost* host, uint8_t address20);
// Writes the 16 vectors; the instrument then restarts. Positive or a negative code.
int BSLSendVectors(HalvBSLHost* host);
// Erases count segments from first, step apart. Positive; 0 for count 0; -10 or -11 when the
// image could not be uploaded afterwards (nothing is erased then); negative codes.
int BSLEraseINFO(HalvBSLHost* host, uint32_t first, uint32_t count, uint32_t step,
                 uint8_t address20);
// Erases every 512-byte segment from start that begins below end, passing over 0xFA00-0xFFFF.
// Positive; 0 when nothing was to erase; -11 start inside 0xFA00-0xFFFF; -10 or -11 for an
// image that could not be uploaded; -40 stopped; negative codes.
int BSLEraseFlash(HalvBSLHost* host, uint32_t start, uint32_t end, uint8_t address20);

// Lending a port that another record holds: adopt it, talk to a waiting loader on it, and give
// it back (never with BSLDisconnect).
int BSLHandOff(HalvBSLHost* host, int handle, char* receiveBuffer, const char* portName,
               uint8_t showProgress, uint32_t retries);
int BSLReleasePort(HalvBSLHost* host);
int BSLAttach(HalvBSLHost* host);

// ---- The image ----

// Installs an image built into the program: copies length characters of text (size bytes are
// there) and checks them against the expected length and character sum. 0; -60; -101 damaged.
int BSLInstallImage(HalvBSLHost* host, const char* text, size_t size, uint32_t expectedLength,
                    int64_t expectedSum, const uint32_t* vectors);
// The information memory's segments that keep the factory's data: the chips hold up to four
// segments of infoSegmentSize from infoStart, ending at main flash at the latest, and BSLEraseINFO
// erases the first infoCount of them; no erase here reaches the rest. [from, to), empty when
// from >= to: 2 x 128 at 0x1000 (flash from 0x1100) keeps none, 3 x 64 at 0x1000 keeps
// 0x10C0-0x10FF, 3 x 128 at 0x1800 keeps 0x1980-0x19FF.
constexpr uint32_t kInfoSegmentsMax = 4;
struct MemoryStretch {
  uint64_t from = 0;
  uint64_t to = 0;
};
MemoryStretch FactoryInfoSegments(const InstrumentInfo& info);
// Holds what the image's upload and vectors would write against the memory of the instrument
// info describes, before anything is erased: an erase cannot be undone, and an image that does not
// fit, or whose new firmware does not start, would leave the instrument without firmware.
// The erase leaves flash to write, within the loader's address width: the information memory's
// infoCount segments, and every main-flash segment the flash erase reaches from flashStart to the
// one that holds flashEnd, without the loader's area and the vector page. Every byte of the data
// goes there, but for a 0xFF byte in the factory's segments (FactoryInfoSegments): it programs
// nothing. The vectors go into the vector table (from vectorAddress to 0xFFFF) as they are; where
// the first 15 point is the firmware's business. The reset vector (the last) starts the new
// firmware: it must point at a word in flash the erase leaves to write, which the image writes,
// not as FF FF (a byte the image leaves out stays 0xFF after the erase).
// 1 fits; -103 with *outside the first address in upload order that does not fit (0xFFE0 for a
// vector table that does not reach it); -104 with *outside the reset vector, for an image that
// fits but would not start; -10 no image or no info; -11 text not in internal form.
int BSLImageFits(const FirmwareImage* image, const InstrumentInfo* info, uint32_t* outside);
// The largest TI-Text file taken: the whole 1 MB of a 20-bit address space written out as text
// ("XX " a byte, 16 bytes a line) is about 3.3 MB; 8 MB leaves room for any layout.
constexpr size_t kTiTextFileLimit = 8u << 20;
// Replaces the image by a TI-Text file. 1; -100 not a valid file (or nothing to upload, or an
// address beyond 20 bits, or larger than kTiTextFileLimit); -60; -16 read error or not a regular
// file (a FIFO, a device, a folder: refused before anything is read); the negated errno when it
// cannot be opened.
// A failure leaves the current image as it was.
int BSLLoadTIFile(HalvBSLHost* host, const char* path);
// Label, instrument type and version number from the file name of path. 1.
int BSLNameImage(FirmwareImage* image, const char* path);
// Writes the image as a text dump (not TI-Text). 1, or the negated errno.
int BSLWriteTIFile(HalvBSLHost* host, const char* path);
