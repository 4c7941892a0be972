// An SDI-12 sensor object on a device connection at one end of a pseudo-terminal, the simulated
// sensor behind its cable adapter at the other, and a log whose text the tests read.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/codes.h"
#include "comm/halv_sdi12.h"
#include "comm/tav3n_protocol.h"
#include "sim/sdi12_sim.h"
#include "tests/support/pty_log_fixture.h"

// One attempt's wait in the tests of failure roads (the sensor's own answers take ~15 ms).
constexpr uint32_t kQuickTimeoutMs = 400;

class Sdi12Fixture : public PtyLogFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    OpenLog("sdi12");
    conn = std::make_unique<TAV3N_Protocol>(log);
    sensor = std::make_unique<HalvSDI12>(log, conn.get());
    ASSERT_EQ(HSOpen(conn.get(), peer.SlavePath().c_str(), 9600), 1);
  }
  void TearDown() override {
    sensor.reset();
    conn.reset();
    peer.Stop();
    sim.reset();
    CloseLog();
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

  // What the host wrote, cut by content into its units: each break "|", each adapter key ("]"
  // and the "P" after it), each command through its "!". How the bytes fell into reads on the
  // peer's side (a late reader sees two breaks as one read) does not matter.
  std::vector<std::string> HostUnits() const {
    std::string all;
    for (const auto& e : peer.Transcript())
      if (e.dir == 'H') all += e.bytes;
    std::vector<std::string> out;
    std::string command;
    for (char c : all) {
      const bool key = c == '|' || c == ']' ||
                       (c == 'P' && command.empty() && !out.empty() && out.back() == "]");
      if (key) {
        if (!command.empty()) out.push_back(std::exchange(command, {}));
        out.emplace_back(1, c);
        continue;
      }
      command += c;
      if (c == '!') out.push_back(std::exchange(command, {}));
    }
    if (!command.empty()) out.push_back(command);
    return out;
  }

  std::unique_ptr<halvsim::SdiSensorSim> sim;
  std::unique_ptr<TAV3N_Protocol> conn;
  std::unique_ptr<HalvSDI12> sensor;
};

// The pauses the host takes, judged from its own side: a call lasts at least the sum of its pauses
// (the peer's read times are no measure, a busy machine may wake the reader late).
constexpr uint32_t kBreakPauseMs = 175;     // after a break before the command
constexpr uint32_t kRecoveryPauseMs = 30;   // after each recovery break
constexpr uint32_t kLoaderKeyPauseMs = 100;  // after each adapter key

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
