// The radio road through the simulated radio modem and a sleeping radio logger behind it, the
// modem's AT dialogue, and a logger's radio parameters over the cable.
#include <memory>
#include <string>
#include <vector>

#include "sim/radio_sim.h"
#include "tests/device/logger_fixture.h"

using halvsim::AtModule;
using halvsim::LineFault;
using halvsim::RadioLoggerOptions;
using halvsim::RadioLoggerSim;
using halvsim::RadioModemSim;
using namespace devinfo;

namespace {

class Radio : public LoggerFixture {
 protected:
  void SetUp() override {
    LoggerFixture::SetUp();
    RadioSetPausesForTest(0, 0);  // the wake sequence's gaps and the pause after discovery
  }
  void TearDown() override {
    LoggerFixture::TearDown();
    RadioSetPausesForTest(55, 2500);
  }

  // The modem on the port with a logger in range (every setting held).
  void StartModem(AtModule modem = {}, RadioLoggerOptions options = {}) {
    radioModem = std::make_unique<RadioModemSim>(modem);
    radioLogger = std::make_shared<RadioLoggerSim>(halvsim::LoggerProfile{}, options);
    for (const auto& [k, v] : halvsim::FullLoggerSettings()) radioLogger->Logger().SetSetting(k, v);
    radioModem->SetLogger(radioLogger);
    peer.Start(radioModem->MakeBehaviour());
  }
  void SetRadioTries(uint32_t tries) {
    LinkOptions o{};
    o.radioTries = tries;
    o.cableTries = tries;
    ASSERT_EQ(SetLinkOptions(conn.get(), &o, kSet), 1);
  }
  ConnectParams RadioRequest() {
    ConnectParams p = CableRequest();
    p.connectionType = kConnectionRadio;
    return p;
  }

  std::unique_ptr<RadioModemSim> radioModem;
  std::shared_ptr<RadioLoggerSim> radioLogger;
};

TEST_F(Radio, DiscoveryWakeUpAndLoginThroughTheModem) {
  StartModem();
  SetRadioTries(1);
  ConnectParams request = RadioRequest();
  ASSERT_EQ(ConnectDevice(conn.get(), &request), 1);
  // Nobody answered the first discovery: one wake-up, then the logger named itself.
  EXPECT_EQ(radioLogger->Wakes(), 1);
  EXPECT_STREQ(request.deviceName, "LOGGER1");
  EXPECT_STREQ(conn->deviceInfo.name, "LOGGER1");
  EXPECT_TRUE(radioLogger->LoggedIn());
  EXPECT_EQ(radioLogger->Lines(), (std::vector<std::string>{"query", "login LOGGER1"}));

  // Settings over the radio: identified now; the radio items come from the local modem.
  DeviceInfo block{};
  uint32_t mask = kSite | kRch | kRsch;
  EXPECT_EQ(DeviceSettings(conn.get(), &block, &mask, kGet), 1);
  EXPECT_EQ(mask, kVersion | kTrait | kSite | kRch | kRsch);
  EXPECT_STREQ(block.versionLine, "RK70 2.05");
  EXPECT_STREQ(block.site, "Upper Meadow");
  EXPECT_EQ(block.rch, 3);
  EXPECT_EQ(block.rsch, 0x7FFF);
  const AtModule modem = radioModem->Modem();
  EXPECT_EQ(modem.lines, (std::vector<std::string>{"ATHP", "ATDT", "ATCN"}));
  EXPECT_FALSE(modem.commandMode);

  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), 1);
  EXPECT_FALSE(radioLogger->Awake());
  EXPECT_NE(LogText().find("SendWake sent 909 packets"), std::string::npos);
  EXPECT_NE(LogText().find("QueryCommand heard from: LOGGER1"), std::string::npos);
}

