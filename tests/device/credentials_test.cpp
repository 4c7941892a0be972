// Credentials never reach the log: the log runs at its highest threshold (every line of every
// lower one is in it too), and every line that quotes a command or a reply is checked.
#include <string>

#include "build_settings.h"
#include "comm/log_redact.h"
#include "sim/line_faults.h"
#include "tests/device/device_fixture.h"

using halvsim::ReplyFault;

namespace {


// The access code comes from the build settings. It is asserted non-empty below, because an empty
// code would make the absence checks meaningless.
const std::string kCode = HALVBSL_ACCESS_CODE;
const std::string kPassword = "s3cr3t pass";
const std::string kKey = "0123456789abcdef0123456789ABCDEF";

// Each fault forces a log line that quotes a credential. Over-long replies overflow the 16-byte
// buffer, so the command is quoted. A version reply carrying the code cannot be parsed and is
// quoted. A baud reply without a prompt is quoted as a failure. The log must show every one
// masked, and none raw.
TEST_F(DeviceFixture, NoCredentialInTheLog) {
  ASSERT_FALSE(kCode.empty());
  auto& logger = StartLogger();
  const std::string longReply = "\rOK " + std::string(80, '.') + "\r>";
  logger.AddFault(ReplyFault("set -passwd", longReply));
  logger.AddFault(ReplyFault("set -authkey", longReply));
  logger.AddFault(ReplyFault("get -teakey", "\r" + kKey + "\r>"));
  logger.AddFault(ReplyFault("login *", "\r" + kCode + " OK " + std::string(60, '.') + "\r>"));
  logger.AddFault(ReplyFault("get -ver", "\rcode " + kCode + "\r>"));
  logger.AddFault(ReplyFault("set -baud", "\r" + kCode + " K"));
  OpenCable(1);

  // Over-long replies to commands that carry a credential: the line quotes the command.
  const std::string commands[] = {"set -passwd " + kPassword + "\r", "set -authkey " + kKey + "\r",
                                  "login *" + kCode + "\r", "get -teakey\r"};
  for (const auto& command : commands) {
    char reply[16];
    uint32_t length = sizeof reply, elapsed = 0;
    EXPECT_GT(DeviceCommand(conn.get(), command.c_str(), '>', 400, reply, &length, &elapsed), 0) << command;
  }
  // Lines that quote a device's reply.
  EXPECT_EQ(VerCommand(conn.get(), kSkipShow), -30);
  // New firmware is set so that SetBaudCommand actually sends and then quotes the reply it hears.
  conn->deviceInfo.newFirmware = 1;
  EXPECT_EQ(SetBaudCommand(conn.get(), 115200), -30);

  const std::string log = LogText();
  EXPECT_NE(log.find("DeviceCommand got"), std::string::npos);
  EXPECT_NE(log.find("(set -passwd ********\r)"), std::string::npos);
  EXPECT_NE(log.find("(set -authkey ********\r)"), std::string::npos);
  EXPECT_NE(log.find("(login *********\r)"), std::string::npos);
  EXPECT_NE(log.find("VerCommand couldn't decipher \"\rcode ********\r>\""), std::string::npos);
  EXPECT_NE(log.find("SetBaudCommand failed: heard: \r******** K"), std::string::npos);
  EXPECT_EQ(log.find(kCode), std::string::npos);
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

// Only values are masked, each with eight stars whatever their length: "abc def" (7 characters)
// and the 32-character key both become eight stars. Get commands, ordinary login names and other
// settings pass unchanged. After "login *" the eight mask stars follow the literal star, and a
// null input gives an empty string.
TEST(LogRedaction, MasksCredentialValuesOnly) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"set -passwd abc def\r", "set -passwd ********\r"},
      {"set -authkey " + kKey + "\r", "set -authkey ********\r"},
      {"get -passwd\r", "get -passwd\r"},
      {"login *" + kCode + "\r\n\r", "login *********\r\n\r"},
      {"login LOGGER1\r", "login LOGGER1\r"},
      {"\r" + kCode + "\r>", "\r********\r>"},
      {"set -site Lake\r", "set -site Lake\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactForLog(c.in.c_str()), c.out) << c.in;
  EXPECT_EQ(RedactForLog(nullptr), "");
}

}  // namespace
