// The instrument protocol object on one end of a pseudo-terminal, a simulated instrument of a
// chosen type on the other, and a log at the highest threshold whose text the tests read.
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
#include "instrument/halv_protocol.h"
#include "sim/line_faults.h"
#include "sim/pty_peer.h"
#include "sim/typed_instrument_sim.h"

class InstrumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    logPath = ::testing::TempDir() + "instrument_" + name + ".log";
    std::remove(logPath.c_str());
    log = new HalvLog(logPath.c_str(), kLogTraffic, true);
    proto = std::make_unique<Halv_protocol>(log);
  }
  void TearDown() override {
    proto.reset();  // disconnects and closes first
    peer.Stop();
    sim.reset();
    delete log;
  }

  halvsim::TypedInstrumentSim& StartType(int type) {
    return Start(halvsim::DefaultInstrumentProfile(type));
  }
  halvsim::TypedInstrumentSim& Start(const halvsim::InstrumentProfile& profile) {
    peer.Stop();
    sim = std::make_unique<halvsim::TypedInstrumentSim>(profile);
    peer.Start(sim->MakeBehaviour());
    return *sim;
  }

  // One try over the cable keeps a silent instrument from costing seconds per command.
  int Connect(int tries = 1) {
    info = {};
    return HPConnect(proto.get(), peer.SlavePath().c_str(), kHPBaudIndex9600, tries, &info);
  }
  // Connected, and logged in where the type needs it.
  void Ready() {
    ASSERT_EQ(Connect(), 1);
    if (info.needsLogin) {
      ASSERT_EQ(HPLogin(proto.get()), 1);
    }
  }

  // A fault on the lines that begin with command.
  static halvsim::LineFault Fault(halvsim::LineFault::Kind kind, std::string command = "",
                                  int times = -1, std::string text = "") {
    halvsim::LineFault f = halvsim::AnyLineFault(kind, times, std::move(text));
    f.command = std::move(command);
    return f;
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
  std::unique_ptr<halvsim::TypedInstrumentSim> sim;
  HalvLog* log = nullptr;
  std::string logPath;
  std::unique_ptr<Halv_protocol> proto;
  InstrumentInfo info{};
};
