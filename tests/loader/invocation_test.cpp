// Starting the loader: the boot line to the running firmware, the wake and connect exchanges,
// the check for a loader that already runs, and the connect sequence of the host.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "loader_fixture.h"
#include "sim/script.h"

using namespace loadertest;
using halvsim::BootAnswer;
using halvsim::LoaderSimConfig;
using halvsim::LoaderState;

namespace {

// One row of the BSLInvocation table. It sets the simulated instrument's type, how it answers the
// boot line, how often it errs and the state it starts in. It expects a return value, the
// simulator's count of boot lines, whether the wake went out, the host's speed afterwards and a
// text the log must contain. In error_always an errorTimes of -1 goes with three boot lines and
// the failure, while error_once's 1 costs a single extra line.
struct InvocationCase {
  const char* name;
  int type;
  BootAnswer answer;
  int errorTimes;
  LoaderState start;
  int result;
  int bootLines;
  bool woken;  // the carriage return and "P" of the second phase were sent
  int32_t finalBaud;
  const char* logLine;
  // The instrument is known to run its firmware still: it refused the (last) boot line.
  bool firmwareKept = false;
};

// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const InvocationCase& c, std::ostream* os) { *os << c.name; }

class InvocationTest : public LoaderFixture, public ::testing::WithParamInterface<InvocationCase> {};

TEST_P(InvocationTest, BootLineAndConnect) {
  const InvocationCase& c = GetParam();
  LoaderSimConfig config;
  config.type = c.type;
  config.bootAnswer = c.answer;
  config.errorTimes = c.errorTimes;
  config.start = c.start;
  Start(config);
  OpenConnected(9600);
  // Set to 1 first, so the expectation below shows whether the call cleared it; in the table it
  // stays set only in error_always and no_loader.
  host->firmwareKept = 1;
  EXPECT_EQ(BSLInvocation(host.get(), sim->LoaderBaud()), c.result);
  EXPECT_EQ(host->firmwareKept != 0, c.firmwareKept);
  // The simulator counts the boot lines it saw; there are none when its loader already waits or is
  // connected.
  EXPECT_EQ(sim->BootLines(), c.bootLines);
  // The host moves to the loader's speed only when it wakes the loader: loader_at_57600 ends at
  // 57600, while question_mark_57600 stays at 9600.
  EXPECT_EQ(host->hostBaud, c.finalBaud);
  const std::string sent = peer.HostBytes();
  // Any 'P' among the host's bytes counts as the wake.
  EXPECT_EQ(sent.find('P') != std::string::npos, c.woken) << sent;
  if (c.woken) {
    // A wake that went out must have left the simulated loader connected.
    EXPECT_EQ(sim->State(), LoaderState::kConnected);
  }
  EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
  // Every boot line is exactly the guard line of this build.
  size_t boots = 0;
  // Each "boot " found must be followed by the build's guard and a carriage return within 10
  // characters, so the comparison also holds the guard to four characters; at += 5 steps past the
  // match before searching again.
  for (size_t at = 0; (at = sent.find("boot ", at)) != std::string::npos; at += 5) {
    EXPECT_EQ(sent.compare(at, 10, std::string("boot ") + HALVBSL_BOOT_GUARD + "\r"), 0);
    ++boots;
  }
  // The simulator's count is only a lower bound; every boot line the host sent, counted or not,
  // must still match the guard above.
  EXPECT_GE(boots, static_cast<size_t>(c.bootLines));
}

// Read against LoaderState, the rows show three behaviours. A loader already connected takes
// neither boot line nor wake. A waiting one takes no boot line but is woken. A '?' answer to the
// boot line ends the call with success and no wake.
INSTANTIATE_TEST_SUITE_P(
    Answers, InvocationTest,
    ::testing::Values(
        InvocationCase{"ok", 7, BootAnswer::kOK, 0, LoaderState::kFirmware, 1, 1, true, 9600,
                       "BSLInvocation successful (1 tries)"},
        InvocationCase{"error_once", 7, BootAnswer::kError, 1, LoaderState::kFirmware, 1, 2, true, 9600,
                       "BSLInvocation successful (1 tries)"},
        InvocationCase{"error_always", 7, BootAnswer::kError, -1, LoaderState::kFirmware, -110, 3, false, 9600,
                       "BSLInvocation failed with error -110", true},
        InvocationCase{"no_loader", 7, BootAnswer::kMissing, 0, LoaderState::kFirmware, -112, 1, false, 9600,
                       "BSLInvocation failed with error -112", true},
        InvocationCase{"silent_firmware", 7, BootAnswer::kSilent, 0, LoaderState::kFirmware, -112, 3, false, 9600,
                       "BSLInvocation failed with error -112"},
        // '?' means the loader is already running: no wake, and the port stays at 9600.
        InvocationCase{"question_mark", 7, BootAnswer::kQuestion, 0, LoaderState::kFirmware, 1, 1, false, 9600,
                       "BSLInvocation found the HalvBSL already active"},
        InvocationCase{"question_mark_57600", 15, BootAnswer::kQuestion, 0, LoaderState::kFirmware, 1, 1, false, 9600,
                       "BSLInvocation found the HalvBSL already active"},
        InvocationCase{"loader_active", 7, BootAnswer::kOK, 0, LoaderState::kConnected, 1, 0, false, 9600,
                       "BSLInvocation found the HalvBSL already active"},
        InvocationCase{"loader_waiting", 7, BootAnswer::kOK, 0, LoaderState::kWaiting, 1, 0, true, 9600,
                       "BSLInvocation successful (1 tries)"},
        InvocationCase{"loader_at_57600", 15, BootAnswer::kOK, 0, LoaderState::kFirmware, 1, 1, true, 57600,
                       "BSLInvocation successful (1 tries)"},
        // A waiting loader answers the boot line at 9600 with '$', whatever its own speed.
        InvocationCase{"loader_waiting_at_57600", 15, BootAnswer::kOK, 0, LoaderState::kWaiting, 1, 0, true, 57600,
                       "BSLInvocation successful (1 tries)"}),
    [](const ::testing::TestParamInfo<InvocationCase>& info) { return std::string(info.param.name); });

// Runs against a fixed script on the pseudo-terminal instead of the simulator, so sim stays empty;
// the script alternates what the host must send with what the peer answers.
class ScriptedInvocationTest : public LoaderFixture {};

// The reply to the boot line carries other text and a '>' prompt, and the host still takes it as a
// start. After that one boot line it sends a bare carriage return and gets '$', then sends 'P' and
// gets '#'.
TEST_F(ScriptedInvocationTest, OtherTextOnTheFirstBootLineCountsAsAStart) {
  using namespace halvsim;
  peer.Start(Script({ExpectUntil('\r'), Send("\rQP 1.26\r>"), ExpectUntil('\r'), Send("$"), ExpectUntil('P'), Send("#")}));
  OpenConnected(9600);
  EXPECT_EQ(BSLInvocation(host.get(), 9600), 1);
  EXPECT_EQ(peer.HostBytes(), std::string("boot ") + HALVBSL_BOOT_GUARD + "\r\rP");
}

// The first wake's carriage return gets "\r>" instead of '$', and the host's next carriage return
// gets '$', so the log records two tries.
TEST_F(ScriptedInvocationTest, LatePromptSpoilsTheFirstWake) {
  using namespace halvsim;
  peer.Start(Script({ExpectUntil('\r'), Send("\rOK\r"), ExpectUntil('\r'), Send("\r>"), ExpectUntil('\r'), Send("$"),
                     ExpectUntil('P'), Send("#")}));
  OpenConnected(9600);
  EXPECT_EQ(BSLInvocation(host.get(), 9600), 1);
  EXPECT_NE(LogText().find("BSLInvocation successful (2 tries)"), std::string::npos);
}

// Three rounds of carriage return, '$' and 'P' with no '#' use up the three retries that
// OpenConnected sets by default; the boot line goes out once and only the wake repeats.
TEST_F(ScriptedInvocationTest, NoHashAfterP) {
  using namespace halvsim;
  std::vector<ScriptStep> steps = {ExpectUntil('\r'), Send("\rOK\r")};
  for (int i = 0; i < 3; ++i) {
    steps.push_back(ExpectUntil('\r'));
    steps.push_back(Send("$"));
    steps.push_back(ExpectUntil('P'));
  }
  peer.Start(Script(steps));
  OpenConnected(9600);
  EXPECT_EQ(BSLInvocation(host.get(), 9600), -110);
  EXPECT_EQ(peer.HostBytes(), std::string("boot ") + HALVBSL_BOOT_GUARD + "\r\rP\rP\rP");
}

// With retries set to 0, both calls return -22 before a single byte is sent, and the connect
// leaves the port released.
TEST_F(ScriptedInvocationTest, NoTriesAllowed) {
  peer.Start(halvsim::Script({}));
  OpenConnected(9600, 0);
  EXPECT_EQ(BSLInvocation(host.get(), 9600), -22);
  EXPECT_EQ(BSLConnect(host.get(), Port(), 9600, kNoProgress, 0), -22);
  EXPECT_EQ(host->connected, 0) << "a failed connect releases the port";
  EXPECT_EQ(peer.HostBytes(), "");
}

// One state the simulated loader starts in, against what BSLCheck returns for it.
struct CheckCase {
  const char* name;
  LoaderState start;
  int result;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTest : public LoaderFixture, public ::testing::WithParamInterface<CheckCase> {};

// Type 15's loader runs at 57600, and BSLCheck is asked at that speed: a waiting loader gives -81,
// a connected one -80, and firmware still running gives -21.
TEST_P(CheckTest, LooksForARunningLoaderAtItsSpeed) {
  LoaderSimConfig config;
  config.type = 15;
  config.start = GetParam().start;
  Start(config);
  EXPECT_EQ(BSLCheck(host.get(), Port(), 57600), GetParam().result);
  // The port stays open at the loader's speed whatever the answer.
  EXPECT_EQ(host->connected, 1);
  EXPECT_EQ(host->hostBaud, 57600);
}

INSTANTIATE_TEST_SUITE_P(States, CheckTest,
                         ::testing::Values(CheckCase{"waiting", LoaderState::kWaiting, -81},
                                           CheckCase{"active", LoaderState::kConnected, -80},
                                           CheckCase{"firmware", LoaderState::kFirmware, -21}),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

class ConnectTest : public LoaderFixture {};

// An empty and a null port name both fail with -10 without opening anything.
TEST_F(ConnectTest, RefusesAMissingPortName) {
  EXPECT_EQ(BSLConnect(host.get(), "", 9600, kShowProgress, 3), -10);
  EXPECT_EQ(BSLConnect(host.get(), nullptr, 9600, kShowProgress, 3), -10);
  EXPECT_EQ(host->connected, 0);
  // A path that does not exist fails at the open with -2, and the log names that error.
  const std::string missing = ::testing::TempDir() + "no-such-port";
  // Cleared first, because BSLConnect sets firmwareKept to 1 when it fails before any boot line.
  host->firmwareKept = 0;
  EXPECT_EQ(BSLConnect(host.get(), missing.c_str(), 9600, kShowProgress, 3), -2);
  EXPECT_EQ(host->firmwareKept, 1) << "no boot line went out";
  EXPECT_NE(LogText().find("BSLConnect received error while opening serial port (-2)"), std::string::npos);
}

TEST_F(ConnectTest, ConnectsAndReadsTheLoaderVersion) {
  LoaderSimConfig config;
  config.loaderVersion = 37;
  Start(config);
  // On success BSLConnect returns the loader's version, here 37, and the simulator sees exactly
  // one framed command, 'g'.
  EXPECT_EQ(BSLConnect(host.get(), Port(), 9600, kShowProgress, 3), 37);
  EXPECT_EQ(host->loaderVersion, 37);
  EXPECT_EQ(host->connected, 1);
  EXPECT_EQ(FrameList(sim->Frames()), std::vector<std::string>{"g"});
  EXPECT_NE(LogText().find("BSLConnect connected to device running HalvBSL version 37"), std::string::npos);
  EXPECT_EQ(BSLDisconnect(host.get()), 1);
  // The second disconnect returns 0 because the host is no longer connected.
  EXPECT_EQ(BSLDisconnect(host.get()), 0);
}

TEST_F(ConnectTest, AcknowledgementsWithoutAVersion) {
  using namespace halvsim;
  // Each try starts with the boot line again; the loader, already running, answers '?'.
  peer.Start(Script({ExpectUntil('\r'), Send("\rOK\r"), ExpectUntil('\r'), Send("$"), ExpectUntil('P'), Send("#"),
                     ExpectUntil('\r'), Send("+\r"), ExpectUntil('\r'), Send("?\r"), ExpectUntil('\r'), Send("+\r"),
                     ExpectUntil('\r'), Send("?\r"), ExpectUntil('\r'), Send("+-5+\r")}));
  // When no answer carries a version, the connect returns 1 and loaderVersion stays 0.
  EXPECT_EQ(BSLConnect(host.get(), Port(), 9600, kShowProgress, 3), 1);
  EXPECT_EQ(host->loaderVersion, 0);
  EXPECT_EQ(host->connected, 1);
}

TEST_F(ConnectTest, RefusedVersionQueryFailsAndReleasesThePort) {
  LoaderSimConfig config;
  // The simulator refuses the 'g' frame, so both of the two tries fail.
  Start(config, {{halvsim::LoaderFault::kRefuse, 'g', 1, -1, -1}});
  // The connect fails with -1 and gives the port back.
  EXPECT_EQ(BSLConnect(host.get(), Port(), 9600, kShowProgress, 2), -1);
  EXPECT_EQ(host->connected, 0);
  // Each try starts with the boot line again, which the running loader does not know.
  EXPECT_EQ(FrameList(sim->Frames()), (std::vector<std::string>{"g", "b", "g"}));
  EXPECT_NE(LogText().find("BSLConnect failed to connect to device (error -1)"), std::string::npos);
}

// The boot lines go unanswered, and the check finds a loader waiting: the connect gives up with
// the invocation's error and lets the port go.
TEST_F(ConnectTest, InvocationFailsAndTheCheckFindsTheLoaderWaiting) {
  using namespace halvsim;
  // Three boot lines go unanswered; the fourth carriage return, sent on its own, belongs to the
  // check and is answered with '$'.
  peer.Start(Script({ExpectUntil('\r'), ExpectUntil('\r'), ExpectUntil('\r'), ExpectUntil('\r'), Send("$")}));
  // The connect returns the invocation's -112 rather than anything from the check, and it releases
  // the port.
  EXPECT_EQ(BSLConnect(host.get(), Port(), 57600, kShowProgress, 3), -112);
  EXPECT_EQ(host->connected, 0);
  EXPECT_NE(LogText().find("BSLCheck found the HalvBSL waiting for a connection"), std::string::npos);
  const std::string boot = std::string("boot ") + HALVBSL_BOOT_GUARD + "\r";
  EXPECT_EQ(peer.HostBytes(), boot + boot + boot + "\r");
}

}  // namespace
