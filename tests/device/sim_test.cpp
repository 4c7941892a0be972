// The simulated devices as halvsim presents them, and the hook that lets another simulation take
// the instrument's line (the loader, once the firmware starts it).
#include <string>

#include "build_settings.h"
#include "sim/personalities.h"
#include "tests/device/device_fixture.h"

namespace {

// Each of these option lists makes make return an empty behaviour: an unknown key, a reject value
// of maybe, and the loader option given to the logger personality.
TEST_F(DeviceFixture, PersonalitiesWithOptions) {
  const halvsim::Personality* instrument = halvsim::FindPersonality("instrument");
  const halvsim::Personality* logger = halvsim::FindPersonality("logger");
  ASSERT_TRUE(instrument && logger);
  EXPECT_FALSE(instrument->make({"bogus=1"}, peer));
  EXPECT_FALSE(instrument->make({"reject=maybe"}, peer));
  EXPECT_FALSE(logger->make({"loader=sleeping"}, peer));

  // With reject set, the instrument refuses its first answer to get -ver with the given reject
  // text, so the host has to send that command twice before the connect succeeds with the
  // configured version line.
  halvsim::Behaviour b = instrument->make({"ver=QP 1.27", "only=get -ver", "reject=ERROR:1"}, peer);
  ASSERT_TRUE(b);
  peer.Start(b);
  ConnectParams p = CableRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_STREQ(conn->deviceInfo.versionLine, "QP 1.27");
  EXPECT_EQ(Count(peer.HostBytes(), "get -ver\r"), 2u);  // the first was rejected
  ASSERT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);

  // The logger personality takes its name and shown version from options; after ParseShowCommand a
  // shown version of 1.70 reads back as firmwareNumber 170.
  b = logger->make({"firmware=old", "name=ABC", "showver=1.70"}, peer);
  ASSERT_TRUE(b);
  // The peer is stopped before it starts again, so the logger behaviour replaces the instrument's
  // on the same line.
  peer.Stop();
  peer.Start(b);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(conn->deviceInfo.classCode, 2);
  EXPECT_EQ(ParseShowCommand(conn.get(), nullptr), 1);
  EXPECT_STREQ(conn->deviceInfo.name, "ABC");
  EXPECT_EQ(conn->deviceInfo.firmwareNumber, 170);
  peer.Stop();
}

// The hook sees the lines the simulated instrument does not handle itself. Returning false leaves
// a line unanswered, which is what makes help fail below, and returning true means the hook has
// taken the line.
TEST_F(DeviceFixture, UnhandledLinesGoToTheHook) {
  auto s = std::make_unique<halvsim::InstrumentSim>();
  const std::string boot = std::string("boot ") + HALVBSL_BOOT_GUARD;
  // A stand-in for the loader: it takes the line, waits for its connect byte, then the firmware
  // runs again.
  s->SetUnhandledHook([boot](halvsim::PeerLink& link, const std::string& line) {
    if (line != boot) return false;
    link.Send("$");
    char c = 0;
    // Reads bytes with a 2000 timeout until a P arrives or a read fails. Either way the hook then
    // sends # and hands the line back.
    while (link.Read(c, 2000) && c != 'P') {
    }
    link.Send("#");
    return true;
  });
  Start(std::move(s));
  OpenCable(1);
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  // help is not the boot line, so the hook declines it and the command ends with -34.
  EXPECT_EQ(DeviceCommand(conn.get(), "help\r", '>', 400, reply, &length, &elapsed), -34);
  length = sizeof reply;
  // The hook answers the boot line with $, which is the end character this command waits for.
  EXPECT_EQ(DeviceCommand(conn.get(), (boot + "\r").c_str(), '$', 400, reply, &length, &elapsed), 1);
  uint32_t written = 0;
  // Purging first means the wait for # below can only be met by the hook's answer to the P.
  HSPurge(conn.get(), kPurgeDriver);
  ASSERT_EQ(HSWrite(conn.get(), "P", 1, &written), 1);
  EXPECT_EQ(HSWait(conn.get(), 1000, '#'), '#');
  length = sizeof reply;
  // Once the hook returns, the firmware answers again, and the reply keeps its leading carriage
  // return and trailing prompt.
  EXPECT_GT(DeviceCommand(conn.get(), "get -ver\r", '>', 400, reply, &length, &elapsed), 0);
  EXPECT_STREQ(reply, "\rQP 1.26\r>");
}

// A clock value the device cannot hold is refused, not wrapped.
TEST_F(DeviceFixture, SimulatedClockRefusesValuesItCannotHold) {
  auto& instrument = StartInstrument();
  OpenCable(1);
  // Second counts past 32 unsigned bits or below zero, and years that are negative or have five
  // digits, must each end with -34.
  for (const char* command : {"set -sec 9223372036854775807\r", "set -sec 4294967296\r", "set -sec -5\r",
                              "set -d -2147483648-1-1\r", "set -d 10000-1-1\r"}) {
    char reply[32];
    uint32_t length = sizeof reply, elapsed = 0;
    EXPECT_EQ(DeviceCommand(conn.get(), command, '>', 400, reply, &length, &elapsed), -34) << command;
  }
  EXPECT_FALSE(instrument.ClockWasSet());
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  // 4294967295 is the largest unsigned 32-bit count, and it is stored exactly as sent.
  EXPECT_GT(DeviceCommand(conn.get(), "set -sec 4294967295\r", '>', 400, reply, &length, &elapsed), 0);
  EXPECT_EQ(instrument.ClockSeconds(), 4294967295LL);
}

}  // namespace
