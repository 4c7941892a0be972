// The peer framework itself: line-rate pacing, the transcript, a host that closes and reopens, and
// the exclusive flag of a host that was killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/serial.h"
#include "comm/waits.h"
#include "platform/clock.h"
#include "sim/pty_peer.h"
#include "sim/script.h"
#include "tests/comm/fake_device_tree.h"
#include "tests/support/halvsim_child.h"
#include "tests/support/test_files.h"

using namespace halvsim;

namespace {
std::string Ask(HalvSerial* port, const std::string& cmd, uint32_t timeoutMs = 2000) {
  uint32_t n = 0;
  HSPurge(port, kPurgeDriver);
  HSWrite(port, cmd.data(), static_cast<uint32_t>(cmd.size()), &n);
  if (HSWait(port, timeoutMs, '>') != '>') return "(no answer)";
  char reply[ReceiveBufferSize];
  HSRead(port, reply, sizeof reply, &n);
  return std::string(reply, n);
}

// A plain open of the port by a program of another user ("open", or the error): root would be
// let past the exclusive flag.
std::string OpensPlainly(const std::string& path) {
  auto attempt = [&] {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string(errno == EBUSY ? "EBUSY" : strerror(errno));
    close(fd);
    return std::string("open");
  };
  return geteuid() == 0 ? faketree::RunAsNobody(attempt) : attempt();
}
}  // namespace

TEST(PtyPeer, PacedRepliesTakeTheirLineTimeAtTheHostsSpeed) {
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.SetPacing(true);
  std::string reply(191, 'r');
  reply += '>';
  peer.Start(CommandLine([&](PeerLink& link, const std::string&) {
    link.Send(reply);
    return true;
  }));
  HalvSerial port;
  ASSERT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
  uint32_t t0 = HSMilliseconds();
  EXPECT_EQ(Ask(&port, "a\r"), reply);
  uint32_t at9600 = HSMilliseconds() - t0;
  EXPECT_GE(at9600, 200u);  // 192 characters x 10 bits at 9600 baud

  ASSERT_EQ(HSHostBaud(&port, 57600), 1);
  t0 = HSMilliseconds();
  EXPECT_EQ(Ask(&port, "b\r"), reply);
  EXPECT_LT(HSMilliseconds() - t0, at9600);
  HSClose(&port);
  peer.Stop();

  // Each direction is recorded in order, with the speed the host was at.
  auto t = peer.Transcript();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].dir, 'H');
  EXPECT_EQ(t[0].bytes, "a\r");
  EXPECT_EQ(t[0].baud, 9600);
  EXPECT_EQ(t[1].dir, 'P');
  EXPECT_EQ(t[3].baud, 57600);
  EXPECT_LE(t[0].ms, t[1].ms);
}

// The host's bytes reach a paced device no faster than the line carries them at the host's speed,
// all of them and in order, even to a device that reads with time-outs shorter than a character.
TEST(PtyPeer, PacedHostBytesReachTheDeviceAtTheHostsLineRate) {
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.SetPacing(true);
  std::string sent;
  for (int i = 0; i < 96; ++i) sent += static_cast<char>('0' + i % 75);
  std::string seen;
  uint64_t lastAt = 0;
  peer.Start([&](PeerLink& link) {
    const uint64_t end = platform::MonotonicMs() + 3000;
    char c;
    while (seen.size() < sent.size() && platform::MonotonicMs() < end)
      if (link.Read(c, 1)) seen += c;
    lastAt = platform::MonotonicMs();
  });
  HalvSerial port;
  ASSERT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
  const uint64_t t0 = platform::MonotonicMs();
  uint32_t n = 0;
  ASSERT_EQ(HSWrite(&port, sent.data(), static_cast<uint32_t>(sent.size()), &n), static_cast<int>(sent.size()));
  ASSERT_TRUE(peer.WaitDone(4000));
  HSClose(&port);
  EXPECT_EQ(seen, sent);
  EXPECT_GE(lastAt - t0, 100u);  // 96 characters x 10 bits at 9600 baud
  EXPECT_EQ(peer.HostBytes(), sent);
}

TEST(PtyPeer, SurvivesTheHostClosingAndReopening) {
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  int served = 0;
  peer.Start(CommandLine([&](PeerLink& link, const std::string& cmd) {
    ++served;
    link.Send(cmd + ">");
    return true;
  }));
  for (int i = 0; i < 3; ++i) {
    HalvSerial port;
    ASSERT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
    EXPECT_EQ(Ask(&port, "n" + std::to_string(i) + "\r"), "n" + std::to_string(i) + ">");
    HSClose(&port);
  }
  peer.Stop();
  EXPECT_EQ(served, 3);
}

TEST(PtyPeer, TranscriptHoldsWhatTheHostSentAfterTheBehaviourEnded) {
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Start(Script({Send("ready>")}));
  peer.WaitDone(1000);
  HalvSerial port;
  ASSERT_EQ(HSOpen(&port, peer.SlavePath().c_str(), 9600), 1);
  uint32_t n = 0;
  HSWrite(&port, "late\r", 5, &n);
  EXPECT_EQ(peer.HostBytes(), "late\r");
  // ...and the next behaviour still gets them.
  std::string seen;
  peer.Start([&](PeerLink& link) { link.ReadUntil(seen, '\r', 1000); });
  peer.WaitDone(2000);
  EXPECT_EQ(seen, "late\r");
  EXPECT_EQ(peer.HostBytes(), "late\r");
  HSClose(&port);
}

