// The halvsim program: prints its port, serves a personality there, ends when its stdin closes.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/serial.h"
#include "platform/clock.h"
#include "tests/support/halvsim_child.h"
#include "tests/support/port_exchange.h"
#include "tests/support/test_files.h"

namespace {

using Child = testsupport::HalvsimChild;
constexpr auto Spawn = testsupport::SpawnHalvsim;
constexpr auto Finish = testsupport::FinishHalvsim;

// Sends the pieces, 1.5 s apart, at baud to the port the simulator printed and returns its answer
// up to terminator ("" when the port does not open or nothing ends the answer within timeoutMs).
std::string Exchange(Child& c, int32_t baud, const std::vector<std::string>& pieces,
                     char terminator, uint32_t timeoutMs) {
  char line[256] = {};
  if (!fgets(line, sizeof line, c.out)) return "";
  std::string path(line);
  path.erase(path.find('\n'));
  HalvSerial port;
  if (HSOpen(&port, path.c_str(), 9600) != 1) return "";
  if (HSHostBaud(&port, baud) < 0) {
    HSClose(&port);
    return "";
  }
  uint32_t n = 0;
  HSPurge(&port, kPurgeDriver);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) platform::SleepMs(1500);
    HSWrite(&port, pieces[i].c_str(), static_cast<uint32_t>(pieces[i].size()), &n);
  }
  std::string answer;
  if (HSWait(&port, timeoutMs, terminator) == terminator) {
    char reply[ReceiveBufferSize];
    HSRead(&port, reply, sizeof reply, &n);
    answer.assign(reply, n);
  }
  HSClose(&port);
  return answer;
}

// One command at 9600, answered within 2 s.
std::string Ask(Child& c, const std::string& command, char terminator) {
  return Exchange(c, 9600, {command}, terminator, 2000);
}

// n characters in which a missing part shows.
std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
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
      {{"image", "type=3"}, "3", kInstrumentTypes},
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
  // An image's version is what its firmware reports, one digit, a point and two.
  for (const char* bad : {"version=2.6", "version=12.00", "version=2,06", "colour=blue"}) {
    Child c = Spawn({"image", "type=15", bad});
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(fgetc(c.out), EOF) << bad;
    EXPECT_EQ(Finish(c), 2) << bad;
  }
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

// Each loader fault is noted on standard error as it is applied, before a stall's pause: the note
// tells a watcher that the host now waits for that frame's answer.
TEST(Halvsim, NotesTheLoaderFaultsItApplies) {
  const struct {
    std::vector<std::string> args;
    std::string reply;
    std::string note;
  } cases[] = {
      {{"loader", "state=active", "fault=refuse:g"}, "-\r", "halvsim: loader fault: refusal of g frame 1\n"},
      {{"updatable", "state=active", "fault=stall:*:1:1:50"}, "+12+\r",
       "halvsim: loader fault: stall of frame 1 (g) for 50 ms\n"},
      {{"loader", "state=active", "fault=refuse:W"}, "+12+\r", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.back());
    Child c = testsupport::SpawnHalvsimWith(k.args, true);
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(Ask(c, "g.0095\r", '\r'), k.reply);
    EXPECT_EQ(Finish(c), 0);
    EXPECT_EQ(c.errText, k.note);
  }
}

