// Connecting, login with the speed change, the login command and disconnecting, over a pty.
#include <cstring>
#include <string>

#include "sim/line_faults.h"
#include "tests/device/device_fixture.h"

using halvsim::LineFault;
using halvsim::SilentFault;
using halvsim::LoggerProfile;

namespace {


// The instrument is started only so the port exists. Every case must be refused before anything is
// opened, so the log never mentions HSOpen and the device hears no line. Type 0 and the
// out-of-range baud indexes give -11, types 20 to 120 give -13, and type 7 gives -10. Indexes 1
// and 9 fall outside the accepted range, while index 0 is accepted (see
// BaudIndexZeroIsWrittenBackAsTwo).
TEST_F(DeviceFixture, RequestsRefusedBeforeAnythingIsOpened) {
  StartInstrument();
  // Each row holds a label, the connection type, the baud index and the result ConnectDevice must
  // return.
  const struct {
    const char* what;
    uint8_t type;
    int8_t baudIndex;
    int result;
  } cases[] = {
      {"type 0", 0, 2, -11},          {"type 20", 20, 2, -13},        {"type 40", 40, 2, -13},
      {"type 100", 100, 2, -13},      {"type 110", 110, 2, -13},      {"type 120", 120, 2, -13},
      {"type 7", 7, 2, -10},          {"baud index 1", 10, 1, -11},
      {"baud index 9", 10, 9, -11},   {"baud index -1", 10, -1, -11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectParams p = CableRequest(c.baudIndex);
    p.connectionType = c.type;
    // The name is filled before each call, which shows that even a refused request empties it.
    SetDeviceText(conn->deviceInfo.name, "OLD");
    EXPECT_EQ(ConnectDevice(conn.get(), &p), c.result);
    EXPECT_STREQ(conn->deviceInfo.name, "");
    EXPECT_FALSE(PortOpen());
    EXPECT_EQ(conn->params.connectionType, kConnectionNone);
  }
  ConnectParams unterminated = CableRequest();
  // A port name that fills its whole field with no terminator is expected to be refused with the
  // same code as a bad baud index.
  memset(unterminated.portName, 'x', sizeof unterminated.portName);
  EXPECT_EQ(ConnectDevice(conn.get(), &unterminated), -11);
  // A null request gets its own result, -10, the same as type 7.
  EXPECT_EQ(ConnectDevice(conn.get(), nullptr), -10);
  EXPECT_EQ(LogText().find("HSOpen"), std::string::npos);
  EXPECT_TRUE(sim->Lines().empty());
}

// 63 characters fit and are stored whole. A 64-character name is refused, and the earlier name
// stays in place rather than being overwritten with a cut copy.
TEST(PortName, ANameThatDoesNotFitIsRefusedNotCut) {
  ConnectParams p{};
  const std::string fits(63, 'a'), tooLong(64, 'b');
  EXPECT_EQ(SetPortName(&p, fits.c_str()), 1);
  EXPECT_EQ(std::string(p.portName), fits);
  EXPECT_EQ(SetPortName(&p, tooLong.c_str()), -11);
  EXPECT_EQ(std::string(p.portName), fits);
  EXPECT_EQ(SetPortName(&p, nullptr), -10);
  // A later valid name replaces the 63-character one entirely.
  EXPECT_EQ(SetPortName(&p, "/dev/ttyUSB10"), 1);
  EXPECT_STREQ(p.portName, "/dev/ttyUSB10");
}

// A path with no device behind it fails when the port is opened, with -2, and leaves no connection
// type recorded.
TEST_F(DeviceFixture, MissingPort) {
  ConnectParams p{};
  ASSERT_EQ(SetPortName(&p, "/dev/halv-no-such-port"), 1);
  p.connectionType = kConnectionCable;
  EXPECT_EQ(ConnectDevice(conn.get(), &p), -2);
  EXPECT_EQ(conn->params.connectionType, kConnectionNone);
}

// Baud index 6 makes login send "set -baud 4" exactly once. Both the logger and the host then run
// at 115200. The caller's index stays 6 because the change took effect.
TEST_F(DeviceFixture, LoginWithASpeedChangeTheHostFollows) {
  auto& logger = StartLogger();
  ConnectParams p = CableRequest(6);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(p.baudIndex, 6);
  EXPECT_EQ(conn->params.connectionType, kConnectionCable);
  EXPECT_EQ(logger.CountLines("set -baud 4"), 1u);
  EXPECT_EQ(logger.Baud(), 115200);
  EXPECT_EQ(conn->hostBaud, 115200);
  EXPECT_NE(LogText().find("DeviceLogin communicating with a device running RK70 2.05 at 115200 baud"),
            std::string::npos);

  // The device takes the next command at the new speed.
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  // The reply holds the whole answer, including its leading carriage return and the prompt. The
  // logger's last received line arrived at 115200, which shows the host switched too.
  EXPECT_GT(DeviceCommand(conn.get(), "get -ver\r", '>', 400, reply, &length, &elapsed), 0);
  EXPECT_STREQ(reply, "\rRK70 2.05\r>");
  EXPECT_EQ(logger.Received().back().hostBaud, 115200);

  // Disconnecting takes the device back to 9600 before the port closes.
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);
  EXPECT_EQ(logger.CountLines("set -baud 0"), 1u);
  EXPECT_EQ(logger.Baud(), 9600);
  EXPECT_FALSE(PortOpen());
  EXPECT_EQ(conn->params.connectionType, kConnectionNone);
  // A zero firmware number after disconnecting shows that the device details were cleared.
  EXPECT_EQ(conn->deviceInfo.firmwareNumber, 0);
  EXPECT_NE(LogText().find("DisconnectDevice successful"), std::string::npos);
}

// With one try, the refused "set -baud 4" is sent once and login still succeeds at 9600. The
// caller's index is rewritten from 6 to 2 to match the speed both ends kept, and the log quotes
// the error.
TEST_F(DeviceFixture, SpeedChangeRefusedLogsInAt9600) {
  auto& instrument = StartInstrument();
  instrument.SetRefuseSpeedChange(true);
  SetTries(1);
  ConnectParams p = CableRequest(6);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(p.baudIndex, 2);
  EXPECT_EQ(instrument.CountLines("set -baud 4"), 1u);
  EXPECT_EQ(instrument.Baud(), 9600);
  EXPECT_EQ(conn->hostBaud, 9600);
  EXPECT_NE(LogText().find("DeviceLogin: device didn't change baud rate (error -34)"), std::string::npos);
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  // Commands still go through at the unchanged speed.
  EXPECT_GT(DeviceCommand(conn.get(), "get -ver\r", '>', 400, reply, &length, &elapsed), 0);
}

// A logger profile without new firmware gets no "set -baud" line of any kind. The index is written
// back as 2, the host stays at 9600, and class code 2 is read from the device.
TEST_F(DeviceFixture, OldFirmwareIsNotAskedToChangeSpeed) {
  LoggerProfile old;
  old.newFirmware = false;
  auto& logger = StartLogger(old);
  ConnectParams p = CableRequest(6);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(p.baudIndex, 2);
  EXPECT_EQ(logger.CountLines("set -baud"), 0u);
  EXPECT_EQ(conn->hostBaud, 9600);
  EXPECT_EQ(conn->deviceInfo.classCode, 2);
}

// Index 0 also ends up as 2 and sends no speed command. The version line comes from the
// instrument's default "QP 1.26".
TEST_F(DeviceFixture, BaudIndexZeroIsWrittenBackAsTwo) {
  auto& instrument = StartInstrument();
  ConnectParams p = CableRequest(0);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(p.baudIndex, 2);
  EXPECT_EQ(instrument.CountLines("set -baud"), 0u);
  EXPECT_STREQ(conn->deviceInfo.versionLine, "QP 1.26");
}

// A silent device makes connect fail with -20, close the port, clear the type and log that nothing
// is listening.
TEST_F(DeviceFixture, NothingListening) {
  auto& instrument = StartInstrument();
  instrument.AddFault(SilentFault());
  ConnectParams p = CableRequest();
  EXPECT_EQ(ConnectDevice(conn.get(), &p), -20);
  EXPECT_FALSE(PortOpen());
  EXPECT_EQ(conn->params.connectionType, kConnectionNone);
  EXPECT_NE(LogText().find("DeviceLogin: nothing is listening over the serial port"), std::string::npos);
}

TEST_F(DeviceFixture, KeepPortOpenAfterAFailedConnectAndReuseIt) {
  auto& instrument = StartInstrument();
  // The "\r>" reply to every line is treated as echo, so connect fails with -32.
  LineFault broken;  // a prompt right after one character: an echoing line
  broken.kind = LineFault::kReply;
  broken.text = "\r>";
  instrument.AddFault(broken);
  // The second argument turns on keep-port-open. The failed connect therefore leaves the port open
  // with the cable type recorded, and the next connect reuses it, so only one open is logged.
  SetTries(3, 1);
  ConnectParams p = CableRequest();
  EXPECT_EQ(ConnectDevice(conn.get(), &p), -32);
  EXPECT_TRUE(PortOpen());
  EXPECT_EQ(conn->params.connectionType, kConnectionCable);
  instrument.ClearFaults();
  EXPECT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(Count(LogText(), "HSOpen successfully opened"), 1u);
}

// Repeating the same request reuses the open port but logs in again, so "get -ver" reaches the
// device twice while the port is opened once.
TEST_F(DeviceFixture, ConnectingTwiceReusesThePortOnlyForTheSamePort) {
  StartInstrument();
  ConnectParams p = CableRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(Count(LogText(), "HSOpen successfully opened"), 1u);
  EXPECT_EQ(sim->CountLines("get -ver"), 2u);

  // A request for another port is not served on the one still open.
  halvsim::PtyPeer other;
  ASSERT_TRUE(other.ok());
  halvsim::LoggerSim logger;
  other.Start(logger.MakeBehaviour());
  ConnectParams q{};
  ASSERT_EQ(SetPortName(&q, other.SlavePath().c_str()), 1);
  q.connectionType = kConnectionCable;
  // The new path is served on a fresh port. The version comes from the logger, the first
  // instrument hears nothing more, and the connection's portName now names the new path.
  EXPECT_EQ(ConnectDevice(conn.get(), &q), 1);
  EXPECT_STREQ(conn->deviceInfo.versionLine, "RK70 2.05");
  EXPECT_EQ(logger.CountLines("get -ver"), 1u);
  EXPECT_EQ(sim->CountLines("get -ver"), 2u);
  EXPECT_STREQ(conn->portName, other.SlavePath().c_str());
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);
  // The fixture stops only its own peer, so this one is stopped here.
  other.Stop();
}