TEST(PtyPeer, LinkReplacesAnOldLinkButNothingElse) {
  testsupport::TempFolder folder("pty_peer_links_");
  const std::string dir = folder.Dir();
  std::string file = dir + "/ttyUSB3";
  unlink(file.c_str());
  { std::ofstream(file) << "not a link"; }
  {
    PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    EXPECT_FALSE(peer.LinkInto(dir, "ttyUSB3"));
    EXPECT_TRUE(peer.LinkInto(dir, "ttyUSB4"));
  }
  std::ifstream kept(file);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a link");
  // A link an earlier run left behind is replaced.
  ASSERT_EQ(symlink("/nonexistent", (dir + "/ttyUSB4").c_str()), 0);
  PtyPeer peer;
  EXPECT_TRUE(peer.LinkInto(dir, "ttyUSB4"));
  char target[256] = {};
  ASSERT_GT(readlink((dir + "/ttyUSB4").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), peer.SlavePath());
}

// A pseudo-terminal keeps the exclusive flag of a holder that was killed for as long as its far end
// is open; a real port drops it at its last close, and so does the peer's port, in-process and in
// the halvsim program, opened by its path or through its link. A live holder's flag stays while
// others open and close the port.
TEST(PtyPeer, AKilledHoldersExclusiveFlagGoesAtTheLastClose) {
  testsupport::TempFolder folder("pty_peer_excl_");
  ASSERT_EQ(chmod(folder.Dir().c_str(), 0755), 0);  // the other user follows the link in there
  const std::string link = folder.Path("ttyUSB5");
  const struct {
    const char* what;
    bool program;
    bool throughLink;
  } cases[] = {
      {"in-process, by its path", false, false},
      {"in-process, through its link", false, true},
      {"halvsim, through its link", true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::optional<PtyPeer> peer;
    testsupport::HalvsimChild sim;
    std::string slave;
    if (k.program) {
      sim = testsupport::SpawnHalvsim({"--link", link, "echo"});
      ASSERT_GT(sim.pid, 0);
      char line[256] = {};
      ASSERT_NE(fgets(line, sizeof line, sim.out), nullptr);
      slave = line;
      slave.erase(slave.find('\n'));
    } else {
      peer.emplace();
      ASSERT_TRUE(peer->ok());
      slave = peer->SlavePath();
      if (k.throughLink) {
        ASSERT_TRUE(peer->LinkInto(folder.Dir(), "ttyUSB5"));
      }
    }
    const std::string path = k.throughLink ? link : slave;
    ASSERT_EQ(chmod(slave.c_str(), 0666), 0);  // only the flag keeps the other user out

    char held = 0;
    faketree::Child holder = faketree::StartChild(
        [&](std::vector<int>* keep) {
          faketree::CloseAllBut(*keep);
          int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
          return fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? '1' : '0';
        },
        &held);
    ASSERT_EQ(held, '1');
    EXPECT_EQ(OpensPlainly(path), "EBUSY");
    // The updater is refused (as root it opens the port, finds the flag and closes again): the
    // holder is still there and keeps its flag.
    HalvSerial port;
    EXPECT_EQ(HSOpen(&port, path.c_str(), 9600), halv::kPortInUse);
    platform::SleepMs(100);  // a simulator that took that close for the last has acted by now
    EXPECT_EQ(OpensPlainly(path), "EBUSY") << "a live holder lost its flag";

    kill(holder.pid, SIGKILL);
    waitpid(holder.pid, nullptr, 0);
    close(holder.release);
    const uint64_t killedAt = platform::MonotonicMs();
    std::string seen;
    for (;;) {
      seen = OpensPlainly(path);
      if (seen == "open" || platform::MonotonicMs() - killedAt > 2000) break;
      platform::SleepMs(10);
    }
    EXPECT_EQ(seen, "open") << "still refused " << platform::MonotonicMs() - killedAt
                            << " ms after the holder was killed";
    EXPECT_EQ(HSOpen(&port, path.c_str(), 9600), 1);
    HSClose(&port);
    if (k.program) {
      EXPECT_EQ(testsupport::FinishHalvsim(sim), 0);
    }
  }
}

// Opens that follow each other closely reach the watcher as one event: a holder that opens the
// port twice and closes one of them keeps its flag. A forked process that still holds a copy of
// the peer's own end holds no port: the flag goes at the holder's close all the same.
TEST(PtyPeer, TheFlagFollowsTheHoldersNotTheirEvents) {
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string slave = peer.SlavePath();
  ASSERT_EQ(chmod(slave.c_str(), 0666), 0);
  auto goneWithin2s = [&] {
    const uint64_t since = platform::MonotonicMs();
    while (OpensPlainly(slave) != "open") {
      if (platform::MonotonicMs() - since > 2000) return false;
      platform::SleepMs(10);
    }
    return true;
  };
  char started = 0;
  faketree::Child copyHolder = faketree::StartChild([](std::vector<int>*) { return '1'; }, &started);
  ASSERT_EQ(started, '1');
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int second = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
    close(second);
    platform::SleepMs(50);  // a watcher that took that close for the last has acted by now
    EXPECT_EQ(OpensPlainly(slave), "EBUSY") << "a live holder lost its flag";
    close(fd);
    EXPECT_TRUE(goneWithin2s()) << "the flag outlived its holder";
  }
  faketree::EndChild(copyHolder);
}
