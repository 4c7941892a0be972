// The updater killed in the middle of the upload, against the halvsim program as a user would
// run it: both are processes of their own, as the updater and the instrument are. The instrument
// is left in its loader with part of the new firmware; the next run in the same settings folder
// takes the loader road and puts every setting back from the file the first run left, whether
// it finds the loader still connected (at its own speed, which may be faster than 9600) or, after
// the instrument was switched off and on, waiting.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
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
  const char* imageName;  // its prefix names the type
  uint32_t flashStart;    // of the type's 20-bit flash, where the image goes
};

std::ostream& operator<<(std::ostream& os, const Instrument& row) { return os << row.name; }

// An image of frames * 256 bytes from the start of the type's flash, and a reset vector into it.
std::string ImageText(uint32_t start, int frames) {
  char line[32];
  snprintf(line, sizeof line, "@%X\r\n", start);
  std::string text = line;
  for (int i = 0; i < frames * 256; ++i) {
    snprintf(line, sizeof line, "%02X%s", (i * 7 + 0x31) & 0xFF, i % 16 == 15 ? "\r\n" : " ");
    text += line;
  }
  snprintf(line, sizeof line, "@FFFE\r\n%02X %02X\r\nq\r\n", start & 0xFF, (start >> 8) & 0xFF);
  return text + line;
}

// One start of the updater in this process.
std::unique_ptr<coreroad::Program> Start(const Instrument& row, const std::string& image,
                                         const std::string& port, const std::string& folder,
                                         const std::string& logPath) {
  return std::make_unique<coreroad::Program>(static_cast<int8_t>(row.type), row.displayName,
                                             row.version, image, port, folder, logPath);
}

// The file without the marks an update puts in it, its record sets as sorted lists: the
// restore writes the records in alphabetical order, so an instrument may hold them in another.
std::string WithoutMarks(const std::string& file) {
  std::istringstream in(file);
  std::string out, line;
  std::map<std::string, std::vector<std::string>> records;
  while (std::getline(in, line)) {
    if (line.rfind("erased=", 0) == 0 || line.rfind("newsn=", 0) == 0) continue;
    bool record = false;
    for (const char* set : {"user", "eqn"}) {
      const size_t n = strlen(set);
      if (line.compare(0, n, set) == 0 && line.size() > n + 2 && isdigit(line[n]) &&
          isdigit(line[n + 1]) && line[n + 2] == '=') {
        records[set].push_back(line.substr(n + 2));
        record = true;
      }
    }
    if (!record) out += line + "\n";
  }
  for (auto& [set, values] : records) {
    std::sort(values.begin(), values.end());
    for (const auto& v : values) out += set + "(sorted)" + v + "\n";
  }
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
      image = images.Path(row.imageName);
      ASSERT_TRUE(testsupport::WriteFile(image, ImageText(row.flashStart, row.imageFrames)));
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

  // The first run is killed in the upload, the next one (after the instrument was switched off
  // and on, or not) takes the loader road and restores every setting from the file the first
  // run left. What the instrument holds is read back by a third start of the updater into a
  // file of its own.
  void NextRunRestoresEverySetting(bool switchedOffAndOn) {
    const Instrument& row = GetParam();
    ASSERT_TRUE(RunKilledInTheStall()) << "halvsim said:\n" << notes << "\nlog:\n"
                                       << testsupport::ReadFile(logPath);
    const std::string saved = testsupport::ReadFile(settingsPath);
    ASSERT_NE(saved.find("\nerased=\"1\""), std::string::npos) << saved;
    EXPECT_NE(testsupport::ReadFile(logPath).find("BSLEraseFlash successful"), std::string::npos);

    // Once the stalled answer has gone out to nobody, the loader answers, still connected, at
    // its own speed only.
    std::string cr;
    for (uint64_t end = platform::MonotonicMs() + 3000;
         cr != "?\r" && platform::MonotonicMs() < end;)
      cr = testsupport::ExchangeOnce(port, row.loaderBaud, "\r", '\r', 200);
    ASSERT_EQ(cr, "?\r");
    EXPECT_EQ(testsupport::ExchangeOnce(port, row.loaderBaud, "get -ver\r", '\r', 500), "+12+\r");
    if (row.loaderBaud != 9600) {
      EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "get -ver\r", '\r', 200), "");
    }
    if (switchedOffAndOn) {
      ASSERT_EQ(write(sim.in, "power\n", 6), 6);
      ASSERT_TRUE(WaitForNote("halvsim: switched off and on\n", 2000)) << notes;
      // Its firmware half written, the instrument comes up in its loader, which waits.
      EXPECT_EQ(testsupport::ExchangeOnce(port, 9600, "\r", '$', 300), "$");
    }

    {
      auto again = Start(row, image, port, folder.Dir(), logPath);  // a fresh log
      ASSERT_EQ(again->loaded, 1);
      EXPECT_EQ(again->workflow->Run(), 1) << again->Dialogs();
      // The erased instrument has no serial number to tell it by: the user is asked, and says yes.
      ASSERT_EQ(again->ui.dialogs.size(), 1u) << again->Dialogs();
      EXPECT_EQ(again->ui.dialogs[0].form, 'Q');
      EXPECT_EQ(again->ui.dialogs[0].caption, "Unfinished Update");
    }
    // Where the loader was found: at 9600, or, still connected at a faster speed, only there.
    const std::string log = testsupport::ReadFile(logPath);
    const char* found = switchedOffAndOn ? "VerCommand failed with error -81"
                        : row.loaderBaud == 9600
                            ? "VerCommand failed with error -80"
                            : "BSLCheck found the HalvBSL already active";
    EXPECT_NE(log.find(found), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(settingsPath));

    auto reader = Start(row, image, port, folder.Dir(), logPath);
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

  testsupport::TempFolder devices{"halv_dev_"};
  testsupport::TempFolder folder;  // the user's data folder: settings file and log
  testsupport::TempFolder images;
  std::string port, logPath, settingsPath, image;
  testsupport::HalvsimChild sim;
  std::string notes;  // halvsim's standard error so far
};

// The first run saved the settings, marked the file, erased the flash and was uploading when it
// was killed. The instrument answers as its loader, still connected.
TEST_P(KilledUpload, NextRunRestoresEverySettingFromTheFile) {
  NextRunRestoresEverySetting(false);
}

// The same, with the instrument switched off and on before the next run: it comes up in its
// loader, which waits and answers at 9600 whatever its own speed (the build's type's waiting
// loader is found at 9600 by other roads' tests).
class KilledUploadPowerCycled : public KilledUpload {};

TEST_P(KilledUploadPowerCycled, NextRunRestoresEverySettingFromTheFile) {
  NextRunRestoresEverySetting(true);
}

// The build's type on its built-in image, and two types whose loader runs at 57600, with their
// flash from 0x2100 and from 0x8000.
const Instrument kQt7{"Qt7", 7, "QT7 Pro", 126, 0, 100, 9600, "", 0};
const Instrument kVs4{"Vs4", 15, "Vesmira 4", 205, 12, 6, 57600, "VS4-2-05.txt", 0x2100};
const Instrument kVs4Qls{"Vs4Qls", 22, "Vesmira 4 QLS", 100, 12, 6, 57600, "VS4QLS-1-00.txt",
                         0x8000};
const auto kRowName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Types, KilledUpload, ::testing::Values(kQt7, kVs4, kVs4Qls), kRowName);
INSTANTIATE_TEST_SUITE_P(FastLoaders, KilledUploadPowerCycled, ::testing::Values(kVs4, kVs4Qls),
                         kRowName);

}  // namespace
