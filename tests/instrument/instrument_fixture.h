// The instrument protocol object on one end of a pseudo-terminal, a simulated instrument of a
// chosen type on the other, and a log at the highest threshold whose text the tests read.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/tav3n_protocol.h"
#include "instrument/halv_protocol.h"
#include "sim/line_faults.h"
#include "sim/typed_instrument_sim.h"
#include "tests/support/pty_log_fixture.h"

class InstrumentFixture : public PtyLogFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    OpenLog("instrument");
    proto = std::make_unique<Halv_protocol>(log);
  }
  void TearDown() override {
    proto.reset();  // disconnects and closes first
    peer.Stop();
    sim.reset();
    CloseLog();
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

  std::unique_ptr<halvsim::TypedInstrumentSim> sim;
  std::unique_ptr<Halv_protocol> proto;
  InstrumentInfo info{};
};
