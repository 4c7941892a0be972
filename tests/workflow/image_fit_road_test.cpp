// An image that the connected instrument cannot hold, or whose new firmware would not start there,
// through the workflow and the program's own core, over a pseudo-terminal against the simulated
// instruments with their loader and flash: whatever the user overrides, the run stops before the
// erase and before the settings save.
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/image_fit_text.h"
#include "base/codes.h"
#include "tests/workflow/core_road.h"

namespace {

namespace fs = std::filesystem;
using workflowtest::Dialog;
using workflowtest::kCaption;

// An updatable instrument of a type: its command line and, behind it, its loader with the
// type's flash.
struct Setup {
  int type = 15;
  std::string versionLine = "VS4 2.05";
  halvsim::LoaderState loaderState = halvsim::LoaderState::kFirmware;
};
class Device : public halvsim::UpdatableInstrument {
 public:
  explicit Device(const Setup& setup) : UpdatableInstrument(ProfileOf(setup), LoaderOf(setup)) {}

 private:
  static halvsim::InstrumentProfile ProfileOf(const Setup& setup) {
    halvsim::InstrumentProfile p = halvsim::DefaultInstrumentProfile(setup.type);
    p.versionLine = setup.versionLine;
    return p;
  }
  static halvsim::LoaderSimConfig LoaderOf(const Setup& setup) {
    halvsim::LoaderSimConfig c;
    c.type = setup.type;
    c.versionLine = setup.versionLine;
    c.start = setup.loaderState;
    return c;
  }
};

// An image file: its name gives its type, its sections another type's layout.
struct ImageFile {
  const char* name;  // "" for the built-in image
  const char* text;
};
// Type 7's flash begins at 0x1100, type 15's at 0x2100; type 7's loader takes 16-bit addresses.
const ImageFile kBuiltIn{"", ""};
const ImageFile kTypeSevenNamedFifteen{"VS4-2-05.txt",
                                       "@1100\n31 40 00 0A B2 40 80 5A\n@FFFE\n00 11\nq\n"};
const ImageFile kTypeFifteenNamedSeven{"QP-1-27.txt",
                                       "@10000\n31 40 00 0A B2 40 80 5A\n@FFFE\n00 21\nq\n"};
// Type 15's images that fit but start nothing: no reset vector; one at the last byte below the
// loader's area, whose word runs into it.
const ImageFile kNoResetVector{"VS4-2-05.txt", "@2100\n31 40 00 0A B2 40 80 5A\n@FFE0\n00 21\nq\n"};
const ImageFile kResetIntoTheLoader{"VS4-2-05.txt", "@F9FE\n31 40\n@FFFE\nFF F9\nq\n"};

struct Refusal {
  const char* name;
  Setup instrument;
  bool rep, factory;
  ImageFile image;
  std::vector<std::string> questions;  // answered OK
  const char* found;                   // the instrument the image was held against
  uint32_t outside;                    // for an image that would not start: its reset vector
  int code = halv::kImageDoesNotFit;
};
std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

// The refusal of an image that fits but would not start, word for word.
std::string WillNotStart(const std::string& label, const std::string& found) {
  return "The " + kCaption + " can not load the firmware image\n\"" + label + "\"\ninto this " +
         found +
         ": the new firmware would not start,\n"
         "as the image has no start address in its code.\n\n"
         "Nothing has been erased or written to it.\n"
         "Please use the firmware made for the " +
         found + ".";
}

class ImageDoesNotFit : public coreroad::CoreRoad<Device>,
                        public ::testing::WithParamInterface<Refusal> {};

TEST_P(ImageDoesNotFit, NothingErasedNothingSaved) {
  const Refusal& row = GetParam();
  const bool file = *row.image.name != '\0';
  StartRun(row.instrument, 7, file ? row.found : "QT7 Pro", file ? 205 : 126);
  if (file) {
    const std::string path = folder.Path(row.image.name);
    testsupport::WriteFile(path, row.image.text);
    ASSERT_EQ(BSLLoadTIFile(bsl.get(), path.c_str()), 1);
  }
  const std::string label = bsl->label;
  state.gRepMode = row.rep || row.factory;
  state.gFactoryMode = row.factory;
  halvsim::TypedInstrumentSim& instrument = sim->Instrument();
  const auto settings = instrument.Settings();
  // What the run's files are; the lock file of the run's hold on the settings file holds nothing.
  auto files = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder.Dir()))
      if (e.path().extension() != ".lock") ++n;
    return n;
  };
  const size_t filesBefore = files();

  EXPECT_EQ(workflow->Run(), row.code) << Dialogs();

  ASSERT_EQ(ui.dialogs.size(), row.questions.size() + 1) << Dialogs();
  for (size_t i = 0; i < row.questions.size(); ++i) {
    EXPECT_EQ(ui.dialogs[i].form, 'Q');
    EXPECT_EQ(ui.dialogs[i].caption, row.questions[i]);
  }
  const bool notFit = row.code == halv::kImageDoesNotFit;
  const Dialog refusal =
      notFit ? Dialog{'M', "Firmware Does Not Fit",
                      app::ImageDoesNotFitText(kCaption, label, row.found, row.outside)}
             : Dialog{'M', "Firmware Will Not Start", WillNotStart(label, row.found)};
  EXPECT_EQ(ui.dialogs.back(), refusal);
  EXPECT_NE(refusal.text.find("\"" + label + "\"\ninto this " + row.found), std::string::npos)
      << refusal.text;
  char logged[96];
  if (notFit)
    snprintf(logged, sizeof logged, "does not fit the %s (-103, address %05X): nothing erased",
             row.found, row.outside);
  else
    snprintf(logged, sizeof logged,
             "would not start on the %s (-104, reset vector %04X): nothing erased", row.found,
             row.outside);
  EXPECT_NE(LogText().find(logged), std::string::npos) << logged;

  // The loader was never started, and nothing of the flash changed.
  const halvsim::LoaderSim& loader = sim->Loader();
  EXPECT_EQ(loader.BootLines(), 0);
  for (const auto& frame : loader.Frames()) EXPECT_EQ(frame.letter, 'g') << frame.payload;
  EXPECT_EQ(FlashErased(), 0u);
  EXPECT_TRUE(loader.Memory(0, loader.MemorySize()) == memoryAtStart);
  EXPECT_TRUE(loader.Violations().empty());
  // Nor the settings: none sent, none saved, no file made.
  EXPECT_EQ(instrument.Settings(), settings);
  EXPECT_EQ(instrument.CountLines("set -"), 0u);
  EXPECT_EQ(instrument.CountLines("login"), 0u);
  EXPECT_EQ(files(), filesBefore);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Overrides, ImageDoesNotFit,
    ::testing::Values(
        // The built-in image, OK at the factory's Wrong Device question.
        Refusal{"FactoryWrongDevice", {}, false, true, kBuiltIn, {"Wrong Device"}, "Vesmira 4",
                0x1100},
        // A representative's file for the right type, OK at the version window's question.
        Refusal{"RepVersionWindow", {15, "VS4 2.01"}, true, false, kTypeSevenNamedFifteen,
                {"Wrong Firmware Version"}, "Vesmira 4", 0x1100},
        Refusal{"RepSameType", {}, true, false, kTypeSevenNamedFifteen, {}, "Vesmira 4", 0x1100},
        // Only the loader answers: the instrument's type is the image's.
        Refusal{"LoaderRoad", {7, "QP 1.26", halvsim::LoaderState::kWaiting}, true, false,
                kTypeFifteenNamedSeven, {}, "QT7 Pro", 0x10000},
        // Images of the right type that fit, but would leave the instrument in its loader.
        Refusal{"NoResetVector", {}, true, false, kNoResetVector, {}, "Vesmira 4", 0xFFFF,
                halv::kImageCannotStart},
        Refusal{"ResetIntoTheLoader", {}, true, false, kResetIntoTheLoader, {}, "Vesmira 4", 0xF9FF,
                halv::kImageCannotStart}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
