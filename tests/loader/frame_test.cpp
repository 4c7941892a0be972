// Frames, checksums and acknowledgements of the loader's framed commands, over a pty.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "loader_fixture.h"
#include "sim/script.h"

using namespace loadertest;

namespace {

// Checksums worked out by hand: signed character sum of letter, payload and '.', mod 65535.
struct FrameCase {
  char letter;
  std::string payload;
  // The whole frame is letter, payload, '.', four hex checksum digits and a carriage return, which
  // is seven bytes beyond the payload.
  std::string frame;
};

// Built once on first call and shared by both frame tests; the two-forms test relies on index 9
// being the 'V' frame. Example: 'g' alone sums 'g' 103 and '.' 46 to 149, 0x95, written as "0095";
// "@1100" sums 64+49+49+48+48+46 = 304, 0x130.
const std::vector<FrameCase>& FrameCases() {
  static const std::vector<FrameCase> cases = {
      {'g', "", "g.0095\r"},
      {'@', "1100", "@1100.0130\r"},
      {'@', "01100", "@01100.0160\r"},
      {'X', "1000", "X1000.0147\r"},
      {'X', "1080", "X1080.014F\r"},
      {'X', "F900", "XF900.0165\r"},
      {'X', "02100", "X02100.0179\r"},
      {'X', "10000", "X10000.0177\r"},
      {'W', "120FFF0E", "W120FFF0E.025F\r"},
      {'V', "FFFFFFFFFFFFFFFF11BCFFFFFFFFFFFFFFFF1250FFFFFFFFFFFF1100FFFF1274",
       "VFFFFFFFFFFFFFFFF11BCFFFFFFFFFFFFFFFF1250FFFFFFFFFFFF1100FFFF1274.10E3\r"},
      {'W', std::string(512, 'F'), "W" + std::string(512, 'F') + ".8C85\r"},
      {'W', std::string(512, '0'), "W" + std::string(512, '0') + ".6085\r"},
  };
  return cases;
}

TEST(BSLFrame, BuildsFramesWithTheirChecksums) {
  for (const auto& c : FrameCases()) {
    char buffer[kBSLFrameBufferSize];
    // The result is the frame's length in bytes, positive on success.
    int n = BSLBuildFrame(buffer, sizeof buffer, c.letter, c.payload.data(), c.payload.size());
    ASSERT_GT(n, 0) << c.frame;
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.frame);
  }
}

TEST(BSLFrame, ChecksumIsModulo65535OfSignedCharacters) {
  std::vector<char> ones(65535, 1);
  EXPECT_EQ(BSLChecksum(ones.data(), ones.size()), 0);  // 65536 would leave 65535
  ones.push_back(1);
  EXPECT_EQ(BSLChecksum(ones.data(), ones.size()), 1);
  const char high[] = {'W', static_cast<char>(0x80), '.'};
  // 'W' is 87, 0x80 read as a signed char is -128, and '.' is 46, giving a total of 5.
  EXPECT_EQ(BSLChecksum(high, 3), 87 - 128 + 46);
  // A frame never carries a byte that would make the sum negative.
  char buffer[32];
  EXPECT_EQ(BSLBuildFrame(buffer, sizeof buffer, 'W', high + 1, 1), -11);
  // A carriage return inside the payload would end the frame early, so it is refused just like the
  // high byte.
  EXPECT_EQ(BSLBuildFrame(buffer, sizeof buffer, 'W', "1\r2", 3), -11);
  EXPECT_EQ(BSLBuildFrame(buffer, 10, 'W', "1234", 4), -11);  // 11 bytes do not fit 10
}

// A host holding a pty whose peer answers each frame with the next reply of a list.
class BSLCommandTest : public LoaderFixture {
 protected:
  // The peer answers each line it receives with the next stored reply and stays silent once the
  // list is used up. next_ carries over between commands, so replies run on from one call to the
  // next.
  void StartReplies(std::vector<std::string> replies) {
    replies_ = std::move(replies);
    peer.Start(halvsim::CommandLine([this](halvsim::PeerLink& link, const std::string&) {
      if (next_ < replies_.size()) link.Send(replies_[next_++]);
      return true;
    }));
  }
  std::vector<std::string> replies_;
  size_t next_ = 0;
};

TEST_F(BSLCommandTest, SendsExactFramesInBothForms) {
  // The list holds spare acknowledgements beyond the twelve cases and the three numeric commands.
  std::vector<std::string> acks(FrameCases().size() + 4, "+\r");
  StartReplies(acks);
  OpenConnected(9600);
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  std::string expected;
  for (const auto& c : FrameCases()) {
    // 'g' has no payload, so it goes with a null pointer and length 0. The 'V' command waits for
    // '+' instead of a carriage return.
    const char* payload = c.letter == 'g' ? nullptr : c.payload.data();
    EXPECT_EQ(BSLCommand(host.get(), c.letter, payload, static_cast<uint32_t>(c.payload.size()),
                         c.letter == 'V' ? '+' : '\r', reply, &ms),
              2)
        << c.frame;
    expected += c.frame;
  }
  // The numeric form writes the same frames from values.
  const uint32_t four[] = {0x1000};
  const uint32_t five[] = {0x10000};
  EXPECT_EQ(BSLCommand(host.get(), 'X', four, 1, '\r', reply, &ms, kFourDigits), 2);
  EXPECT_EQ(BSLCommand(host.get(), 'X', five, 1, '\r', reply, &ms, kFiveDigits), 2);
  // Sixteen vector words in four-digit form must yield exactly frame 9's payload, so host->vectors
  // starts out holding those sixteen words.
  EXPECT_EQ(BSLCommand(host.get(), 'V', host->vectors, 16, '+', reply, &ms, kFourDigits), 2);
  expected += "X1000.0147\rX10000.0177\r";
  expected += FrameCases()[9].frame;
  // The whole byte stream is compared, so any extra or missing byte between frames fails.
  EXPECT_EQ(peer.HostBytes(), expected);
}

