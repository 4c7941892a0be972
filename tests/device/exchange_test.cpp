// The link options and the command exchange, against a simulated instrument over a pty.
#include <string>
#include <vector>

#include "sim/line_faults.h"
#include "tests/device/device_fixture.h"

using halvsim::AnyLineFault;
using halvsim::LineFault;

namespace {

// ---- Link options ----

struct OptionsCase {
  const char* what;
  uint32_t cable, radio;
  int8_t echo;
  uint32_t extra;
  int result;
  uint32_t cableAfter, radioAfter;  // what the caller's record holds afterwards
};

// Each case uses a fresh connection, records its options, then sets new ones. Zero tries become
// the defaults 3 and 5. Up to 12 tries, an extra time-out up to 30000 and echo modes 0 to 3 are
// accepted. The last case shows that defaults are written into the caller's record even when a
// later check refuses the whole request, while the connection keeps its old values.
TEST(LinkOptions, ValidatesAndWritesDefaultsBack) {
  const OptionsCase cases[] = {
      {"tries 0 take the defaults", 0, 0, 0, 0, 1, 3, 5},
      {"twelve tries", 12, 12, 3, 0, 1, 12, 12},
      {"13 cable tries", 13, 0, 0, 0, -11, 13, 0},
      {"13 radio tries", 1, 13, 0, 0, -11, 1, 13},
      {"extra time-out 30000", 1, 1, 0, 30000, 1, 1, 1},
      {"extra time-out 30001", 1, 1, 0, 30001, -11, 1, 1},
      {"echo mode 4", 1, 1, 4, 0, -11, 1, 1},
      {"echo mode -1", 1, 1, -1, 0, -11, 1, 1},
      {"defaults written back before a later check fails", 0, 0, 4, 0, -11, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TAV3N_Protocol conn(nullptr);
    LinkOptions before{};
    ASSERT_EQ(SetLinkOptions(&conn, &before, kGet), 1);
    LinkOptions o{};
    o.cableTries = c.cable;
    o.radioTries = c.radio;
    o.echoMode = c.echo;
    o.extraTimeoutMs = c.extra;
    EXPECT_EQ(SetLinkOptions(&conn, &o, kSet), c.result);
    EXPECT_EQ(o.cableTries, c.cableAfter);
    EXPECT_EQ(o.radioTries, c.radioAfter);
    LinkOptions now{};
    SetLinkOptions(&conn, &now, kGet);
    if (c.result == 1) {
      EXPECT_EQ(now.cableTries, c.cableAfter);
      EXPECT_EQ(now.extraTimeoutMs, c.extra);
      // With no connection open, currentTries follows the cable tries.
      EXPECT_EQ(conn.currentTries, c.cableAfter);
    } else {  // refused: the connection keeps what it had
      EXPECT_EQ(now.cableTries, before.cableTries);
      EXPECT_EQ(now.radioTries, before.radioTries);
    }
  }
}

TEST(LinkOptions, ConstructionDefaults) {
  TAV3N_Protocol conn(nullptr);
  LinkOptions o{};
  ASSERT_EQ(SetLinkOptions(&conn, &o, kGet), 1);
  EXPECT_EQ(o.cableTries, 3u);
  EXPECT_EQ(o.radioTries, 5u);
  EXPECT_EQ(o.keepPortOpen, 0);
  EXPECT_EQ(o.extraTimeoutMs, 0u);
  // A new connection starts with status 1, its read pointer at the start of the receive buffer and
  // no type, and allows at least one try.
  EXPECT_EQ(conn.status, 1);
  EXPECT_EQ(conn.gReadBuffer, conn.receiveBuffer);
  EXPECT_EQ(conn.params.connectionType, kConnectionNone);
  EXPECT_GE(conn.currentTries, 1u);
}

// ---- The exchange ----

struct ExchangeCase {
  const char* name;
  std::vector<LineFault> faults;  // in order; the device answers "\rQP 1.26\r>" otherwise
  // The time-out passed to DeviceCommand for each attempt.
  uint32_t timeoutMs;
  int result;          // 0: the byte count of `reply`
  std::string reply;   // what the caller's buffer holds afterwards
  size_t attempts;     // commands that reached the device
  // A lower bound on the reported elapsed time, in milliseconds.
  uint32_t minElapsedMs;
};

const std::string kAnswer = "\rQP 1.26\r>";


class Exchange : public DeviceFixture, public ::testing::WithParamInterface<ExchangeCase> {};

// Each case opens the cable with three tries and sends one "get -ver".
TEST_P(Exchange, Outcome) {
  const ExchangeCase& c = GetParam();
  auto s = std::make_unique<halvsim::InstrumentSim>();
  for (const auto& f : c.faults) s->AddFault(f);
  Start(std::move(s));
  OpenCable(3);

  char reply[64];
  // Elapsed is preset to 12345, so the check below 10000 shows it is overwritten.
  uint32_t length = sizeof reply, elapsed = 12345;
  int r = DeviceCommand(conn.get(), "get -ver\r", '>', c.timeoutMs, reply, &length, &elapsed);
  // A table result of 0 stands for the reply's byte count: kAnswer is 10 bytes, so 10.
  const int expected = c.result != 0 ? c.result : static_cast<int>(c.reply.size());
  EXPECT_EQ(r, expected);
  EXPECT_EQ(std::string(reply), c.reply);
  // Length is the stored reply's size only on success or an empty answer, and 0 otherwise.
  EXPECT_EQ(length, r > 0 || r == halv::kEmptyAnswer ? c.reply.size() : 0u);
  EXPECT_GE(elapsed, c.minElapsedMs);
  EXPECT_LT(elapsed, 10000u);
  EXPECT_EQ(sim->CountLines("get -ver"), c.attempts);
}

// A rejection with "?" or "Unsupported" uses all three tries and gives -34, while a single "ERROR"
// is recovered on the second try. Echo stops at once with -32. All-silent attempts give -21, each
// waiting at least its time-out plus 50 ms, so at least 3 × 150 = 450. Silence after rejections
// gives -22 instead. An empty "\r\r>" gives -31 but is still stored. Split or late answers are
// reassembled within the time-out.
INSTANTIATE_TEST_SUITE_P(
    Table, Exchange,
    ::testing::Values(
        ExchangeCase{"Answer", {}, 100, 0, kAnswer, 1, 0},
        ExchangeCase{"RejectedEveryTime", {AnyLineFault(LineFault::kReject, -1, "?")}, 100, -34, "", 3, 0},
        ExchangeCase{"ErrorThenAnswer", {AnyLineFault(LineFault::kReject, 1, "ERROR")}, 100, 0, kAnswer, 2, 0},
        ExchangeCase{"Unsupported", {AnyLineFault(LineFault::kReject, -1, "Unsupported")}, 100, -34, "", 3, 0},
        ExchangeCase{"Echo", {AnyLineFault(LineFault::kEcho, -1)}, 100, -32, "", 1, 0},
        ExchangeCase{"SilentAfterRejection",
                     {AnyLineFault(LineFault::kReject, 2, "?"), AnyLineFault(LineFault::kSilent, -1)}, 100, -22, "", 3, 100},
        ExchangeCase{"SilentThenRejected", {AnyLineFault(LineFault::kSilent, 2), AnyLineFault(LineFault::kReject, -1, "?")},
                     100, -34, "", 3, 200},
        ExchangeCase{"AllSilent", {AnyLineFault(LineFault::kSilent, -1)}, 100, -21, "", 3, 3 * (100 + 50)},
        ExchangeCase{"EmptyAnswer", {AnyLineFault(LineFault::kReply, -1, "\r\r>")}, 100, -31, "\r\r>", 1, 0},
        ExchangeCase{"SplitInPieces", {AnyLineFault(LineFault::kSplit, -1, "", 250, 3)}, 1000, 0, kAnswer, 1, 500},
        ExchangeCase{"Late", {AnyLineFault(LineFault::kLate, -1, "", 300)}, 1000, 0, kAnswer, 1, 300}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// The 10-byte buffer takes 9 characters and a terminator. The result is the full 103 bytes, and
// the log reports 103 − 9 = 94 bytes beyond what was stored.
TEST_F(DeviceFixture, OverLongAnswerIsCutToTheCapacity) {
  auto& s = StartInstrument();
  const std::string longAnswer = "\r" + std::string(100, 'x') + "\r>";
  s.AddFault(AnyLineFault(LineFault::kReply, -1, longAnswer));
  OpenCable(3);
  char reply[10];
  uint32_t length = sizeof reply, elapsed = 0;
  int r = DeviceCommand(conn.get(), "get -ver\r", '>', 200, reply, &length, &elapsed);
  EXPECT_EQ(r, static_cast<int>(longAnswer.size()));
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(std::string(reply), longAnswer.substr(0, 9));
  EXPECT_NE(LogText().find("DeviceCommand got 94 more bytes than expected (get -ver\r)"), std::string::npos);
}

// With no reply buffer, the answer's 10-byte size is still returned and length keeps its 7.
TEST_F(DeviceFixture, NullReplyLeavesTheLengthAlone) {
  StartInstrument();
  OpenCable(3);
  uint32_t length = 7, elapsed = 0;
  int r = DeviceCommand(conn.get(), "get -ver\r", '>', 200, nullptr, &length, &elapsed);
  EXPECT_EQ(r, static_cast<int>(kAnswer.size()));
  EXPECT_EQ(length, 7u);
}

TEST_F(DeviceFixture, EchoIsLoggedAsABrokenLine) {
  auto& s = StartInstrument();
  s.AddFault(AnyLineFault(LineFault::kEcho, -1));
  OpenCable(3);
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  EXPECT_EQ(DeviceCommand(conn.get(), "get -ver\r", '>', 200, reply, &length, &elapsed), -32);
  EXPECT_NE(LogText().find("DeviceCommand is hearing echoed commands -- device is broken? Relay active?"),
            std::string::npos);
}

// The 300 ms extra is added to every attempt, so two silent tries take at least 2 × (50 + 300 +
// 50) = 800 ms.
TEST_F(DeviceFixture, ExtraTimeOutLengthensEverySilentAttempt) {
  auto& s = StartInstrument();
  s.AddFault(AnyLineFault(LineFault::kSilent, -1));
  OpenCable(2);
  LinkOptions o{};
  o.cableTries = 2;
  o.extraTimeoutMs = 300;
  ASSERT_EQ(SetLinkOptions(conn.get(), &o, kSet), 1);
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 0;
  EXPECT_EQ(DeviceCommand(conn.get(), "get -ver\r", '>', 50, reply, &length, &elapsed), -21);
  EXPECT_GE(elapsed, 2u * (50 + 300 + 50));
}

// The port was never opened, so the first write fails and nothing is retried: the closed-port line
// is logged once, length is zeroed and elapsed falls below its preset 99.
TEST_F(DeviceFixture, ClosedPortFailsAtTheFirstAttempt) {
  StartInstrument();
  SetTries(3);
  char reply[32];
  uint32_t length = sizeof reply, elapsed = 99;
  EXPECT_EQ(DeviceCommand(conn.get(), "get -ver\r", '>', 100, reply, &length, &elapsed), -21);
  EXPECT_EQ(length, 0u);
  EXPECT_LT(elapsed, 99u);
  EXPECT_EQ(Count(LogText(), "HSWrite tried to write to a closed port"), 1u);
}

TEST_F(DeviceFixture, NoTriesAllowedIsNoSuccess) {
  StartInstrument();
  OpenCable(3);
  // With zero tries no attempt is made: the result is -22 and the reply is emptied.
  conn->currentTries = 0;
  char reply[32] = "x";
  uint32_t length = sizeof reply, elapsed = 0;
  EXPECT_EQ(DeviceCommand(conn.get(), "get -ver\r", '>', 100, reply, &length, &elapsed), -22);
  EXPECT_EQ(reply[0], '\0');
}

}  // namespace