TEST_F(DeviceFixture, DisconnectStates) {
  auto& logger = StartLogger();
  // This returns 0 rather than the usual 1 when there is no connection.
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 0);  // not connected: nothing sent

  ConnectParams p = CableRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  size_t before = logger.Lines().size();
  // Keep-port-open is still off here, so this disconnect also closes the port.
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);  // over the cable at 9600: nothing sent
  EXPECT_EQ(logger.Lines().size(), before);
  EXPECT_FALSE(PortOpen());
  EXPECT_EQ(conn->params.connectionType, kConnectionNone);

  // With keep-port-open, at 115200: the device is told to go back, the host follows, the port
  // stays open with the type recorded, and the next connect reuses it.
  SetTries(3, 1);
  p = CableRequest(6);
  ASSERT_EQ(ConnectDevice(conn.get(), &p), 1);
  ASSERT_EQ(conn->hostBaud, 115200);
  // A nonzero reset count is planted to show that disconnect zeroes it.
  conn->resetCount = 5;
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);
  EXPECT_EQ(logger.CountLines("set -baud 0"), 1u);
  EXPECT_EQ(logger.Baud(), 9600);
  EXPECT_EQ(conn->hostBaud, 9600);
  EXPECT_TRUE(PortOpen());
  EXPECT_EQ(conn->params.connectionType, kConnectionCable);
  EXPECT_EQ(conn->resetCount, 0);
  // Capabilities read at login are cleared as well.
  EXPECT_EQ(conn->deviceInfo.capabilities, 0u);
  p = CableRequest();
  EXPECT_EQ(ConnectDevice(conn.get(), &p), 1);
  EXPECT_EQ(Count(LogText(), "HSOpen successfully opened"), 2u);  // the first connect's and the second's
}

