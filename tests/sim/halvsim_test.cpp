// The halvsim program: prints its port, serves a personality there, ends when its stdin closes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/serial.h"
#include "tests/support/halvsim_child.h"
#include "tests/support/test_files.h"

namespace {

using Child = testsupport::HalvsimChild;
constexpr auto Spawn = testsupport::SpawnHalvsim;
constexpr auto Finish = testsupport::FinishHalvsim;

// Sends command to the port the simulator printed and returns its answer up to terminator
// ("" when the port does not open or nothing ends the answer within 2 s).
std::string Ask(Child& c, const std::string& command, char terminator) {
  char line[256] = {};
  if (!fgets(line, sizeof line, c.out)) return "";
  std::string path(line);
  path.erase(path.find('\n'));
  HalvSerial port;
  if (HSOpen(&port, path.c_str(), 9600) != 1) return "";
  uint32_t n = 0;
  HSPurge(&port, kPurgeDriver);
  HSWrite(&port, command.c_str(), static_cast<uint32_t>(command.size()), &n);
  std::string answer;
  if (HSWait(&port, 2000, terminator) == terminator) {
    char reply[ReceiveBufferSize];
    HSRead(&port, reply, sizeof reply, &n);
    answer.assign(reply, n);
  }
  HSClose(&port);
  return answer;
}

}  // namespace

TEST(Halvsim, ServesAPersonalityOnThePortItPrints) {
  testsupport::TempFolder folder("halvsim_dev_");
  const std::string dir = folder.Dir();
  Child c = Spawn({"--link", dir + "/ttyUSB7", "echo", "prompt=>"});
  ASSERT_GT(c.pid, 0);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, c.out), nullptr);
  std::string path(line);
  path.erase(path.find('\n'));
  EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u);

  // Opened through the link, as a port named under the device folder would be.
  HalvSerial port;
  ASSERT_EQ(HSOpen(&port, (dir + "/ttyUSB7").c_str(), 9600), 1);
  uint32_t n = 0;
  HSPurge(&port, kPurgeDriver);
  HSWrite(&port, "get -ver\r", 9, &n);
  ASSERT_EQ(HSWait(&port, 2000, '>'), '>');
  char reply[ReceiveBufferSize];
  HSRead(&port, reply, sizeof reply, &n);
  EXPECT_EQ(std::string(reply, n), "get -ver\r\n>");
  HSClose(&port);
  EXPECT_EQ(Finish(c), 0);
}

// A type the personality does not simulate is refused by name, not served as another type.
TEST(Halvsim, RefusesATypeItDoesNotSimulate) {
  const char* const kInstrumentTypes = "7, 14, 15, 16, 21, 22";
  const struct {
    std::vector<std::string> args;
    std::string type;
    std::string takes;
  } cases[] = {
      {{"updatable", "type=3"}, "3", kInstrumentTypes},
      {{"updatable", "type=99"}, "99", kInstrumentTypes},
      {{"--pace", "updatable", "battery=9", "type=fourteen"}, "fourteen", kInstrumentTypes},
      {{"loader", "type=14"}, "14", "7"},
      {{"typed", "type=99"}, "99", "3, 7, 14, 15, 16, 21, 22"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args.back());
    Child c = testsupport::SpawnHalvsimWith(k.args, true);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(Finish(c), 2);
    const std::string name = k.args[0] == "--pace" ? k.args[1] : k.args[0];
    EXPECT_NE(c.errText.find(name + " does not simulate type " + k.type + "; its type= takes " +
                             k.takes),
              std::string::npos)
        << c.errText;
  }

  // A type it takes is the type it answers as.
  Child ok = testsupport::SpawnHalvsimWith({"updatable", "type=14"}, true);
  ASSERT_GT(ok.pid, 0);
  EXPECT_NE(Ask(ok, "get -ver\r", '>').find("ZR 1.05"), std::string::npos);
  EXPECT_EQ(Finish(ok), 0);
  EXPECT_EQ(ok.errText, "");
}

TEST(Halvsim, RefusesUnknownPersonalitiesAndOptions) {
  Child a = Spawn({"no-such-device"});
  EXPECT_EQ(Finish(a), 2);
  Child b = Spawn({"echo", "colour=blue"});
  EXPECT_EQ(Finish(b), 2);
}

// The logger personalities: a logger with every setting, and the radio modem with a logger behind it.
TEST(Halvsim, LoggerPersonalities) {
  const struct {
    std::vector<std::string> args;
    std::string command;
    char terminator;
    std::string reply;
  } cases[] = {
      {{"logger", "settings=full"}, "get -site\r", '>', "\rUpper Meadow\r>"},
      {{"logger", "radio=none"}, "get -rver\r", '>', "\rNo Radio\r>"},
      {{"logger", "settings=full", "teakey"}, "get -authkey\r", '>', "\r?\r>"},
      {{"radio", "awake", "name=FIELD1"}, "\rquery\r", '\r', "FIELD1\r"},
      {{"radio", "channel=5"}, "+++", 'K', "OK"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.command);
    Child c = Spawn(k.args);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(Ask(c, k.command, k.terminator).substr(0, k.reply.size()), k.reply);
    EXPECT_EQ(Finish(c), 0);
  }
  Child bad = Spawn({"radio", "channel=x"});
  EXPECT_EQ(Finish(bad), 2);
}
