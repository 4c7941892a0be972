// Carrying an instrument's settings across its firmware update: read before the loader starts,
// written back once the new firmware is verified, through memory and through the settings file.
#pragma once

#include <cstdint>
#include <string>

struct Halv_protocol;
class HalvLog;

// The instrument setting mask a save of this type reads: firmwareVersion of instrumentInfo picks
// type 8's mask, firmwareNumber of deviceInfo type 15's. 0 for a type that is not saved this way
// (loggers, the digital sensor, types without settings).
uint32_t InstrumentSaveMask(int8_t type, uint32_t firmwareVersion, int32_t firmwareNumber);
// The logger setting mask of a logger type; 0 for any other type.
uint32_t LoggerSaveMask(int8_t type);

// Reads the connected instrument's settings into the protocol object and writes the settings
// file. 1 collected and written; -36 a logger without a name (nothing held); -13 the type keeps
// no settings; the collection's negative result (nothing held); -11 a value that the restore's
// set command would refuse (nothing written, the settings stay held); the writer's negative
// result (the settings stay held).
int HPSaveInfo(Halv_protocol* p, const char* path);
// Writes the held settings back (from the file when none are held), optionally with a new
// serial number. The write's result (>= 0, or -35 some settings failed); -13 the type keeps no
// settings; the reader's negative code when the file had to be read and could not be; -11 a new
// serial number holding a control character; the write's negative result.
int HPRestoreInfo(Halv_protocol* p, const char* path, const char* newSerial);

// Reads the connected instrument's serial number alone, leaving the held settings as they were:
// 1 read (it may be empty); -13 a type whose serial number is not read this way; the read's
// negative result.
int HPReadSerialNumber(Halv_protocol* p, std::string* sn);

// What a run may do with the settings file it finds. The file may be the only copy of an
// instrument's settings and calibration, and it outlives runs, users and instruments, so every road
// of a run goes by this one verdict:
//
//   no file, or one saved while its instrument kept its settings (unmarked)  kSave
//   a file that cannot be read or checked (permission, damage, size, type)   kUnreadable
//   marked, the same type, the file's serial number or the one that update
//   was to give                                                              kRestore
//   marked, the same type, the instrument's serial number empty or unreadable kAsk
//   marked, another serial number or another type                            kAnother
//
// kUnreadable and kAnother: nothing is written to the file or to the instrument. kAsk: the user
// says whether it is the file's instrument (kRestore) or not (kAnother).
enum class FileVerdict { kSave, kUnreadable, kRestore, kAsk, kAnother };

struct UnfinishedUpdate {
  FileVerdict verdict = FileVerdict::kSave;
  bool exists = false;         // a file is there, readable or not
  int code = 0;                // kUnreadable: the reader's negative code
  std::string problem;         // kUnreadable: why, in words
  bool damaged = false;        // kUnreadable: it was read, but no writer of ours wrote it
  std::string owner;           // kUnreadable for want of access: the file's owner, when known
  std::string type;            // the file's type line
  std::string serial;          // the file's serial number
  std::string newSerial;       // the serial number that update was to give the instrument, if any
  std::string instrumentSerial;  // the connected instrument's, when it was read
  bool serialUnreadable = false;  // kAsk: its serial number could not be read (else it is empty)
};

// The verdict on the file alone, the instrument not asked: kSave, kUnreadable, or kRestore for a
// marked file. 1, or -10 without found.
int HPCheckSettingsFile(const char* path, UnfinishedUpdate* found, HalvLog* log);
// The whole verdict for the connected instrument: the file, then the instrument's type and, for a
// marked file, its serial number (the only thing asked of it). Logs which file it found and why it
// is taken or not. 1, or -10 without p or found.
int HPFindUnfinishedUpdate(Halv_protocol* p, const char* path, UnfinishedUpdate* found);
