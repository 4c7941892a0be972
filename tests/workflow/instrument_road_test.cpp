// The type-7 instrument's update through the workflow and the program's own core, over a
// pseudo-terminal against the simulated instrument with its loader and flash. A save that fails
// ends the run before the loader is asked for, or in representative mode asks first: the flash,
// the data and the settings stay as they were.
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "tests/workflow/core_road.h"

namespace {

namespace fs = std::filesystem;
using workflowtest::Dialog;
using workflowtest::kCaption;
using workflowtest::kName;

class InstrumentUpdate : public coreroad::CoreRoad<halvsim::UpdatableInstrument> {
 protected:
  void StartRun(halvsim::InstrumentProfile profile) { CoreRoad::StartRun(profile, 7, kName, 126); }
};

struct FailedSave {
  const char* name;
  const char* serial;  // the instrument's serial number
  bool folderGone;     // the data folder is gone: the settings file cannot be made
  bool rep;            // representative mode; its question is answered Cancel
  int result;
};

std::ostream& operator<<(std::ostream& os, const FailedSave& row) { return os << row.name; }

class FailedSaveRoad : public InstrumentUpdate, public ::testing::WithParamInterface<FailedSave> {};

// A serial number the instrument's set command would refuse on the way back ends the run as a
// settings file that cannot be made does: the same dialog or question, before anything is erased.
TEST_P(FailedSaveRoad, StopsBeforeAnythingIsErased) {
  const FailedSave& row = GetParam();
  halvsim::InstrumentProfile profile = halvsim::DefaultInstrumentProfile(7);
  profile.settings["sn"] = row.serial;
  StartRun(profile);
  if (row.folderGone) state.gDataFolder = folder.Path("gone");
  state.gRepMode = row.rep;
  ui.script.answers = {false};
  halvsim::TypedInstrumentSim& instrument = sim->Instrument();
  const auto before = instrument.Settings();
  const int data = instrument.DataPoints();

  EXPECT_EQ(workflow->Run(), row.result) << Dialogs();
  const std::vector<Dialog> want = {
      row.rep ? Dialog{'Q', "Settings Retrieve Error",
                       "The " + kCaption + " could not retrieve the settings from your " + kName +
                           ".\nThis can happen when an intrument is new or doesn't have a serial "
                           "number set yet.\n\nClick OK to continue loading new firmware.\nClick "
                           "CANCEL to try retrieving the settings again."}
              : Dialog{'M', "Settings Error",
                       "This " + kCaption + " could not retrieve the settings from your " + kName +
                           ".\nPlease try again or contact Halvorn for help."}};
  EXPECT_EQ(ui.dialogs, want);
  EXPECT_LT(services->saveResult, 0);
  if (!row.folderGone) {
    EXPECT_EQ(services->saveResult, halv::kOutOfRange);
    EXPECT_NE(LogText().find("HPSaveInfo received error -11 trying to save device settings to a "
                             "temp file"),
              std::string::npos);
  }
  ExpectLoaderUntouched();
  EXPECT_EQ(instrument.Settings(), before);
  EXPECT_EQ(instrument.DataPoints(), data);
  EXPECT_EQ(instrument.CountLines("set -"), 0u);
  EXPECT_EQ(instrument.CountLines("yes"), 0u);
  EXPECT_FALSE(fs::exists(SettingsPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedSaveRoad,
    ::testing::Values(
        FailedSave{"TabInTheSerialNumber", "QP-01234\tB", false, false, halv::kOutOfRange},
        FailedSave{"TabInTheSerialNumberRep", "QP-01234\tB", false, true, halv::kCancelled},
        FailedSave{"FileCannotBeMade", "QP-01234", true, false, -ENOENT},
        FailedSave{"FileCannotBeMadeRep", "QP-01234", true, true, halv::kCancelled}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