TEST_F(Radio, ModemIsProgrammedForTheLoggerFirst) {
  AtModule modem;
  modem.channel = 1;
  RadioLoggerOptions awake;
  awake.awake = true;
  StartModem(modem, awake);
  SetRadioTries(1);
  ConnectParams request = RadioRequest();
  SetDeviceText(request.deviceName, "LOGGER1");
  request.programRadio = 1;
  request.radioChannel = 3;
  request.radioSystemId = 0x7FFF;
  ASSERT_EQ(ConnectDevice(conn.get(), &request), 1);
  AtModule now = radioModem->Modem();
  EXPECT_EQ(now.channel, 3);
  EXPECT_TRUE(now.saved);
  EXPECT_EQ(now.lines, (std::vector<std::string>{"ATHP3", "ATDT7FFF", "ATWR", "ATCN"}));
  EXPECT_EQ(radioLogger->Wakes(), 0);

  // What the radio was programmed with is known without asking; nothing may be set over it.
  conn->deviceInfo.capabilities |= cap::kRadio;
  int32_t channel = 0, systemId = 0;
  char version[9] = "x";
  uint32_t items = kRadioChannel | kRadioSystemId | kRadioVersion;
  EXPECT_EQ(MSRadioCommand(conn.get(), &channel, &systemId, version, kRadioRead, &items), 1);
  EXPECT_EQ(items, kRadioChannel | kRadioSystemId);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(systemId, 0x7FFF);
  EXPECT_STREQ(version, "");
  items = kRadioChannel;
  EXPECT_EQ(MSRadioCommand(conn.get(), &channel, &systemId, version, kRadioProgram, &items), -12);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(radioModem->Modem().lines.size(), 4u);
}

TEST_F(Radio, ModemDialogue) {
  AtModule modem;
  modem.errorOn = "ATVR";
  StartModem(modem);
  OpenCable(1);
  int32_t channel = 0, systemId = 0;
  char version[9] = "";
  uint32_t items = kRadioChannel | kRadioSystemId | kRadioVersion;
  EXPECT_EQ(Qx2Config(conn.get(), &channel, &systemId, version, kRadioRead, &items), -35);
  EXPECT_EQ(items, kRadioChannel | kRadioSystemId);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(systemId, 0x7FFF);

  modem.errorOn.clear();
  radioModem->SetModem(modem);
  items = kRadioChannel | kRadioSystemId | kRadioVersion;
  EXPECT_EQ(Qx2Config(conn.get(), &channel, &systemId, version, kRadioRead, &items), 1);
  EXPECT_EQ(items, kRadioChannel | kRadioSystemId | kRadioVersion);
  EXPECT_STREQ(version, "1A2B");

  // Not given is not handled.
  items = kRadioChannel | kRadioSystemId;
  EXPECT_EQ(Qx2Config(conn.get(), nullptr, &systemId, nullptr, kRadioRead, &items), 1);
  EXPECT_EQ(items, kRadioSystemId);
}

// A modem that stays in command mode has taken nothing for sure: no item is reported as done.
TEST_F(Radio, ModemThatWillNotLeaveCommandMode) {
  AtModule modem;
  modem.stayInCommand = true;
  StartModem(modem);
  OpenCable(1);
  int32_t channel = 5, systemId = 0x10;
  uint32_t items = kRadioChannel | kRadioSystemId;
  // "ERROR" to "ATCN": the failed exchange is the result.
  EXPECT_EQ(Qx2Config(conn.get(), &channel, &systemId, nullptr, kRadioProgram, &items), -34);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(radioModem->Modem().channel, 5);
  EXPECT_NE(LogText().find("Qx2Config failed to get out of AT command mode: -34"),
            std::string::npos);
}

TEST_F(Radio, ModemThatWillNotEnterCommandMode) {
  AtModule modem;
  modem.refuseEscape = true;
  StartModem(modem);
  OpenCable(1);
  int32_t channel = 0;
  uint32_t items = kRadioChannel;
  EXPECT_EQ(Qx2Config(conn.get(), &channel, nullptr, nullptr, kRadioRead, &items), -23);
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(radioModem->Modem().lines.size(), 0u);
}

