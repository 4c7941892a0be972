// Shared set-up of the loader tests: a simulated instrument with its loader on a pseudo-terminal,
// a loader host with its own log file, and helpers to read what crossed the line.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/halvlog.h"
#include "loader/bsl_host.h"
#include "sim/loader_sim.h"
#include "sim/pty_peer.h"
#include "tests/support/test_files.h"

namespace loadertest {

using testsupport::ReadFile;
using testsupport::TestName;
using testsupport::WriteFile;

inline std::string TempPath(const std::string& suffix) { return testsupport::TempPath("loader", suffix); }

// The framed commands the loader received, as "letter payload" strings ("X1000", "@01100", "W...").
inline std::vector<std::string> FrameList(const std::vector<halvsim::LoaderFrame>& frames, bool withData = false) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    std::string s(1, f.letter ? f.letter : '_');
    if (f.letter != 'W' || withData) s += f.payload;
    out.push_back(s);
  }
  return out;
}

// A host against a loader personality that the test configures before Start().
class LoaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    logPath = TempPath(".log");
    std::remove(logPath.c_str());
    log = std::make_unique<HalvLog>(logPath.c_str(), 40, true);
    host = std::make_unique<HalvBSLHost>(log.get());
    ASSERT_EQ(host->constructionStatus, 0);
  }
  void TearDown() override {
    if (host) BSLDisconnect(host.get());
    peer.Stop();
  }
  void Start(halvsim::LoaderSimConfig config = {}, std::vector<halvsim::LoaderFault> faults = {}) {
    sim = std::make_unique<halvsim::LoaderSim>(config);
    for (const auto& f : faults) sim->AddFault(f);
    peer.Start(sim->MakeBehaviour());
  }
  // Holds the port as a connected host would, without the connect sequence.
  void OpenConnected(int32_t baud, uint32_t retries = 3) {
    ASSERT_EQ(HSOpen(host.get(), peer.SlavePath().c_str(), baud), 1);
    host->connected = 1;
    host->retries = retries;
  }
  std::string LogText() const { return ReadFile(logPath); }
  const char* Port() const { return peer.SlavePath().c_str(); }

  halvsim::PtyPeer peer;
  std::unique_ptr<halvsim::LoaderSim> sim;
  std::unique_ptr<HalvLog> log;
  std::unique_ptr<HalvBSLHost> host;
  std::string logPath;
};

}  // namespace loadertest
