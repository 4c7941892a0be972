// The run's first connect through the program's own core, over a pseudo-terminal: when nothing
// answers at 9600 and the image's type has a loader faster than that, the loader is looked for
// at its own speed, where one left connected listens. With nothing on the line the run ends as
// before, a little later; a type whose loader runs at 9600 is not looked for again.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "platform/clock.h"
#include "tests/support/test_files.h"
#include "tests/workflow/core_road.h"

namespace {

using coreroad::Program;

// A type's image: a little code at the start of its flash and a reset vector into it.
std::string WriteImage(const testsupport::TempFolder& images, const std::string& name,
                       uint32_t start) {
  char text[96];
  snprintf(text, sizeof text, "@%X\r\n31 40 00 21\r\n@FFFE\r\n%02X %02X\r\nq\r\n", start,
           start & 0xFF, (start >> 8) & 0xFF);
  const std::string path = images.Path(name);
  return testsupport::WriteFile(path, text) ? path : std::string();
}

class FastLoaderConnect : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.ok()); }
  void TearDown() override { peer.Stop(); }
  std::unique_ptr<Program> Start(int8_t type, const std::string& name, uint32_t version,
                                 const std::string& image) {
    auto p = std::make_unique<Program>(type, name, version, image, peer.SlavePath(), folder.Dir(),
                                       logPath);
    EXPECT_EQ(p->loaded, 1);
    return p;
  }
  std::string LogText() const { return testsupport::ReadFile(logPath); }

  testsupport::TempFolder folder;
  testsupport::TempFolder images;
  std::string logPath = folder.Path("HalvBSL.log");
  std::unique_ptr<halvsim::UpdatableInstrument> instrument;
  halvsim::PtyPeer peer;  // nothing runs on it until a test starts an instrument
};

// Nothing on the line: the same Connection Error for the build's type and a type with a 57600
// loader, whose run looks once more and is at most about a second longer.
TEST_F(FastLoaderConnect, NothingConnectedEndsInTheConnectionError) {
  const struct {
    int8_t type;
    const char* name;
    uint32_t version;
    std::string image;
    bool looks;
  } runs[] = {
      {7, "QT7 Pro", 126, "", false},
      {15, "Vesmira 4", 205, WriteImage(images, "VS4-2-05.txt", 0x2100), true},
  };
  uint32_t ms[2] = {};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(runs[i].name);
    std::remove(logPath.c_str());
    auto program = Start(runs[i].type, runs[i].name, runs[i].version, runs[i].image);
    const uint64_t start = platform::MonotonicMs();
    EXPECT_EQ(program->workflow->Run(), halv::kNoConnection);
    ms[i] = static_cast<uint32_t>(platform::MonotonicMs() - start);
    ASSERT_EQ(program->ui.dialogs.size(), 1u) << program->Dialogs();
    const workflowtest::Dialog& d = program->ui.dialogs[0];
    EXPECT_EQ(d.caption, "Connection Error");
    EXPECT_EQ(d.text, "The " + workflowtest::kCaption + " is unable to connect to your " +
                          runs[i].name + "\n on Comm Port \"" + workflowtest::kPortText +
                          "\".\n\nPlease check your serial cable and Comm Port choice.");
    const std::string log = LogText();
    EXPECT_EQ(log.find("looking for the loader at 57600 baud") != std::string::npos, runs[i].looks)
        << log;
    EXPECT_EQ(log.find("BSLCheck didn't get a response from the HalvBSL") != std::string::npos,
              runs[i].looks)
        << log;
  }
  RecordProperty("nothing_connected_ms_type7", static_cast<int>(ms[0]));
  RecordProperty("nothing_connected_ms_type15", static_cast<int>(ms[1]));
  EXPECT_LE(ms[1], ms[0] + 2000) << ms[0] << " ms and " << ms[1] << " ms";
}

// A loader left connected at 57600 is found by the first connect; once this run's vectors have
// restarted the instrument, a reconnect that hears nothing at 9600 does not look for it, and the
// next run's first connect does again.
TEST_F(FastLoaderConnect, FirstConnectFindsTheActiveLoaderAReconnectDoesNotLook) {
  halvsim::LoaderSimConfig loader;
  loader.type = 15;
  loader.start = halvsim::LoaderState::kConnected;
  instrument = std::make_unique<halvsim::UpdatableInstrument>(
      halvsim::DefaultInstrumentProfile(15), loader);
  peer.Start(instrument->MakeBehaviour());
  auto program = Start(15, "Vesmira 4", 205, WriteImage(images, "VS4-2-05.txt", 0x2100));
  app::CoreUpdateServices& services = *program->services;
  InstrumentInfo info{};
  EXPECT_EQ(services.Connect(peer.SlavePath(), &info), halv::kLoaderActive);
  EXPECT_NE(LogText().find("BSLCheck found the HalvBSL already active"), std::string::npos);
  EXPECT_EQ(program->bsl->connected, 0) << "the check lets the port go";

  // Switched off and on it waits; connected, the vectors restart it into its waiting loader
  // (nothing runs at the reset vector); then it is gone from the line.
  peer.SetPowerOnHook([this] { instrument->Loader().PowerOn(); });
  ASSERT_TRUE(peer.PowerCycle());
  ASSERT_GT(services.LoaderConnect(peer.SlavePath(), 57600), 0);
  ASSERT_GT(services.LoaderSendVectors(), 0);
  services.LoaderDisconnect();
  peer.Stop();
  std::remove(logPath.c_str());
  EXPECT_EQ(services.Connect(peer.SlavePath(), &info), halv::kNoConnection);
  EXPECT_EQ(LogText().find("looking for the loader"), std::string::npos) << LogText();

  services.ClearInstrumentData();  // a new run
  EXPECT_EQ(services.Connect(peer.SlavePath(), &info), halv::kNoConnection);
  EXPECT_NE(LogText().find("looking for the loader at 57600 baud"), std::string::npos)
      << LogText();
}

}  // namespace