TEST_F(BSLCommandTest, ClassifiesReplies) {
  struct Case {
    std::string reply;
    int result;
  };
  // An accepted reply returns the number of characters read: "+\r" gives 2, "x+\r" 3 and "+12+\r"
  // 5, and the 32-character reply is cut at 20.
  const std::vector<Case> cases = {
      {"+\r", 2},
      {"x+\r", 3},  // '+' as the second character
      {"-+\r", 3},  // the '+' test comes first
      {"+12+\r", 5},
      {"-\r", -1},
      {"?\r", -1},
      {"xx+\r", -1},
      {"ERROR\r", -1},
      {"+" + std::string(30, 'a') + "\r", 20},  // at most 20 characters are read
      {"", -21},                               // nothing within the wait
  };
  std::vector<std::string> replies;
  for (const auto& c : cases) replies.push_back(c.reply);
  StartReplies(replies);
  OpenConnected(9600);
  for (const auto& c : cases) {
    char reply[kBSLReplySize + 8];
    // The '#' fill shows where writing stops. The byte at kBSLReplySize must stay untouched, and
    // the string must end right after what was read.
    memset(reply, '#', sizeof reply);
    uint32_t ms = 0;
    int r = BSLCommand(host.get(), 'X', "1000", 4, '\r', reply, &ms);
    EXPECT_EQ(r, c.result) << "reply \"" << c.reply << "\"";
    size_t got = c.reply.empty() ? 0 : std::min<size_t>(c.reply.size(), kBSLMaxReply);
    EXPECT_EQ(std::string(reply), c.reply.substr(0, got)) << "terminated after what was read";
    EXPECT_EQ(reply[kBSLReplySize], '#');
    if (c.reply.empty()) {
      EXPECT_GE(ms, 1000u);
    }
  }
}

// A '+' without its terminator is accepted, with result 1, but only once the full wait has run
// out.
TEST_F(BSLCommandTest, AcknowledgementWithoutTerminatorCountsAfterTheWait) {
  StartReplies({"+"});
  OpenConnected(9600);
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  EXPECT_EQ(BSLCommand(host.get(), 'X', "1000", 4, '\r', reply, &ms), 1);
  EXPECT_GE(ms, 1000u);
  EXPECT_STREQ(reply, "+");
}

TEST_F(BSLCommandTest, RefusesBeforeSendingAnything) {
  StartReplies(std::vector<std::string>(8, "+\r"));
  char reply[kBSLReplySize];
  uint32_t ms = 0;
  std::string big(513, '0');
  std::vector<uint32_t> values(128, 0x1234);
  // Not connected: -21 comes first.
  EXPECT_EQ(BSLCommand(host.get(), 'W', big.data(), 513, '\r', reply, &ms), -21);
  EXPECT_EQ(BSLCommand(host.get(), 'X', values.data(), 129, '\r', reply, &ms, kFourDigits), -21);
  OpenConnected(9600);
  EXPECT_EQ(BSLCommand(host.get(), 'W', big.data(), 513, '\r', reply, &ms), -11);
  EXPECT_EQ(BSLCommand(host.get(), 'W', nullptr, 4, '\r', reply, &ms), -10);
  EXPECT_EQ(BSLCommand(host.get(), 'W', "0000", 4, '\r', nullptr, &ms), -10);
  EXPECT_EQ(BSLCommand(host.get(), 'W', "00\x01" "0", 4, '\r', reply, &ms), -11);
  // Frame length is payload plus seven. 128 four-digit values give 519 bytes and fit, while 129 do
  // not; 107 five-digit values give 542 bytes and fit, while 108 (547) do not.
  EXPECT_EQ(BSLCommand(host.get(), 'X', values.data(), 129, '\r', reply, &ms, kFourDigits), -11);
  EXPECT_EQ(BSLCommand(host.get(), 'X', values.data(), 108, '\r', reply, &ms, kFiveDigits), -11);
  const uint32_t wide4[] = {0x10000};
  const uint32_t wide5[] = {0x100000};
  // 0x10000 needs five hex digits and 0x100000 needs six, so neither fits its form.
  EXPECT_EQ(BSLCommand(host.get(), 'X', wide4, 1, '\r', reply, &ms, kFourDigits), -11);
  EXPECT_EQ(BSLCommand(host.get(), 'X', wide5, 1, '\r', reply, &ms, kFiveDigits), -11);
  peer.Stop();
  // None of the refused commands wrote a single byte.
  EXPECT_EQ(peer.HostBytes(), "");

  // The largest frames of each form fit the frame buffer.
  StartReplies(std::vector<std::string>(3, "+\r"));
  EXPECT_EQ(BSLCommand(host.get(), 'X', values.data(), 128, '\r', reply, &ms, kFourDigits), 2);
  EXPECT_EQ(BSLCommand(host.get(), 'X', values.data(), 107, '\r', reply, &ms, kFiveDigits), 2);
  EXPECT_EQ(BSLCommand(host.get(), 'W', big.data(), 512, '\r', reply, &ms), 2);
  EXPECT_EQ(peer.HostBytes().size(), (128 * 4 + 7) + (107 * 5 + 7) + (512 + 7u));
}

}  // namespace
