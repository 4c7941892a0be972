// The updater killed in the middle of the upload, against the halvsim program as a user would
// run it: both are processes of their own, as the updater and the instrument are. The instrument
// is left in its loader with part of the new firmware; the next run in the same settings folder
// takes the loader road and puts every setting back from the file the first run left.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/serial.h"
#include "platform/clock.h"
#include "tests/support/halvsim_child.h"
#include "tests/support/port_exchange.h"
#include "tests/workflow/core_road.h"

// The test program started as one run of the updater (unfinished_update_test.cpp).
extern const char kUpdateChildFlag[];

namespace {

namespace fs = std::filesystem;

// Shorter than the host's wait for an answer: an updater that is not killed in it goes on.
constexpr int kStallMs = 800;

// The instrument halvsim presents and the updater's image for it.
struct Instrument {
  const char* name;
  int type;
  const char* displayName;
  uint32_t version;
  int imageFrames;   // 0: the built-in image (type 7); else an image of this many data frames
  int stalledFrame;  // the data frame whose answer halvsim holds back, in the image's middle
  int32_t loaderBaud;
};

std::ostream& operator<<(std::ostream& os, const Instrument& row) { return os << row.name; }

// An image of the type's 20-bit flash from 0x2100, frames * 256 bytes, and a reset vector into it.
std::string ImageText(int frames) {
  std::string text = "@2100\r\n";
  for (int i = 0; i < frames * 256; ++i) {
    char byte[8];
    snprintf(byte, sizeof byte, "%02X%s", (i * 7 + 0x31) & 0xFF, i % 16 == 15 ? "\r\n" : " ");
    text += byte;
  }
  return text + "@FFFE\r\n00 21\r\nq\r\n";
}

// One start of the updater in this process.
std::unique_ptr<coreroad::Program> Start(const Instrument& row, const std::string& image,
                                         const std::string& port, const std::string& folder,
                                         const std::string& logPath) {
  return std::make_unique<coreroad::Program>(static_cast<int8_t>(row.type), row.displayName,
                                             row.version, image, port, folder, logPath);
}

// The file without the marks an update puts in it.
std::string WithoutMarks(const std::string& file) {
  std::istringstream in(file);
  std::string out, line;
  while (std::getline(in, line))
    if (line.rfind("erased=", 0) != 0 && line.rfind("newsn=", 0) != 0) out += line + "\n";
  return out;
}

class KilledUpload : public ::testing::TestWithParam<Instrument> {
 protected:
  void SetUp() override {
    const Instrument& row = GetParam();
    port = devices.Path("ttyUSB0");
    logPath = folder.Path("HalvBSL.log");
    settingsPath = folder.Path(std::string(row.displayName) + ".settings.txt");
    if (row.imageFrames > 0) {
      image = images.Path("VS4-2-05.txt");  // the type goes by the name
      ASSERT_TRUE(testsupport::WriteFile(image, ImageText(row.imageFrames)));
    }
    sim = testsupport::SpawnHalvsimWith(
        {"--link", port, "updatable", "type=" + std::to_string(row.type),
         "fault=stall:W:" + std::to_string(row.stalledFrame) + ":1:" + std::to_string(kStallMs)},
        true);
    ASSERT_GT(sim.pid, 0);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, sim.out), nullptr) << "halvsim printed no port";
  }
  void TearDown() override {
    if (sim.pid > 0) {
      EXPECT_EQ(testsupport::FinishHalvsim(sim), 0) << sim.errText;
    }
  }

  // Reads halvsim's standard error until it holds `what`; false after waitMs.
  bool WaitForNote(const std::string& what, int waitMs) {
    const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(waitMs);
    while (notes.find(what) == std::string::npos) {
      const int64_t left = static_cast<int64_t>(end) - static_cast<int64_t>(platform::MonotonicMs());
      if (left <= 0 || !ReadNotes(static_cast<int>(std::min<int64_t>(left, 20)))) return false;
    }
    return true;
  }
  bool ReadNotes(int waitMs) {
    pollfd p{sim.err, POLLIN, 0};
    if (poll(&p, 1, waitMs) < 0) return false;
    if (!(p.revents & (POLLIN | POLLHUP))) return true;
    char buf[512];
    const ssize_t n = read(sim.err, buf, sizeof buf);
    if (n <= 0) return false;
    notes.append(buf, static_cast<size_t>(n));
    return true;
  }

  // The updater in a process of its own, killed (SIGKILL) as halvsim starts holding back the
  // stalled frame's answer: the updater is waiting for it then. True when it was killed there.
  bool RunKilledInTheStall() {
    const Instrument& row = GetParam();
    const pid_t child = coreroad::StartUpdateChild(
        {kUpdateChildFlag, port, folder.Dir(), logPath, std::to_string(row.type), row.displayName,
         std::to_string(row.version), image.empty() ? "-" : image, "200", "-"});
    if (child < 0) return false;
    const std::string stalled = "stall of W frame " + std::to_string(row.stalledFrame);
    const uint64_t end = platform::MonotonicMs() + 60000;
    bool inStall = false;
    while (!inStall && platform::MonotonicMs() < end) {
      inStall = WaitForNote(stalled, 20);
      if (!inStall && waitpid(child, nullptr, WNOHANG) == child) return false;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return inStall;
  }

  testsupport::TempFolder devices{"halv_dev_"};
  testsupport::TempFolder folder;  // the user's data folder: settings file and log
  testsupport::TempFolder images;
  std::string port, logPath, settingsPath, image;
  testsupport::HalvsimChild sim;
  std::string notes;  // halvsim's standard error so far
};

