#include "comm/comm_port_enum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/codes.h"
#include "platform/device_list.h"
#include "platform/serial_port.h"

namespace {

constexpr const char* kAdapterFamily = "Halvorn USB";
constexpr const char* kAdapterProduct = "PID_8414\\";
constexpr const char* kAdapterSerial = "HALVORN_LNK";
constexpr const char* kAdapterName = "Halvorn LNK";
constexpr const char* kModemNames[] = {"MaxStream PKG-U", "Digi PKG-U"};
constexpr const char* kModemName = "Halvorn USB Qx2";
constexpr const char* kBusyNote = " (busy)";
// On Linux the commonest set-up fault (the user is not in the group "dialout"), not a holder.
constexpr const char* kNoPermissionNote = " (no permission)";

// The device names the forced search tries, in this order.
constexpr const char* kForcedFamilies[] = {"ttyUSB", "ttyACM", "ttyS"};
constexpr int kForcedPerFamily = 16;

// Copies text into a field of size bytes (terminator included), never ending inside a UTF-8
// character, so the list never shows half a character.
void CopyField(char* field, size_t size, const std::string& text) {
  size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Appends the note to the entry's text, as much of it as fits, and remembers how much that was.
void AppendNote(CommPortEntry& e, const char* note) {
  const size_t before = strlen(e.description);
  CopyField(e.description, sizeof e.description, std::string(e.description) + note);
  e.noteLength = static_cast<uint8_t>(strlen(e.description) - before);
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The description from the device's facts (the Windows device list's rules, word for word).
std::string Describe(const platform::TtyDevice& d) {
  if (d.friendlyName.empty()) return d.name + " Communications Port";
  // The friendly name ends with the port name in brackets: cut it, with the space before it.
  std::string friendly = d.friendlyName;
  size_t cut = friendly.find("(" + d.name);
  if (cut != std::string::npos) friendly.resize(cut > 0 ? cut - 1 : 0);
  std::string description = d.name + " " + friendly;
  if (Contains(friendly, kAdapterFamily)) {
    size_t pid = d.instanceId.find(kAdapterProduct);
    if (pid != std::string::npos) {
      std::string serial = d.instanceId.substr(pid + strlen(kAdapterProduct));
      if (Contains(serial, kAdapterSerial)) {
        size_t bracket = serial.find('[');
        description = d.name + " " + kAdapterName;
        if (bracket != std::string::npos) description += " " + serial.substr(bracket);
        // Windows also renames the device in its device list; Linux has nothing to rename.
      }
    }
  }
  return description;
}

// The note a probed port gets in the list; none for a free port.
const char* ProbeNote(platform::ProbeResult r) {
  switch (r) {
    case platform::ProbeResult::kFree: return "";
    case platform::ProbeResult::kNoPermission: return kNoPermissionNote;
    default: return kBusyNote;  // held, or gone since the device list named it
  }
}

bool Listed(const CommPortEntry* entries, int32_t count, const std::string& name) {
  for (int32_t i = 0; i < count; ++i)
    if (name == entries[i].portName) return true;
  return false;
}

}  // namespace

std::string CommPortTextWithoutNote(const CommPortEntry& entry) {
  const size_t length = strnlen(entry.description, sizeof entry.description);
  return std::string(entry.description, length - std::min<size_t>(entry.noteLength, length));
}

int EnumSetupApiPorts(CommPortEntry* entries, int32_t* count) {
  const int32_t capacity = *count;
  *count = 0;
  std::vector<platform::TtyDevice> devices;
  if (!platform::ListTtyDevices(platform::SysfsRoot(), kPortNameSize - 1, &devices)) return 0;
  // All devices are sorted before the list is cut, so which ones fit never depends on the order
  // the kernel lists them in.
  for (const platform::TtyDevice& d : devices) {
    if (*count >= capacity) break;
    CommPortEntry& e = entries[*count];
    CopyField(e.portName, sizeof e.portName, d.name);
    CopyField(e.description, sizeof e.description, Describe(d));
    e.comNumber = d.sortKey;
    ++*count;
  }
  return *count;
}

int CommPortEnum(HalvSerial*, CommPortEntry* entries, int32_t* count, uint8_t forceAll) {
  if (!entries || !count) return halv::kMissingArgument;
  if (*count <= 0) return halv::kOutOfRange;
  const int32_t capacity = *count;
  std::vector<CommPortEntry> work;
  try {
    work.assign(static_cast<size_t>(capacity), CommPortEntry{});
  } catch (const std::bad_alloc&) {
    return halv::kOutOfMemory;
  }
  memset(entries, 0, sizeof(CommPortEntry) * static_cast<size_t>(capacity));

  int result = 1;
  int32_t listed = capacity;
  if (!platform::DeviceListAvailable(platform::SysfsRoot())) {
    // No device list (no sysfs in this container): probe the usual names instead.
    listed = 0;
    forceAll = 1;
  } else {
    result = EnumSetupApiPorts(work.data(), &listed);
  }

  // The walk hands the entries over sorted by family and number.
  for (int32_t i = 0; i < listed; ++i) {
    CommPortEntry& e = entries[i];
    memcpy(e.portName, work[i].portName, sizeof e.portName);
    memcpy(e.description, work[i].description, sizeof e.description);
    e.comNumber = work[i].comNumber;
  }
  *count = listed;

  int err = 0;
  std::vector<std::string> paths;
  std::vector<platform::ProbeResult> probes;
  for (int32_t i = 0; i < listed; ++i) {
    paths.push_back(platform::PortPath(entries[i].portName));
    probes.push_back(platform::ProbeOpen(paths.back(), &err));
  }

  if (forceAll) {
    for (const char* family : kForcedFamilies) {
      for (int n = 0; n < kForcedPerFamily && *count < capacity; ++n) {
        const std::string name = family + std::to_string(n);
        if (Listed(entries, *count, name)) continue;
        const std::string path = platform::PortPath(name.c_str());
        platform::ProbeResult r = platform::ProbeOpen(path, &err);
        if (r == platform::ProbeResult::kAbsent) continue;
        // EACCES also comes from a folder we may not search: only a node that is there counts.
        if (r == platform::ProbeResult::kNoPermission && !platform::IsDeviceNode(path)) continue;
        CommPortEntry& e = entries[*count];
        CopyField(e.portName, sizeof e.portName, name);
        CopyField(e.description, sizeof e.description, name + " Communications Port");
        e.comNumber = platform::PortSortKey(name, kPortNameSize - 1);
        paths.push_back(path);
        probes.push_back(r);
        result = 1;
        ++*count;
      }
    }
  }

  // Holders that take no lock are found in one look at the processes, for all ports together.
  platform::ProbeHolders(paths, &probes);
  for (int32_t i = 0; i < *count; ++i) {
    AppendNote(entries[i], ProbeNote(probes[i]));
    entries[i].busy = probes[i] != platform::ProbeResult::kFree &&
                      probes[i] != platform::ProbeResult::kNoPermission;
  }

  for (int32_t i = 0; i < *count; ++i) {
    CommPortEntry& e = entries[i];
    e.notRadioModem = 1;
    e.notCableAdapter = 1;
    const std::string description = e.description;
    if (Contains(description, kAdapterName)) {
      e.notCableAdapter = 0;
    } else if (Contains(description, kModemNames[0]) || Contains(description, kModemNames[1])) {
      // The busy note goes with the old text; the busy flag stays.
      CopyField(e.description, sizeof e.description, std::string(e.portName) + " " + kModemName);
      e.noteLength = 0;
      e.notRadioModem = 0;
    }
  }
  return result;
}
