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

// One attempt's wait in the tests of failure roads (the sensor's own answers take ~15 ms).
constexpr uint32_t kQuickTimeoutMs = 400;

class Sdi12Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    // The process id keeps runs of other checkouts on this machine out of the file.
    logPath = ::testing::TempDir() + "sdi12_" + std::to_string(getpid()) + "_" + name + ".log";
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
    if (!HasFailure()) std::remove(logPath.c_str());  // kept to read when a test failed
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
  // The wait still leaves a loaded machine time for the answers that do come.
  void Quick(uint32_t tries = 2, uint32_t timeoutMs = kQuickTimeoutMs) {
    sensor->tries = tries;
    sensor->sensorTimeoutMs = timeoutMs;
  }

  // What the host wrote, as the adapter takes it: each break, each adapter key and each command
  // ("?I!") is one token, with the time the peer read it. Tokens that crossed together (a peer
  // slowed down by a loaded machine reads several at once) are still told apart.
  struct Token {
    std::string text;
    uint32_t ms;
  };
  std::vector<Token> HostTokens() const {
    std::vector<Token> out;
    std::string command;
    for (const auto& e : peer.Transcript()) {
      if (e.dir != 'H') continue;
      for (char c : e.bytes) {
        const bool key = c == ']' || (c == 'P' && !out.empty() && out.back().text == "]");
        if (command.empty() && (c == '|' || key)) {
          out.push_back({std::string(1, c), e.ms});
          continue;
        }
        command.push_back(c);
        if (c == '!') {
          out.push_back({command, e.ms});
          command.clear();
        }
      }
    }
    if (!command.empty()) out.push_back({command, 0});
    return out;
  }
  std::vector<std::string> HostBursts() const {
    std::vector<std::string> out;
    for (const auto& t : HostTokens()) out.push_back(t.text);
    return out;
  }
  // Milliseconds from each token to the next one.
  std::vector<uint32_t> HostGaps() const {
    std::vector<uint32_t> out;
    auto tokens = HostTokens();
    for (size_t i = 1; i < tokens.size(); ++i) out.push_back(tokens[i].ms - tokens[i - 1].ms);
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

// The pauses as the peer sees them: its time stamps are taken when it reads, which a loaded
// machine can delay by some ms.
constexpr uint32_t kBreakPauseSeenMs = 150;     // 175 ms after a break before the command
constexpr uint32_t kRecoveryBreaksSeenMs = 60;  // 3 x 30 ms from the first recovery break to "?!"
constexpr uint32_t kLoaderKeyPauseSeenMs = 75;  // 100 ms after each adapter key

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
