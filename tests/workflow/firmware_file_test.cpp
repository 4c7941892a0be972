// File > Open Firmware File with the real loader host: the state and labels follow the file's
// instrument type, the window caption does not, and a bad file changes nothing.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/core_services.h"
#include "app/firmware_file_command.h"
#include "comm/halvlog.h"
#include "loader/bsl_host.h"
#include "workflow_fake.h"

using namespace workflowtest;

namespace {

using app::FirmwareLabels;
using app::LoadFirmwareFile;

// Ten bytes at 0x1100, a reset vector at 0xFFFE whose little-endian bytes 00 11 point back at
// 0x1100, then the q end mark; the rows below share it, so any difference between them comes from
// the file name alone.
const char kSmallImage[] = "@1100\n31 40 00 0A B2 40 80 5A 20 01\n@FFFE\n00 11\nq\n";

class FirmwareFileTest : public WorkflowFixture {
 protected:
  // Runs on the real loader host over the fixture's log; the data folder and starting settings
  // path are set so a load can be seen to move the path to the new display name.
  void SetUp() override {
    WorkflowFixture::SetUp();
    host = std::make_unique<HalvBSLHost>(log.get());
    ASSERT_EQ(host->constructionStatus, 0);
    state.gDataFolder = "/data";
    state.gSettingsPath = "/data/QT7 Pro.settings.txt";
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + name;
    // Binary mode keeps the text's line ends as written; the path is returned without checking
    // that the write worked.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::unique_ptr<HalvBSLHost> host;
  FirmwareLabels labels;
};

TEST_F(FirmwareFileTest, TheImageNamesTheInstrument) {
  struct Row {
    std::string file;
    std::string name;
    std::string label;
    uint32_t version;
    int8_t type;
  };
  // The file name's prefix picks the type and its display name: an unknown prefix such as XYZ
  // leaves type 7 and "QT7 Pro", while the label and version still come from the name, e.g. "2-00"
  // gives 200.
  for (const Row& row : {Row{"LM60-1-50.txt", "Lumetra LM-60", "LM60-1.50", 150, 8},
                         Row{"XYZ-2-00.txt", "QT7 Pro", "XYZ-2.00", 200, 7}}) {
    fake = Fake{};
    ASSERT_TRUE(LoadFirmwareFile(state, host.get(), Write(row.file, kSmallImage), fake, &labels))
        << row.file;
    EXPECT_EQ(host->instrumentType, row.type);
    EXPECT_EQ(state.gDisplayName, row.name);
        EXPECT_EQ(state.gUpdaterVersion, row.version);
    EXPECT_EQ(state.gSettingsPath, "/data/" + row.name + ".settings.txt");
    // The step must equal exactly 35328 divided by the loaded image's length, so it follows each
    // new image.
    EXPECT_EQ(state.gStepW, 35328.0f / static_cast<float>(host->imageLength));
    EXPECT_EQ(labels.userText2, row.label);
    EXPECT_EQ(labels.userText1, "This utility updates " + row.name + " firmware to");
    EXPECT_EQ(labels.commLabel, "Connect to " + row.name + " with Comm Port");
    EXPECT_EQ(labels.instruction, "Connect " + row.name + " to computer comm port.");
    EXPECT_EQ(fake.beeps, 1);
    EXPECT_TRUE(fake.dialogs.empty());
  }
}

TEST_F(FirmwareFileTest, ABadFileChangesNothing) {
  // Captured once, so every failing row is checked against the image the fixture started with.
  const std::string before = host->imageText;
  struct Row {
    std::string path;
    std::string text;
  };
  const std::string notTi = Write("QP-1-30.txt", "this is not a firmware file\n");
  const std::string vectorsOnly = Write("QP-1-31.txt", "@FFFE\n00 11\nq\n");
  const std::string missing = ::testing::TempDir() + "no-such-file.txt";
  for (const Row& row :
       {Row{notTi, "The file \"QP-1-30.txt\" is not a valid firmware file.\nPlease choose a new "
                   "firmware file to open."},
        Row{vectorsOnly, "The file \"QP-1-31.txt\" is not a valid firmware file.\nPlease choose "
                         "a new firmware file to open."},
        Row{missing, "The " + kCaption + " could not opening \"no-such-file.txt\".\nPlease try "
                     "again.\nError -2"}}) {
    // A fresh fake per row, so each row must produce exactly its own single dialog.
    fake = Fake{};
    EXPECT_FALSE(LoadFirmwareFile(state, host.get(), row.path, fake, &labels));
    ASSERT_EQ(fake.dialogs.size(), 1u);
    EXPECT_EQ(fake.dialogs[0], (Dialog{'M', "File Error", row.text, MessageKind::kError}));
    EXPECT_EQ(host->imageText, before);
    EXPECT_EQ(state.gDisplayName, kName);
    EXPECT_EQ(state.gUpdaterVersion, 126u);
  }
}

TEST_F(FirmwareFileTest, NothingHappensDuringARun) {
  // While a run is busy the load is refused silently: no dialog, and the type stays 7.
  state.gBusy = true;
  EXPECT_FALSE(LoadFirmwareFile(state, host.get(), Write("LM60-1-50.txt", kSmallImage), fake, &labels));
  EXPECT_EQ(state.gDisplayName, kName);
  EXPECT_EQ(host->instrumentType, 7);
  EXPECT_TRUE(fake.dialogs.empty());
}

}  // namespace

namespace {

// The check before any device work: an image must hold data to upload.
TEST_F(FirmwareFileTest, OnlyAnImageWithDataIsUploadable) {
  // Built only on the host; no other core object is given.
  app::CoreUpdateServices services(nullptr, host.get());
  EXPECT_EQ(services.ImageUploadable(), 1);  // the built-in image
  struct Row {
    std::string text;
    int result;
  };
  // Empty text gives -10; text with only addresses, or data with no address before it, gives -11.
  for (const Row& row : {Row{"", -10}, Row{"@01100", -11}, Row{"@01100@0FFE0", -11},
                         Row{"31400000", -11}}) {
    host->imageText = row.text;
    // The length is kept equal to the new text so both describe the same image.
    host->imageLength = static_cast<uint32_t>(row.text.size());
    EXPECT_EQ(services.ImageUploadable(), row.result) << row.text;
  }
}

}  // namespace