// The first run saved the settings, marked the file, erased the flash and was uploading when it
// was killed. The instrument answers as its loader; the second run updates it on the loader road
// and restores everything from the file, which then goes. What the instrument holds is read back
// by a third start of the updater into a file of its own.
TEST_P(KilledUpload, NextRunRestoresEverySettingFromTheFile) {
  ASSERT_TRUE(RunKilledInTheStall()) << "halvsim said:\n" << notes << "\nlog:\n"
                                     << testsupport::ReadFile(logPath);
  const std::string saved = testsupport::ReadFile(settingsPath);
  ASSERT_NE(saved.find("\nerased=\"1\""), std::string::npos) << saved;
  EXPECT_NE(testsupport::ReadFile(logPath).find("BSLEraseFlash successful"), std::string::npos);

  // Once the stalled answer has gone out to nobody, the loader answers, still connected.
  const int32_t baud = GetParam().loaderBaud;
  std::string cr;
  for (uint64_t end = platform::MonotonicMs() + 3000; cr != "?\r" && platform::MonotonicMs() < end;)
    cr = testsupport::ExchangeOnce(port, baud, "\r", '\r', 200);
  ASSERT_EQ(cr, "?\r");
  EXPECT_EQ(testsupport::ExchangeOnce(port, baud, "get -ver\r", '\r', 500), "+12+\r");

  {
    auto again = Start(GetParam(), image, port, folder.Dir(), logPath);  // a fresh log
    ASSERT_EQ(again->loaded, 1);
    EXPECT_EQ(again->workflow->Run(), 1) << again->Dialogs();
    // The erased instrument has no serial number to tell it by: the user is asked, and says yes.
    ASSERT_EQ(again->ui.dialogs.size(), 1u) << again->Dialogs();
    EXPECT_EQ(again->ui.dialogs[0].form, 'Q');
    EXPECT_EQ(again->ui.dialogs[0].caption, "Unfinished Update");
  }
  const std::string log = testsupport::ReadFile(logPath);
  EXPECT_NE(log.find("VerCommand failed with error -80"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(settingsPath));

  auto reader = Start(GetParam(), image, port, folder.Dir(), logPath);
  InstrumentInfo info{};
  ASSERT_GT(reader->services->Connect(port, &info), 0);
  if (info.needsLogin) {
    EXPECT_GT(reader->services->Login(), 0);
  }
  const std::string readBack = folder.Path("read back.settings.txt");
  EXPECT_GE(reader->services->SaveInfo(readBack), 0);
  reader->services->Disconnect(true);
  EXPECT_EQ(WithoutMarks(testsupport::ReadFile(readBack)), WithoutMarks(saved));
}

// The build's type on its built-in image.
INSTANTIATE_TEST_SUITE_P(Types, KilledUpload,
                         ::testing::Values(Instrument{"Qt7", 7, "QT7 Pro", 126, 0, 100, 9600}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
