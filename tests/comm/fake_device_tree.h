// A fake sysfs tree, device folder and lock folder under a temporary folder, pointed to by the
// port list: USB serial adapters with their vendor, product and serial strings, platform UARTs,
// virtual terminals, and device nodes that are symlinks to real pseudo-terminals (free, held by
// a second opener through the serial link, held by another process with a plain open, or named
// by a lock file).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial.h"
#include "platform/device_list.h"
#include "platform/port_holders.h"

namespace faketree {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// In a forked child: closes every descriptor from 3 on but those kept, so that the child holds
// only what it is meant to (a forked child inherits the pty masters of its parent).
inline void CloseAllBut(const std::vector<int>& keep) {
  std::vector<int> open;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') open.push_back(atoi(e->d_name));
    }
    closedir(d);
  }
  for (int fd : open) {
    bool kept = fd < 3;
    for (int k : keep) kept = kept || fd == k;
    if (!kept) close(fd);
  }
}

// A process of ours that ends when its release pipe closes.
struct Child {
  pid_t pid = -1;
  int release = -1;
};

// Forks a child that runs body with the write end of a pipe, on which it gives its answer (it may
// go on after that, waiting to be released, say), and reads that answer: want bytes, or up to the
// pipe's end when want is 0. The child of a process with threads (the pseudo-terminal peers') may
// find an allocator lock taken for good at the fork (the sanitizer's allocator is not fork-safe):
// one that has not answered within a few seconds is ended, and the child forked again. The
// child's pid, or -1 when none answered.
inline pid_t ForkAnswering(const std::function<void(int fd)>& body, size_t want,
                           std::string* answer) {
  constexpr int kTries = 5;
  constexpr int kAnswerMs = 5000;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) {
      close(out[0]);
      close(out[1]);
      return -1;
    }
    if (pid == 0) {
      close(out[0]);
      body(out[1]);
      _exit(0);
    }
    close(out[1]);
    answer->clear();
    bool hung = false;
    char buf[512];
    while (want == 0 || answer->size() < want) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, kAnswerMs) == 0) {
        hung = true;
        break;
      }
      const size_t room = want == 0 ? sizeof buf : std::min(sizeof buf, want - answer->size());
      const ssize_t n = read(out[0], buf, room);
      if (n <= 0) break;
      answer->append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (!hung) return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

// Forks a child that runs hold (given its descriptors to keep), reports hold's character and then
// waits to be released. The child's report is returned in *ok.
inline Child StartChild(const std::function<char(std::vector<int>*)>& hold, char* ok) {
  int release[2];
  if (pipe(release) != 0) return {};
  std::string answer;
  const pid_t pid = ForkAnswering(
      [&](int fd) {
        close(release[1]);
        std::vector<int> keep{fd, release[0]};
        char c = hold(&keep);
        (void)!write(fd, &c, 1);
        (void)!read(release[0], &c, 1);
      },
      1, &answer);
  close(release[0]);
  *ok = answer.empty() ? 0 : answer[0];
  if (pid < 0) {
    close(release[1]);
    return {};
  }
  return {pid, release[1]};
}

inline void EndChild(const Child& c) {
  if (c.pid <= 0) return;
  close(c.release);
  waitpid(c.pid, nullptr, 0);
}

// The pid of a process that has ended.
inline pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

enum class LockForm { kAscii, kAsciiBare, kBinary };

// A UUCP lock file's contents as other programs write them: 10-character ASCII, bare ASCII, or a
// binary int.
inline std::string LockText(pid_t pid, LockForm form) {
  if (form == LockForm::kBinary) {
    const int32_t v = pid;
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }
  char text[16];
  snprintf(text, sizeof text, form == LockForm::kAscii ? "%10d\n" : "%d\n", static_cast<int>(pid));
  return text;
}

inline void WriteLockFile(const std::string& file, pid_t pid, LockForm form) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << LockText(pid, form);
}