TEST_F(Radio, DiscoveryFaults) {
  RadioLoggerOptions options;
  options.awake = true;
  options.echoQuery = true;
  StartModem({}, options);
  OpenCable(2);
  conn->params.connectionType = kConnectionRadio;
  char name[9];
  // A relay repeats the query: one attempt, and the tries are back as they were.
  EXPECT_EQ(QueryCommand(conn.get(), name, kQueryDiscover), -33);
  EXPECT_EQ(conn->currentTries, 2u);
  EXPECT_EQ(radioLogger->Lines().size(), 1u);

  // An answer that is no device name is not taken for one.
  options.echoQuery = false;
  options.queryName = "a b";
  radioLogger = std::make_shared<RadioLoggerSim>(halvsim::LoggerProfile{}, options);
  radioModem->SetLogger(radioLogger);
  EXPECT_EQ(QueryCommand(conn.get(), name, kQueryDiscover), -30);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(radioLogger->Lines().size(), 2u);
  EXPECT_EQ(QueryCommand(conn.get(), name, 0), -10);
  conn->params.connectionType = kConnectionNone;
}

// The whole answer to a query is device text: its line feeds stay inside one log line.
TEST_F(Radio, QueryAnswerKeepsItsLogLineOneLine) {
  StartLogger();
  sim->AddFault(Reply("query", "\rLOGGER1\nnear\r>"));
  // The logger's prompt to the command's leading CR would otherwise end the wait on its own,
  // before the answer arrives, on a slow machine.
  sim->AddFault(Fault(LineFault::kSilent, "", 1));
  OpenCable(1);
  char buffer[32];
  EXPECT_EQ(QueryCommand(conn.get(), buffer, sizeof buffer), 1);
  const std::string log = LogText();
  EXPECT_NE(log.find("LOGGER1\\nnear\r> ("), std::string::npos) << log;
  EXPECT_EQ(Count(log, "\n"), Count(log, "\r\n")) << log;
}

TEST_F(Radio, LoggerThatKeepsAnsweringAfterLogout) {
  RadioLoggerOptions options;
  options.awake = true;
  options.answersAfterLogout = true;
  StartModem({}, options);
  SetRadioTries(2);
  ConnectParams request = RadioRequest();
  SetDeviceText(request.deviceName, "LOGGER1");
  ASSERT_EQ(ConnectDevice(conn.get(), &request), 1);
  EXPECT_EQ(DisconnectDevice(conn.get(), kWithLogout), -22);
  EXPECT_FALSE(PortOpen());
}

// A logger's own radio parameters over the cable (new firmware).
TEST_F(Radio, LoggerRadioOverTheCable) {
  auto& logger = StartFullLogger(2);
  conn->deviceInfo = Capable();
  logger.AddFault(Reply("get -rch", "\rOK 7\r>"));
  int32_t channel = -5, systemId = 0;
  char version[9] = "";
  uint32_t items = kRadioChannel | kRadioSystemId | kRadioVersion;
  // A channel beyond 6 is asked again and never stored, but is no failure.
  EXPECT_EQ(MSRadioCommand(conn.get(), &channel, &systemId, version, kRadioRead, &items), 1);
  EXPECT_EQ(items, kRadioSystemId | kRadioVersion);
  EXPECT_EQ(channel, -5);
  EXPECT_EQ(logger.CountLines("get -rch"), 2u);
  EXPECT_EQ(LogText().find("could not find rch"), std::string::npos);

  logger.ClearFaults();
  logger.AddFault(Reply("set -rch", "\rNo Radio\r>"));
  items = kRadioChannel | kRadioSystemId;
  channel = 4;
  systemId = 0x22;
  EXPECT_EQ(MSRadioCommand(conn.get(), &channel, &systemId, version, kRadioProgram, &items), -35);
  EXPECT_EQ(items, kRadioSystemId);
  EXPECT_EQ(logger.Radio().systemId, 0x22);
  EXPECT_EQ(logger.CountLines("set -rch"), 1u);

  // No module: the version reads "No Radio" and nothing else is asked.
  logger.ClearFaults();
  logger.AddFault(Reply("get -rver", "\rOK 0000\r>"));
  items = kRadioChannel | kRadioVersion;
  EXPECT_EQ(MSRadioCommand(conn.get(), &channel, &systemId, version, kRadioRead, &items), -45);
  EXPECT_EQ(items, 0u);
  EXPECT_STREQ(version, "");
  EXPECT_NE(LogText().find("MSRadioCommand couldn't find a radio"), std::string::npos);
}

}  // namespace
