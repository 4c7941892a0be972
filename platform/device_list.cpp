/*
 * Lists the serial devices under sysfs class/tty and probes their device nodes. ListTtyDevices
 * keeps entries that have a device and a name PortSortKey accepts, climbs from each to its USB
 * parent for a friendly name and instance identifier, then sorts by key. ProbeOpen tries an open
 * and flock on one node; ProbeHolders then asks FindHolders about the ports still found free, in
 * one pass. A test override of the sysfs root is checked on every SysfsRoot call, ahead of the
 * environment default that is read once.
 */
#include "platform/device_list.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/env_folder.h"
#include "platform/port_holders.h"
#include "platform/serial_port.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Empty means no override; SetDeviceFoldersForTest fills it, so a test can redirect the root even
// after the default was read.
std::string& SysfsOverride() {
  static std::string s;
  return s;
}

// Family ranks: USB adapters first, the usual place of an instrument and so the default choice.
struct Family {
  const char* prefix;
  int32_t rank;
};
constexpr Family kFamilies[] = {{"ttyUSB", 0}, {"ttyACM", 1}, {"ttyS", 2}};
constexpr int32_t kOtherRank = 3;
// Keys are rank times this step plus the port number; a number of at most six digits stays below
// the step, so families never interleave: ttyACM3 gives 1 * 1000000 + 3 = 1000003.
constexpr int32_t kRankStep = 1000000;
// The loop below runs i from 0 to kMaxParents, so up to five folders are checked.
constexpr int kMaxParents = 4;  // port, interface, USB device (and one spare)

// The first line of a sysfs attribute, without its line feed; empty when it cannot be read.
std::string ReadAttribute(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Device strings are the device's own choice: no control characters reach the list.
std::string Printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The USB device above a tty's device folder: the first parent holding idVendor and idProduct.
bool FindUsbDevice(const fs::path& sysRoot, const fs::path& deviceLink, fs::path* usb) {
  std::error_code ec;
  // Canonical resolves the device link to its real folder, so parent_path walks the real device
  // tree.
  fs::path p = fs::canonical(deviceLink, ec);
  if (ec) return false;
  fs::path root = fs::canonical(sysRoot, ec);
  if (ec) return false;
  for (int i = 0; i <= kMaxParents; ++i) {
    if (fs::exists(p / "idVendor", ec) && fs::exists(p / "idProduct", ec)) {
      *usb = p;
      return true;
    }
    if (p == root || !p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
    // Never climb out of the sysfs tree.
    auto rel = p.lexically_relative(root);
    // An empty or ".."-led relative path means p is no longer below the sysfs root.
    if (rel.empty() || *rel.begin() == "..") break;
  }
  return false;
}

}  // namespace

const std::string& SysfsRoot() {
  if (!SysfsOverride().empty()) return SysfsOverride();
  static const std::string root = EnvFolder("HALVBSL_SYSFS_ROOT", "/sys");
  return root;
}

// "ttyUSB12": the letters end at 6, two digits give 12, rank 0, key 12. "ttyUSB" (no number), "12"
// (no letters) and "tty1a" (a letter after the digits) all give -1.
int32_t PortSortKey(const std::string& name, size_t maxLength) {
  if (name.empty() || name.size() > maxLength) return -1;
  size_t i = 0;
  while (i < name.size() &&
         ((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z')))
    ++i;
  if (i == 0 || i == name.size()) return -1;
  const size_t digits = name.size() - i;
  if (digits > 6) return -1;
  int32_t number = 0;
  for (size_t k = i; k < name.size(); ++k) {
    if (name[k] < '0' || name[k] > '9') return -1;
    number = number * 10 + (name[k] - '0');
  }
  const std::string prefix = name.substr(0, i);
  int32_t rank = kOtherRank;
  for (const Family& f : kFamilies)
    if (prefix == f.prefix) rank = f.rank;
  return rank * kRankStep + number;
}

bool ListTtyDevices(const std::string& sysRoot, size_t maxNameLength, std::vector<TtyDevice>* out) {
  out->clear();
  const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(classDir, ec);
  if (ec) return false;
  // An error while iterating stops the walk but still returns true with the devices gathered so
  // far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const fs::path entry = it->path();
    std::error_code e2;
    if (!fs::exists(entry / "device", e2)) continue;  // virtual terminals, ptmx, console
    if (fs::exists(entry / "type", e2) && ReadAttribute(entry / "type") == "0") continue;
    const int32_t key = PortSortKey(name, maxNameLength);
    if (key < 0) continue;
    TtyDevice d;
    d.name = name;
    d.sortKey = key;
    fs::path usb;
    // A device not on USB keeps an empty friendly name and instance identifier.
    if (FindUsbDevice(sysRoot, entry / "device", &usb)) {
      std::string product = ReadAttribute(usb / "product");
      if (product.empty()) product = ReadAttribute(usb / "manufacturer");
      if (!product.empty()) d.friendlyName = Printable(product) + " (" + name + ")";
      // Built even when an attribute is empty; the hex identifiers are upper-cased.
      d.instanceId = "USB\\VID_" + Upper(ReadAttribute(usb / "idVendor")) + "&PID_" +
                     Upper(ReadAttribute(usb / "idProduct")) + "\\" +
                     Upper(Printable(ReadAttribute(usb / "serial")));
    }
    out->push_back(std::move(d));
  }
  std::sort(out->begin(), out->end(), [](const TtyDevice& a, const TtyDevice& b) {
    // Equal keys arise from unranked prefixes ("ttyAB1" and "ttyXY1" both give 3000001); the name
    // then decides.
    return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.name < b.name;
  });
  return true;
}

bool DeviceListAvailable(const std::string& sysRoot) {
  std::error_code ec;
  fs::directory_iterator it(fs::path(sysRoot) / "class" / "tty", ec);
  return !ec;
}

ProbeResult ProbeOpen(const std::string& path, int* err) {
  *err = 0;
  // O_NONBLOCK keeps the open from waiting on the line; O_NOCTTY keeps the port from becoming this
  // process's controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    switch (*err) {
      case EBUSY: return ProbeResult::kBusy;
      case EACCES:
      case EPERM: return ProbeResult::kNoPermission;
      default: return ProbeResult::kAbsent;
    }
  }
  ProbeResult r = ProbeResult::kFree;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *err = errno;
    r = ProbeResult::kBusy;
  } else {
    // The lock was only a test and is dropped at once.
    flock(fd, LOCK_UN);
  }
  close(fd);
  return r;
}

void ProbeHolders(const std::vector<std::string>& paths, std::vector<ProbeResult>* results) {
  std::vector<HeldQuery> queries;
  std::vector<size_t> index;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Only ports ProbeOpen left free are asked about; a path that cannot be stat'ed keeps its
    // result.
    if ((*results)[i] != ProbeResult::kFree) continue;
    HeldQuery q{paths[i], {}};
    if (stat(paths[i].c_str(), &q.node) != 0) continue;
    queries.push_back(std::move(q));
    index.push_back(i);
  }
  if (queries.empty()) return;
  std::vector<PortHolder> holders;
  FindHolders(queries, &holders);
  // FindHolders fills one holder per query in query order; index maps each back to its slot in
  // results.
  for (size_t k = 0; k < queries.size(); ++k)
    if (holders[k].held) (*results)[index[k]] = ProbeResult::kBusy;
}

bool IsDeviceNode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

void SetDeviceFoldersForTest(const char* sysRoot, const char* devDir) {
  // Null becomes empty, which restores the default root.
  SysfsOverride() = sysRoot ? sysRoot : "";
  SetDevDirForTest(devDir);
}

}  // namespace platform
