// The settings file: an instrument's settings kept on disk across a firmware update, so that a
// later run that finds the instrument waiting in its loader can still restore them.
//
// Format: the header line "***** Auto-Generated Settings File -- DO NOT EDIT *****", an empty
// line, then one line per setting, key="value", every line ending CR LF; no escaping: a value is
// held byte for byte, '"' and TAB included, and only CR and LF (which would end its line) are
// refused. Three variants (logger, instrument, digital sensor) chosen by the connected type.
//
// Writing never leaves a half-written file behind: the lines go to a temporary file of that
// write's own beside it ("<path>.tmp." and six random characters, mode 0600, made by mkostemp),
// which is flushed to disk and renamed over the old file; any failure removes that temporary file
// and leaves the old one whole. Two writers at once never touch each other's temporary file, so
// a write that returns success put all of its bytes in the file.
//
// Reading is line-anchored: a key is found only at the start of a line, its value runs from the
// quote after key=" to the last '"' of that line. ReadInfoFile first checks the whole text and
// refuses a file that the writer cannot have written: a line cut short or not of the form
// key="value" (-30), a key twice (-30), a value holding a lone CR or the file a NUL (-11).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/device_info.h"

class HalvLog;

namespace settingsfile {

constexpr const char kHeader[] = "***** Auto-Generated Settings File -- DO NOT EDIT *****";
constexpr const char kTag[] = "Halv_protocol";
// A real file is a few kilobytes; anything far larger is not one of ours.
constexpr size_t kMaxFileSize = 1 << 20;

// The open file of one write. Lines are written through the write seam; the first failure is
// kept and every later line is skipped.
class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  // key="value" CR LF. A value holding CR or LF is refused (-11) and nothing of the line is
  // written. Returns 1 or the negative result.
  int Text(const char* key, const char* value);
  // A line whose value is already formatted from numbers.
  int Number(const char* key, const char* formatted);
  // Raw bytes (the header).
  int Put(const char* data, size_t n);
  int result() const { return result_; }
  const std::string& refusedKey() const { return refusedKey_; }
  // The file would have grown past kMaxFileSize (refused with -11).
  bool oversize() const { return oversize_; }

 private:
  int fd_;
  int result_ = 1;
  size_t size_ = 0;
  bool oversize_ = false;
  std::string refusedKey_;  // the key whose value was refused
};

// The write seam: every byte of the file goes through it (default: write(2)). Tests put a
// failing or stalling writer here; null restores the default.
using WriteFn = ssize_t (*)(int fd, const void* data, size_t n);
void SetWriteForTest(WriteFn fn);

// Writes the file at path atomically: makes its own temporary file beside it, writes the header and the empty line,
// calls body, then syncs, closes and renames. A file that would grow past kMaxFileSize is
// refused (-11): the reader would not take it back. Returns body's result (1) on success; -10 no path;
// the negated runtime error when the temporary file cannot be made (-105 access denied);
// the first negative result of a write, of body, of the sync, close or rename. Failures are
// logged at level 1 with the tag "Halv_protocol" (never the values).
template <typename Body>
int WriteAtomic(const char* path, HalvLog* log, Body body);
int WriteAtomicImpl(const char* path, HalvLog* log, int (*body)(void*, Out*), void* context);

template <typename Body>
int WriteAtomic(const char* path, HalvLog* log, Body body) {
  return WriteAtomicImpl(
      path, log, [](void* c, Out* out) { return (*static_cast<Body*>(c))(out); }, &body);
}

// Reads the whole file into text. 1 read; -10 no path; -102 no such file; -105 access denied;
// -106 bad handle; the negated runtime error for any other failure to open or read; -30 a file
// larger than kMaxFileSize or no regular file (-21 a folder). why, when given, receives the
// reason of a failure in words: the system's, or what is wrong with the file.
int ReadWhole(const char* path, std::string* text, std::string* why = nullptr);

// Removes the temporary files that broken-off writes left beside the file at path (and the
// "<path>.tmp" of earlier versions). Only for a caller that knows no other write of that file is
// under way: the run that holds the file. The number removed, or the negated error of the folder.
int ClearStaleTemporaries(const char* path, HalvLog* log);

// Checks the text as described above: 1, -30 or -11.
int CheckText(const char* text);

// ---- What a run records in the file beside the settings ----
// Before it erases the instrument a run marks the file it saved (erased="1"), and before it gives
// the instrument a new serial number it records that number (newsn="..."). The variant readers
// ignore both keys: a marked file restores as any other, and a file without them reads as before.
constexpr const char kErasedKey[] = "erased";
constexpr const char kNewSerialKey[] = "newsn";

// Sets key="value" in the file at path, in place of that key's line or at the end, written
// atomically as the file itself. expected, when given, is the whole text the file must hold:
// anything else is left as it is (-108). 1 set; 0 no file there; -11 a value holding CR or LF, a
// NUL in the file, or a file that would grow past kMaxFileSize; -30 not a file the writer wrote;
// the reader's or the writer's negative code.
int SetFileKey(const char* path, const char* key, const char* value, HalvLog* log,
               const std::string* expected = nullptr);