// The port is opened directly and the type is forced to radio, which makes disconnect log in by
// name and then log out. While the logger answers, the pair is repeated for all three tries and
// the result is -22. The counts are cumulative because one logger serves all three parts.
TEST_F(DeviceFixture, RadioLogoutRetriesWhileTheDeviceAnswers) {
  auto& logger = StartLogger();
  OpenCable(3);
  conn->params.connectionType = kConnectionRadio;
  SetDeviceText(conn->deviceInfo.name, "LOGGER1");
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), -22);
  EXPECT_TRUE(WaitForLines("login LOGGER1", 3));
  EXPECT_EQ(logger.CountLines("logout"), 3u);
  EXPECT_FALSE(PortOpen());

  // Once the logger is silent, a single login and logout pair ends the disconnect with 1, taking
  // the counts from 3 to 4.
  logger.AddFault(SilentFault());
  OpenCable(3);
  conn->params.connectionType = kConnectionRadio;
  SetDeviceText(conn->deviceInfo.name, "LOGGER1");
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);
  EXPECT_TRUE(WaitForLines("login LOGGER1", 4));
  EXPECT_EQ(logger.CountLines("logout"), 4u);

  OpenCable(3);
  conn->params.connectionType = kConnectionRadio;
  // Skipping logout sends nothing more, yet the radio disconnect still returns -22.
  EXPECT_EQ(DisconnectDevice(conn.get(), kSkipLogout), -22);
  EXPECT_EQ(logger.CountLines("logout"), 4u);
}

