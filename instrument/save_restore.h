// Carrying an instrument's settings across its firmware update: read before the loader starts,
// written back once the new firmware is verified, through memory and through the settings file.
#pragma once

#include <cstdint>
#include <string>

struct Halv_protocol;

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

// A settings file that an update left after it erased its instrument and did not finish.
struct UnfinishedUpdate {
  std::string serial;     // the file's serial number
  std::string newSerial;  // the serial number that update was to give the instrument, if any
};
// Whether the file at path is such a file, and whose: 0 none (no file, or the run that saved it
// did not erase the instrument); 1 the connected instrument's (the same type, and its serial
// number empty, unreadable, the file's or the one that run was to give it): its settings are to be
// restored from the file, not saved over it; -37 another instrument's. Asks the instrument for its
// serial number only, and logs which file it found and why it is taken or not.
int HPFindUnfinishedUpdate(Halv_protocol* p, const char* path, UnfinishedUpdate* found);