// Takes both marks out of the file once the settings are back in their instrument: the file is
// then as its save wrote it. 1 (also when it had none); 0 no file there; the codes of SetFileKey.
int ClearMarks(const char* path, HalvLog* log);

// What a file says of the instrument it was saved from and of the run that saved it.
struct Record {
  std::string type;       // its type line: a type's short name, a logger's class name, ...
  std::string sn;         // its serial number ("" when none)
  bool erased = false;    // that run went on to erase the instrument
  std::string newSerial;  // the serial number that run was to give it ("" when none)
  std::string problem;    // why the file cannot be read or checked, in words; "" when it can
  bool damaged = false;   // it was read, but it is not a file the writer wrote
};
// 1 read; 0 no file there; -11 or -30 not a file the writer wrote; the reader's negative code
// (problem says why).
int ReadRecord(const char* path, Record* record);

// "+35.12345": a sign and five decimals in "C" conventions whatever the locale.
std::string FormatFixed5(double v);

// The value of key as an unsigned 32-bit number (a "%u" line), true when read.
bool GetFileUnsigned(const char* text, const char* key, uint32_t* destination);
// Five unsigned numbers separated by white space, each cut to 8 bits; true only when all five
// were read (destination untouched otherwise).
bool GetFileFive(const char* text, const char* key, uint8_t (&destination)[5]);
// True when the text has the line type="name".
bool HasTypeLine(const char* text, const char* name);

}  // namespace settingsfile

// Value look-ups on the whole file text (NUL-terminated). A key is found only where a line
// begins with key=" and that line holds a closing '"'; the first such line counts.
//
// GetFileString clears destination, copies at most capacity - 1 characters of the value and
// terminates it; true when the value copied is not empty.
bool GetFileString(const char* text, const char* key, char* destination, unsigned capacity);
// The value as a decimal number (white space and a sign allowed, beyond the 32-bit range the
// nearest limit). True when the key was found and its value is a number; the destination is
// written only then, so an empty or damaged value never comes back as 0.
bool GetFileLong(const char* text, const char* key, int32_t* destination);
// The same for a finite decimal floating-point number, read in "C" conventions.
bool GetFileDouble(const char* text, const char* key, double* destination);

// The logger variant on a bare block (the Halv_protocol entry points call these).
// Writes the lines of info; a number line only when its setting bit is in validMask.
int WriteLoggerLines(const DeviceInfo& info, settingsfile::Out* out);
// Reads the file of a logger of type loggerType into info and builds the mask of the settings
// found. 1; -30 not the file of this logger type (nothing changed); -13 not a logger type.
int ReadLoggerText(int8_t loggerType, const char* text, DeviceInfo* info, uint32_t* mask);

// ---- The protocol object's entry points ----

struct Halv_protocol;
struct RecordSet;

// Writes the settings the protocol object holds for its connectedType: 2, 3, 4, 18, 19 the
// logger variant, 10 the digital sensor, every other type the instrument variant. 1 written; -10
// no path; -11 a value holding CR or LF (nothing written); the negated runtime
// error when the file cannot be made; the first failed write's negative result. On any failure
// the file that was there stays as it was.
int WriteInfoFile(Halv_protocol* p, const char* path);
// The variant writers: 1, or the negative result of the first line that failed.
int WriteLoggerInfo(Halv_protocol* p, settingsfile::Out* file);
int WriteInstInfo(Halv_protocol* p, settingsfile::Out* file);
int WriteSensorInfo(Halv_protocol* p, settingsfile::Out* file);

// Reads the file back into the protocol object. The variant reader's result (1 read); -10 no
// path; -102, -105, -106 or the negated runtime error when it cannot be opened; -30 a file the
// writer cannot have written, or one of another variant or type; -11 a value holding a lone CR, or
// a NUL in the file; -13 the connected type has no settings file. Nothing is changed on failure.
int ReadInfoFile(Halv_protocol* p, const char* path);
// The variant readers on the file's text: 1; -30 not the file of this type; -13 not a logger.
// The logger reader puts its mask in savedMask; the instrument reader adds the bits of the keys
// found and 0x4 to settingMask; the sensor reader builds no mask.
int ReadLoggerInfo(Halv_protocol* p, const char* text);
int ReadInstInfo(Halv_protocol* p, const char* text);
int ReadSensorInfo(Halv_protocol* p, const char* text);
// Fills set from the keys "eqn00".. (kind 1) or "user00".. (kind 2), at most 100, up to the first
// missing key or empty value. 1 read; 0 none in the file; -11 bad kind; -60 no memory.
int GetRecords_File(Halv_protocol* p, RecordSet* set, int kind, const char* text);

// The type line a file saved from the connected instrument carries: a logger's class name,
// "Digital Sensor", or the type's short name.
std::string InfoFileType(const Halv_protocol* p);

// The instrument setting bits a file of this type carries: its save mask (the larger one for
// types whose mask depends on the firmware). 0 for a type without instrument settings.
uint32_t InstrumentFileMask(int8_t type);
