// The comm-port list: the serial ports of this computer for the updater's port list, sorted,
// with the ports another program holds marked " (busy)" and those the user may not open marked
// " (no permission)", an optional direct probe of the usual device names, and the maker's USB
// cable adapter and USB radio modems recognised.
//
// On Linux the device list comes from sysfs (HALVBSL_SYSFS_ROOT, default /sys) and the ports are
// probed under HALVBSL_DEV_DIR (default /dev). Port names are device names such as "ttyUSB0".
#pragma once

#include <cstdint>
#include <string>

struct HalvSerial;

constexpr uint32_t kPortNameSize = 64;     // 63 characters; a longer name is refused, never cut
constexpr uint32_t kDescriptionSize = 64;  // 63 bytes of text

struct CommPortEntry {
  char portName[kPortNameSize];
  char description[kDescriptionSize];  // the text shown to the user
  int32_t comNumber;                   // sort key: family rank * 1000000 + the number in the name
  uint8_t notRadioModem;               // 0 for the maker's USB radio modem
  uint8_t notCableAdapter;             // 0 for the maker's USB cable adapter
  uint8_t busy;  // another program holds the port (has it open, locks it, or a live lock file
                 // names it); not set for a port the user may not open (its own note)
  uint8_t noteLength;  // the bytes at the end of description that are the list's note; 0: none
};

// The entry's text without the list's note: the port as the user's messages name it.
std::string CommPortTextWithoutNote(const CommPortEntry& entry);

// Lists up to *count (in: capacity) ports into entries and sets *count to the number filled.
// record is not used. forceAll also probes ttyUSB0-15, ttyACM0-15 and ttyS0-15 directly and
// appends the ones that exist and are not listed yet (one the user may not open only when its
// device node is there). Writes no log lines.
// -10 entries or count missing; -11 capacity 0 (both leave entries untouched); -60 out of memory;
// otherwise the number of ports the device list gave, or 1 when the device list could not be
// read or the forced search added a port.
int CommPortEnum(HalvSerial* record, CommPortEntry* entries, int32_t* count, uint8_t forceAll);

// The device-list walk: fills up to *count entries (name, description, sort key) from sysfs in
// sorted order and returns the number filled (also in *count); 0 when sysfs has no tty class.
int EnumSetupApiPorts(CommPortEntry* entries, int32_t* count);
