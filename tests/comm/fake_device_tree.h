// A fake sysfs tree and device folder under a temporary folder, pointed to by the port list:
// USB serial adapters with their vendor, product and serial strings, platform UARTs, virtual
// terminals, and device nodes that are symlinks to real pseudo-terminals (free, or held by a
// second opener through the serial link).
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial.h"
#include "platform/device_list.h"

namespace faketree {

namespace fs = std::filesystem;

struct UsbFacts {
  std::string vendor = "0403";
  std::string product = "6001";
  std::string serial;
  std::string productName;   // the USB product string; empty: none
  std::string manufacturer;  // empty: none
  bool acm = false;          // ttyACM: the tty hangs below the interface directly
};

class DeviceTree {
 public:
  DeviceTree() {
    char tmpl[] = "/tmp/halv_tree_XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(Sys() + "/class/tty");
    fs::create_directories(Dev());
    platform::SetDeviceFoldersForTest(Sys().c_str(), Dev().c_str());
  }
  ~DeviceTree() {
    platform::SetDeviceFoldersForTest(nullptr, nullptr);
    for (auto& h : holders_) HSClose(h.get());
    for (const Child& c : children_) {
      close(c.release);  // the child's read returns and it ends
      waitpid(c.pid, nullptr, 0);
    }
    for (int fd : fds_) close(fd);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  std::string Sys() const { return root_ + "/sys"; }
  std::string Dev() const { return root_ + "/dev"; }

  // No tty class at all (a container without sysfs).
  void RemoveTtyClass() { fs::remove_all(Sys() + "/class/tty"); }

  // A USB serial adapter presenting name; the node in the device folder is a free pty.
  void AddUsb(const std::string& name, const UsbFacts& f, bool node = true) {
    const std::string usb = Sys() + "/devices/pci0000:00/usb1/1-" + std::to_string(++usbCount_);
    Write(usb + "/idVendor", f.vendor);
    Write(usb + "/idProduct", f.product);
    if (!f.serial.empty()) Write(usb + "/serial", f.serial);
    if (!f.productName.empty()) Write(usb + "/product", f.productName);
    if (!f.manufacturer.empty()) Write(usb + "/manufacturer", f.manufacturer);
    std::string port = usb + "/1-" + std::to_string(usbCount_) + ":1.0";
    if (!f.acm) port += "/" + name;
    fs::create_directories(port);
    ClassEntry(name, port);
    if (node) AddNode(name);
  }

  // A serial-core UART (type 0: a legacy port without hardware).
  void AddUart(const std::string& name, int type, bool node = true) {
    const std::string port = Sys() + "/devices/platform/serial8250/tty/" + name;
    fs::create_directories(port);
    ClassEntry(name, port);
    Write(Sys() + "/class/tty/" + name + "/type", std::to_string(type));
    if (node) AddNode(name);
  }

  // A terminal without a device (tty0, console, ptmx).
  void AddVirtual(const std::string& name) { fs::create_directories(Sys() + "/class/tty/" + name); }

  // A device node: a symlink to a fresh pseudo-terminal.
  std::string AddNode(const std::string& name) {
    int master = -1, slave = -1;
    char path[128] = {};
    EXPECT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    fds_.push_back(master);
    fds_.push_back(slave);
    fs::create_symlink(path, Dev() + "/" + name);
    return path;
  }

  // A node that leads nowhere.
  void AddDanglingNode(const std::string& name) {
    fs::create_symlink(root_ + "/nothing-here", Dev() + "/" + name);
  }

  // Opens the port through the serial link and keeps it, as another program would.
  void Hold(const std::string& name) {
    auto h = std::make_unique<HalvSerial>();
    ASSERT_EQ(HSOpen(h.get(), name.c_str(), 9600), 1) << name;
    holders_.push_back(std::move(h));
  }

  // The same from another process, which keeps the port until the tree goes.
  void HoldInOtherProcess(const std::string& name) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      HalvSerial h;
      char ok = HSOpen(&h, name.c_str(), 9600) == 1 ? '1' : '0';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    children_.push_back({pid, release[1]});
    char ok = 0;
    (void)!read(ready[0], &ok, 1);
    close(ready[0]);
    ASSERT_EQ(ok, '1') << name;
  }

 private:
  static void Write(const std::string& file, const std::string& value) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << value << "\n";
  }
  void ClassEntry(const std::string& name, const std::string& port) {
    const std::string entry = Sys() + "/class/tty/" + name;
    fs::create_directories(entry);
    fs::create_symlink(fs::relative(port, entry), entry + "/device");
  }

  std::string root_;
  int usbCount_ = 0;
  std::vector<int> fds_;
  std::vector<std::unique_ptr<HalvSerial>> holders_;
  struct Child {
    pid_t pid;
    int release;
  };
  std::vector<Child> children_;
};

}  // namespace faketree