// Runs fn in a forked child switched to the unprivileged user and returns what it returns.
inline std::string RunAsNobody(const std::function<std::string()>& fn) {
  std::string r;
  const pid_t pid = ForkAnswering(
      [&](int fd) {
        const std::string a =
            setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0
                ? "could not switch user"
                : fn();
        (void)!write(fd, a.data(), a.size());
      },
      0, &r);
  if (pid < 0) return "the child did not answer";
  waitpid(pid, nullptr, 0);
  return r;
}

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
    fs::create_directories(Lock());
    platform::SetDeviceFoldersForTest(Sys().c_str(), Dev().c_str());
    platform::SetLockDirForTest(Lock().c_str());
  }
  ~DeviceTree() {
    platform::SetDeviceFoldersForTest(nullptr, nullptr);
    platform::SetLockDirForTest(nullptr);
    for (auto& h : holders_) HSClose(h.get());
    for (const Child& c : children_) EndChild(c);  // the child's read returns and it ends
    for (int fd : fds_) close(fd);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  std::string Sys() const { return root_ + "/sys"; }
  std::string Dev() const { return root_ + "/dev"; }
  std::string Lock() const { return root_ + "/lock"; }
  // The pseudo-terminal behind a node, and its two ends as this process holds them.
  const std::string& Pty(const std::string& name) { return nodes_[name].path; }
  int Master(const std::string& name) { return nodes_[name].master; }
  int Slave(const std::string& name) { return nodes_[name].slave; }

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
    nodes_[name] = {master, slave, path};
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
    char ok = 0;
    children_.push_back(StartChild(
        [&](std::vector<int>*) {
          HalvSerial h;
          return HSOpen(&h, name.c_str(), 9600) == 1 ? '1' : '0';
        },
        &ok));
    ASSERT_EQ(ok, '1') << name;
  }

  // Another process has the node open without any lock, as a terminal program or a script
  // reading the port would: only this one descriptor.
  void HoldPlainInOtherProcess(const std::string& name) {
    const std::string node = Dev() + "/" + name;
    char ok = 0;
    children_.push_back(StartChild(
        [&](std::vector<int>* keep) {
          CloseAllBut(*keep);
          return open(node.c_str(), O_RDWR | O_NOCTTY) >= 0 ? '1' : '0';
        },
        &ok));
    ASSERT_EQ(ok, '1') << name;
  }

  // Another process is the device at the far end: it holds the master and a spare handle of the
  // slave, as the simulators and peer emulators do.
  void HoldAsPeerInOtherProcess(const std::string& name) {
    const Node n = nodes_[name];
    char ok = 0;
    children_.push_back(StartChild(
        [&](std::vector<int>* keep) {
          keep->push_back(n.master);
          keep->push_back(n.slave);
          CloseAllBut(*keep);
          return '1';
        },
        &ok));
    ASSERT_EQ(ok, '1') << name;
  }

  // A live process of another program that holds nothing; its pid goes into lock files.
  pid_t LiveOtherProcess() {
    char ok = 0;
    children_.push_back(StartChild(
        [](std::vector<int>* keep) {
          CloseAllBut(*keep);
          return '1';
        },
        &ok));
    return children_.back().pid;
  }

  void WriteLock(const std::string& name, pid_t pid, LockForm form) {
    WriteLockFile(Lock() + "/LCK.." + name, pid, form);
  }

  // Lets the unprivileged user into the tree (mkdtemp made it ours alone).
  void OpenToOthers() { chmod(root_.c_str(), 0755); }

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

  struct Node {
    int master = -1;
    int slave = -1;
    std::string path;
  };

  std::string root_;
  int usbCount_ = 0;
  std::vector<int> fds_;
  std::map<std::string, Node> nodes_;
  std::vector<std::unique_ptr<HalvSerial>> holders_;
  std::vector<Child> children_;
};

}  // namespace faketree
