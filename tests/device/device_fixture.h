// A device connection on one end of a pseudo-terminal, a simulated device on the other, and a
// log at the highest threshold whose text the tests read.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "sim/instrument_sim.h"
#include "sim/logger_sim.h"
#include "sim/pty_peer.h"

class DeviceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    logPath = ::testing::TempDir() + "device_" + name + ".log";
    std::remove(logPath.c_str());
    log = new HalvLog(logPath.c_str(), 40, true);
    conn = std::make_unique<TAV3N_Protocol>(log);
  }
  void TearDown() override {
    conn.reset();  // disconnects and closes first
    peer.Stop();
    sim.reset();
    delete log;
  }

  halvsim::InstrumentSim& StartInstrument(const std::string& versionLine = "QP 1.26") {
    auto s = std::make_unique<halvsim::InstrumentSim>(versionLine);
    auto& ref = *s;
    Start(std::move(s));
    return ref;
  }
  halvsim::LoggerSim& StartLogger(const halvsim::LoggerProfile& profile = {}) {
    auto s = std::make_unique<halvsim::LoggerSim>(profile);
    auto& ref = *s;
    Start(std::move(s));
    return ref;
  }
  // Faults and settings may be added before the device starts: they are read per line.
  void Start(std::unique_ptr<halvsim::SimCommandLine> s) {
    peer.Stop();
    sim = std::move(s);
    peer.Start(sim->MakeBehaviour());
  }

  // The port opened on the record directly, as a connection over the cable.
  void OpenCable(uint32_t tries = 3) {
    LinkOptions o{};
    o.cableTries = tries;
    ASSERT_EQ(SetLinkOptions(conn.get(), &o, kSet), 1);
    ASSERT_EQ(HSOpen(conn.get(), peer.SlavePath().c_str(), 9600), 1);
  }
  ConnectParams CableRequest(int8_t baudIndex = 2) {
    ConnectParams p{};
    EXPECT_EQ(SetPortName(&p, peer.SlavePath().c_str()), 1);
    p.connectionType = kConnectionCable;
    p.baudIndex = baudIndex;
    return p;
  }
  void SetTries(uint32_t tries, uint8_t keepPortOpen = 0) {
    LinkOptions o{};
    o.cableTries = tries;
    o.keepPortOpen = keepPortOpen;
    ASSERT_EQ(SetLinkOptions(conn.get(), &o, kSet), 1);
  }
  // For lines the host sends without waiting for their answer.
  bool WaitForLines(const std::string& prefix, size_t n, int timeoutMs = 2000) const {
    for (int waited = 0; sim->CountLines(prefix) < n && waited < timeoutMs; waited += 10) usleep(10000);
    return sim->CountLines(prefix) == n;
  }
  bool PortOpen() const { return conn->handle != 0 && conn->handle != kInvalidHandle; }

  std::string LogText() const {
    std::ifstream f(logPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
  }

  halvsim::PtyPeer peer;
  std::unique_ptr<halvsim::SimCommandLine> sim;
  HalvLog* log = nullptr;
  std::string logPath;
  std::unique_ptr<TAV3N_Protocol> conn;
};
