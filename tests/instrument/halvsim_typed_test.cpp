// The simulated instruments as halvsim presents them: started by type, with faults given on its
// command line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "instrument/halv_protocol.h"
#include "tests/support/halvsim_child.h"

namespace {

using Child = testsupport::HalvsimChild;
constexpr auto Spawn = testsupport::SpawnHalvsim;
constexpr auto Finish = testsupport::FinishHalvsim;

// Reads the first line the child prints, which is its port path, with the newline removed. It
// gives an empty string if nothing can be read, which the test treats as a failure.
std::string PortOf(Child& c) {
  char line[256] = {};
  if (!fgets(line, sizeof line, c.out)) return "";
  line[strcspn(line, "\n")] = '\0';
  return line;
}

// Each row starts halvsim as a child with a type and its fault options, connects over the printed
// port, and checks the type, the battery percent and the firmware verdict. A post text of Code
// Corrupt! makes HPCheckFirmware give kNotSupported, and each child must exit with status 0.
TEST(HalvsimTyped, PresentsEachTypeWithItsFaults) {
  struct Row {
    std::vector<std::string> args;
    int8_t type;
    int battery;  // -2: not asked
    int firmware;
  } rows[] = {
      {{"typed", "type=7", "battery=9"}, 7, 9, 1},
      {{"typed", "type=15", "post=Code Corrupt!"}, 15, -2, halv::kNotSupported},
      {{"typed", "type=21"}, 21, -2, 1},
      {{"typed", "type=3"}, 3, 77, 1},
      {{"typed", "type=3", "crlf"}, 3, 77, 1},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.args[1] + (row.args.size() > 2 ? " " + row.args[2] : ""));
    Child c = Spawn(row.args);
    ASSERT_GT(c.pid, 0);
    const std::string port = PortOf(c);
    ASSERT_FALSE(port.empty());
    {
      Halv_protocol proto(nullptr);
      InstrumentInfo info{};
      ASSERT_EQ(HPConnect(&proto, port.c_str(), kHPBaudIndex9600, 1, &info), 1);
      EXPECT_EQ(info.type, row.type);
      if (info.needsLogin) {
        EXPECT_EQ(HPLogin(&proto), 1);
      }
      if (row.battery != -2) {
        int percent = 0;
        EXPECT_EQ(HPCheckBattery(&proto, &percent), 1);
        EXPECT_EQ(percent, row.battery);
      }
      EXPECT_EQ(HPCheckFirmware(&proto, info.postInit), row.firmware);
      HPDisconnect(&proto, kSendLogout);
    }
    EXPECT_EQ(Finish(c), 0);
  }
  // Given type 8, halvsim exits with status 2, and no connection is tried.
  Child bad = Spawn({"typed", "type=8"});
  ASSERT_GT(bad.pid, 0);
  EXPECT_EQ(Finish(bad), 2);
}

}  // namespace
