// The serial devices of this computer as sysfs describes them, with the facts the port list
// recognises devices by: a friendly name from the USB product string and a USB instance
// identifier "USB\VID_vvvv&PID_pppp\SERIAL". And a quick probe of a device node that says
// whether another program holds it, or whether the user may not open it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The sysfs root, from HALVBSL_SYSFS_ROOT (default "/sys"), read once.
const std::string& SysfsRoot();
// Points the sysfs root and the device folder (DevDir) elsewhere; null restores the defaults.
void SetDeviceFoldersForTest(const char* sysRoot, const char* devDir);

struct TtyDevice {
  std::string name;          // "ttyUSB0"
  int32_t sortKey = 0;       // family (USB, ACM, S, others) then number
  std::string friendlyName;  // "<USB product> (ttyUSB0)"; empty for a device without USB strings
  std::string instanceId;    // "USB\VID_0403&PID_6001\A1B2C3"; empty for a device not on USB
};

// A name the port list takes: letters followed by a decimal number, at most maxLength characters.
// Its sort key, or -1 for any other name.
int32_t PortSortKey(const std::string& name, size_t maxLength);

// The present serial devices of sysRoot/class/tty (those with a device, without the legacy UARTs
// whose type reads 0), sorted by key then name. Names that PortSortKey refuses are left out.
// false when the class folder cannot be read.
bool ListTtyDevices(const std::string& sysRoot, size_t maxNameLength, std::vector<TtyDevice>* out);

// Whether sysRoot/class/tty can be read at all.
bool DeviceListAvailable(const std::string& sysRoot);

enum class ProbeResult { kFree, kBusy, kNoPermission, kAbsent };

// Opens the device node for a moment (nothing configured, nothing sent) and tries its flock.
// Busy: held by another program (EBUSY, a lock held). No permission: EACCES, EPERM (on most
// systems the user is not in the group "dialout"). Absent: no such device, or a node without
// hardware (ENOENT, ENXIO, ENODEV, EIO, and any other error). Sees only holders that lock the
// port: ProbeHolders looks for the others.
ProbeResult ProbeOpen(const std::string& path, int* err);

// Of the ports that ProbeOpen found free, marks busy those that another process holds: has open,
// or names in a live lock file (port_holders.h). One look at the processes for all of them.
void ProbeHolders(const std::vector<std::string>& paths, std::vector<ProbeResult>* results);

// Whether path leads to a character device node (that we may see).
bool IsDeviceNode(const std::string& path);

}  // namespace platform
