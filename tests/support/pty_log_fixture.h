// The common part of the tests that drive a simulated peer over a pseudo-terminal: the peer, and a
// log at the highest threshold in a per-test file whose text the tests read.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "comm/halvlog.h"
#include "sim/pty_peer.h"
#include "tests/support/test_files.h"

class PtyLogFixture : public ::testing::Test {
 protected:
  // area names the log file ("device", "sdi12", ...).
  void OpenLog(const std::string& area) {
    logPath = testsupport::TempPath(area, ".log");
    std::remove(logPath.c_str());
    log = new HalvLog(logPath.c_str(), kLogTraffic, true);
  }
  // After the objects that write to it are gone; the file stays where the test failed.
  void CloseLog() {
    delete log;
    log = nullptr;
    if (!HasFailure()) std::remove(logPath.c_str());
  }

  std::string LogText() const { return testsupport::ReadFile(logPath); }
  static size_t Count(const std::string& text, const std::string& what) {
    return testsupport::CountOf(text, what);
  }

  halvsim::PtyPeer peer;
  HalvLog* log = nullptr;
  std::string logPath;
};
