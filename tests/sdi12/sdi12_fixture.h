// An SDI-12 sensor object on a device connection at one end of a pseudo-terminal, the simulated
// sensor behind its cable adapter at the other, and a log whose text the tests read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/codes.h"
#include "comm/halv_sdi12.h"
#include "comm/halvlog.h"
#include "comm/tav3n_protocol.h"
#include "sim/pty_peer.h"
#include "sim/sdi12_sim.h"

class Sdi12Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    logPath = ::testing::TempDir() + "sdi12_" + name + ".log";
    std::remove(logPath.c_str());
    log = new HalvLog(logPath.c_str(), kLogTraffic, true);
    conn = std::make_unique<TAV3N_Protocol>(log);
    sensor = std::make_unique<HalvSDI12>(log, conn.get());
    ASSERT_EQ(HSOpen(conn.get(), peer.SlavePath().c_str(), 9600), 1);
  }
  void TearDown() override {
    sensor.reset();
    conn.reset();
    peer.Stop();
    sim.reset();
    delete log;
  }

  // A fresh sensor (faults are read per command, so they may be given here); the port stays
  // open and the transcript starts empty.
  halvsim::SdiSensorSim& Start(halvsim::SdiSensorProfile profile = {},
                               std::vector<halvsim::SdiFault> faults = {}) {
    peer.Stop();
    sim = std::make_unique<halvsim::SdiSensorSim>(std::move(profile));
    for (auto& f : faults) sim->AddFault(std::move(f));
    peer.ClearTranscript();
    peer.Start(sim->MakeBehaviour());
    return *sim;
  }

  // Failure roads in a fraction of the real time: fewer attempts, a shorter wait per attempt.
  void Quick(uint32_t tries = 2, uint32_t timeoutMs = 200) {
    sensor->tries = tries;
    sensor->sensorTimeoutMs = timeoutMs;
  }

  // What the host wrote, one element per burst (bytes that crossed together).
  std::vector<std::string> HostBursts() const {
    std::vector<std::string> out;
    for (const auto& e : peer.Transcript())
      if (e.dir == 'H') out.push_back(e.bytes);
    return out;
  }
  // Milliseconds from each host burst to the next one.
  std::vector<uint32_t> HostGaps() const {
    std::vector<uint32_t> out, at;
    for (const auto& e : peer.Transcript())
      if (e.dir == 'H') at.push_back(e.ms);
    for (size_t i = 1; i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
    return out;
  }

  std::string LogText() const {
    std::ifstream f(logPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
      ++n;
    return n;
  }

  halvsim::PtyPeer peer;
  std::unique_ptr<halvsim::SdiSensorSim> sim;
  HalvLog* log = nullptr;
  std::string logPath;
  std::unique_ptr<TAV3N_Protocol> conn;
  std::unique_ptr<HalvSDI12> sensor;
};

// The pauses as the peer sees them: its time stamps are taken when it reads, a few ms off.
constexpr uint32_t kBreakPauseSeenMs = 165;     // 175 ms after a break before the command
constexpr uint32_t kRecoveryPauseSeenMs = 25;   // 30 ms after each recovery break
constexpr uint32_t kLoaderKeyPauseSeenMs = 90;  // 100 ms after each adapter key

// Test rows name faults briefly.
inline halvsim::SdiFault Fault(halvsim::SdiFault::Kind kind, std::string command, int n = 0,
                               int times = -1, std::string text = {}) {
  halvsim::SdiFault f;
  f.kind = kind;
  f.command = std::move(command);
  f.prefix = !f.command.empty();  // "" is the address query alone
  f.n = f.ms = n;
  f.times = times;
  f.text = std::move(text);
  return f;
}