// With --pace the host's bytes reach the device at the line rate, so a long line takes seconds to
// arrive: it must still be taken whole. A half line followed by a real stall is still dropped, the
// rest then being a line of its own.
TEST(Halvsim, PacedLongLinesArriveWholeAndStalledHalfLinesAreDropped) {
  // About 1.3 s on the line at each speed.
  const std::string at1200 = Text(160), at9600 = Text(1300);
  const std::string setSeconds = "set -sec " + std::string(1300, '0') + "1234";
  const struct {
    std::vector<std::string> args;
    int32_t baud;
    std::vector<std::string> pieces;  // 1.5 s apart: longer than a device waits for a line's rest
    std::string answer;
  } cases[] = {
      {{"--pace", "echo"}, 1200, {at1200 + "\r"}, at1200 + "\r\n>"},
      {{"--pace", "echo"}, 9600, {at9600 + "\r"}, at9600 + "\r\n>"},
      // The instrument and the loader's firmware listen at 9600 only.
      {{"--pace", "instrument", "echo=-1"}, 9600, {setSeconds + "\r"}, setSeconds + "\r\rOK\r>"},
      // A boot line with a wrong guard: "ERROR" shows that its start arrived, in one line.
      {{"--pace", "loader"}, 9600, {"boot " + at9600 + "\r"}, "\rERROR\r>"},
      // Stalled half lines, paced and not.
      {{"--pace", "echo"}, 1200, {"abandoned ", "get -ver\r"}, "get -ver\r\n>"},
      {{"instrument"}, 9600, {"set -sec 1", "get -ver\r"}, "\rQP 1.26\r>"},
  };
  // Each row takes seconds on the line: the rows run side by side, each with its own simulator.
  constexpr size_t kRows = std::size(cases);
  Child children[kRows];
  std::string answers[kRows];
  for (size_t i = 0; i < kRows; ++i) children[i] = Spawn(cases[i].args);
  std::vector<std::thread> exchanges;
  for (size_t i = 0; i < kRows; ++i) {
    if (children[i].pid <= 0) continue;
    exchanges.emplace_back([&, i] {
      const auto& k = cases[i];
      size_t sent = 0;
      for (const auto& p : k.pieces) sent += p.size();
      const uint32_t lineMs = static_cast<uint32_t>((sent + k.answer.size()) * 10000 / k.baud);
      answers[i] = Exchange(children[i], k.baud, k.pieces, '>', lineMs + 2000);
    });
  }
  for (auto& t : exchanges) t.join();
  for (size_t i = 0; i < kRows; ++i) {
    const auto& k = cases[i];
    std::string trace;
    for (const auto& a : k.args) trace += a + " ";
    SCOPED_TRACE(trace + "at " + std::to_string(k.baud) + ", " + std::to_string(k.pieces.size()) +
                 " pieces");
    if (children[i].pid <= 0) {
      ADD_FAILURE() << "halvsim did not start";
      continue;
    }
    EXPECT_EQ(answers[i], k.answer) << answers[i].size() << " characters of " << k.answer.size();
    EXPECT_EQ(Finish(children[i]), 0);
  }
}

// A line "power" on its stdin switches the device off and on: an instrument left in its loader
// (state=active hears only its 57600) comes up waiting, and answers '$' at 9600; one in its
// firmware comes up in it again.
TEST(Halvsim, PowerLineSwitchesTheDeviceOffAndOn) {
  const struct {
    std::vector<std::string> args;
    std::string send;
    char terminator;
    std::string before, after;
  } cases[] = {
      {{"updatable", "type=15", "state=active"}, "\r", '$', "", "$"},
      {{"updatable", "type=15"}, "get -ver\r", '>', "\rVS4 2.05\r>", "\rVS4 2.05\r>"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args.back());
    Child c = testsupport::SpawnHalvsimWith(k.args, true);
    ASSERT_GT(c.pid, 0);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, c.out), nullptr);
    std::string path(line);
    path.erase(path.find('\n'));
    EXPECT_EQ(testsupport::ExchangeOnce(path, 9600, k.send, k.terminator, 300), k.before);
    ASSERT_EQ(write(c.in, "nap\npower\n", 10), 10);
    std::string notes;
    const std::string done = "halvsim: switched off and on\n";
    for (uint64_t end = platform::MonotonicMs() + 2000;
         notes.find(done) == std::string::npos && platform::MonotonicMs() < end;) {
      pollfd p{c.err, POLLIN, 0};
      char buf[256];
      ssize_t n = 0;
      if (poll(&p, 1, 50) > 0 && (n = read(c.err, buf, sizeof buf)) > 0)
        notes.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(notes, "halvsim: unknown command \"nap\"\n" + done);
    EXPECT_EQ(testsupport::ExchangeOnce(path, 9600, k.send, k.terminator, 300), k.after);
    EXPECT_EQ(Finish(c), 0);
  }
}