TEST_F(DeviceFixture, LoginCommand) {
  auto& logger = StartLogger();
  OpenCable(3);
  // A nine-character name is refused with -54. A name holding a carriage return is refused with
  // -11. Neither sends a line.
  EXPECT_EQ(LoginCommand(conn.get(), "ABCDEFGHI"), -54);
  EXPECT_EQ(LoginCommand(conn.get(), "x\ryes"), -11);  // would send a second command
  EXPECT_TRUE(logger.Lines().empty());
  // Empty and null names both send a bare "login", and nothing is erased.
  EXPECT_EQ(LoginCommand(conn.get(), ""), 1);
  EXPECT_EQ(LoginCommand(conn.get(), nullptr), 1);
  EXPECT_EQ(LoginCommand(conn.get(), "LOGGER1"), 1);
  EXPECT_EQ(logger.Lines(), (std::vector<std::string>{"login", "login", "login LOGGER1"}));
  EXPECT_EQ(logger.EraseCount(), 0);
}

TEST_F(DeviceFixture, SetBaudCommandCases) {
  auto& instrument = StartInstrument();
  OpenCable(1);
  conn->deviceInfo.newFirmware = 0;
  // On old firmware the command returns -1 and sends nothing.
  EXPECT_EQ(SetBaudCommand(conn.get(), 115200), -1);  // old firmware: nothing sent
  EXPECT_TRUE(instrument.Lines().empty());

  conn->deviceInfo.newFirmware = 1;
  // 14400 is unsupported, so the command falls back to 9600 and sends "set -baud 0". It still
  // returns 1 and logs the substitution.
  EXPECT_EQ(SetBaudCommand(conn.get(), 14400), 1);
  EXPECT_EQ(instrument.CountLines("set -baud 0"), 1u);
  EXPECT_NE(LogText().find("SetBaudCommand: unsupported baud rate 14400, using 9600"), std::string::npos);

  instrument.AddFault(SilentFault());
  // Returning to 9600 with a silent device still counts as success.
  EXPECT_EQ(SetBaudCommand(conn.get(), 9600), 1);  // going back to 9600: silence is fine
}

}  // namespace
