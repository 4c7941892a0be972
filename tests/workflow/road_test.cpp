// The roads of one update on virtual time: every dialog with its exact text, caption and kind,
// the status texts in order, the progress positions, the calls and the result.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "build_settings.h"
#include "app/settings_file_texts.h"
#include "workflow_fake.h"

using namespace workflowtest;

namespace {

const std::string kPortQ = "\"" + kPortText + "\"";
const std::string kCannotConnect = "The " + kCaption + " is unable to connect to your " + kName +
                                   "\n on Comm Port " + kPortQ +
                                   ".\n\nPlease check your serial cable and Comm Port choice.";
std::string StepFailure(int code) {
  return "The " + kCaption + " encountered an error working with your " + kName +
         ".\n\nPlease try again.\n\n[Error " + std::to_string(code) + "]";
}
Dialog Msg(const std::string& caption, const std::string& text,
           MessageKind kind = MessageKind::kError) {
  return {'M', caption, text, kind};
}
Dialog Ask(const std::string& caption, const std::string& text) { return {'Q', caption, text}; }

struct Modes {
  bool rep = false;
  bool factory = false;
  uint32_t updater = 126;  // the updater's firmware version
};

struct Road {
  const char* name;
  std::function<void(Script&)> script;
  Modes modes;
  int result;
  std::vector<Dialog> dialogs;
  std::string status = {};  // the status line a failed run leaves up; "" none
};
std::ostream& operator<<(std::ostream& os, const Road& r) { return os << r.name; }

class RoadTest : public WorkflowFixture, public ::testing::WithParamInterface<Road> {};

TEST_P(RoadTest, DialogsAndResult) {
  const Road& road = GetParam();
  if (road.script) road.script(fake.script);
  state.gRepMode = road.modes.rep || road.modes.factory;
  state.gFactoryMode = road.modes.factory;
  state.gUpdaterVersion = road.modes.updater;
  EXPECT_EQ(workflow->Run(), road.result);
  EXPECT_EQ(fake.dialogs, road.dialogs);
  EXPECT_FALSE(state.gBusy);
  if (road.result < 0) {
    // The caller's clean-up: both users of the port let go, the bar is back at 0.
    EXPECT_EQ(fake.bar, 0);
    EXPECT_EQ(fake.statusVisible, !road.status.empty());
    if (!road.status.empty()) {
      EXPECT_EQ(fake.statuses.back(), road.status);
      // Up after the box, and the last the window shows.
      EXPECT_EQ(fake.events[fake.events.size() - 3], "status " + road.status);
    }
    EXPECT_EQ(fake.events.back(), "disconnect");
    EXPECT_EQ(fake.events[fake.events.size() - 2], "loader disconnect");
    EXPECT_TRUE(fake.deleted.empty());
    EXPECT_EQ(fake.instruction, "Connect QT7 Pro to computer comm port.");
  } else {
    EXPECT_EQ(fake.bar, 100);
    EXPECT_EQ(fake.instruction, "You may disconnect your QT7 Pro now.");
  }
  // Every message is an error; every question asks OK or Cancel.
  for (const auto& d : fake.dialogs)
    if (d.form == 'M') {
      EXPECT_EQ(d.kind, MessageKind::kError) << d;
    }
}

const std::string kWrongDevice = "The " + kCaption + " expected to find a " + kName +
                                 ";\nhowever, it found a Rk70.\n\nThis updater can not update a Rk70.";
const std::string kNewer = "The firmware in your " + kName +
                           "\nis newer than the version in this updater.\n\nAre you sure you want "
                           "to load older firmware.";
const std::string kLowBattery =
    "The battery power is too low!\n\nPlease replace the batteries before running this updater.";
const std::string kNotRetrieved = "This " + kCaption + " could not retrieve the settings from your " +
                                  kName + ".\nPlease try again or contact Halvorn for help.";
const std::string kRetrieveQuestion =
    "The " + kCaption + " could not retrieve the settings from your " + kName +
    ".\nThis can happen when an intrument is new or doesn't have a serial number set yet.\n\n"
    "Click OK to continue loading new firmware.\nClick CANCEL to try retrieving the settings again.";

INSTANTIATE_TEST_SUITE_P(
    Connection, RoadTest,
    ::testing::Values(
        Road{"in_use", [](Script& s) { s.connects = {{-5}}; }, {}, -20,
             {Msg("Connection Error",
                  "Comm Port " + kPortQ + " is already in use by another application.\nPlease "
                  "choose a new Comm Port to use or quit the application using this port.")}},
        Road{"no_port", [](Script& s) { s.connects = {{-2}}; }, {}, -20,
             {Msg("Connection Error", "Comm Port " + kPortQ +
                                          " isn't available.\nPlease choose a new Comm Port to use.")}},
        Road{"no_permission", [](Script& s) { s.connects = {{-3}}; }, {}, -20,
             {Msg("Connection Error",
                  "Comm Port " + kPortQ + " can't be opened: permission denied.\nPlease make sure "
                  "that your user may use serial ports (on most systems: membership of the group "
                  "\"dialout\").")}},
        Road{"silent", [](Script& s) { s.connects = {{-20}}; }, {}, -20,
             {Msg("Connection Error", kCannotConnect)}},
        Road{"no_answer", [](Script& s) { s.connects = {{-21}}; }, {}, -20,
             {Msg("Connection Error", kCannotConnect)}},
        Road{"unsupported_known", [](Script& s) { s.connects = {{-120, 3, 102}}; }, {}, -20,
             {Msg("Connection Error",
                  "The " + kCaption + " does not support your Rk70\nrunning version 102.")}},
        Road{"unsupported_unknown", [](Script& s) { s.connects = {{-120, 0, 100}}; }, {}, -20,
             {Msg("Connection Error",
                  "The " + kCaption + " is unable to connect to your unknown device\n on Comm Port " +
                      kPortQ + ".\n\nPlease check your serial cable and Comm Port choice.\n\n" +
                      "Please verify the device connected is a \"QT7 Pro\" and has a version of\n"
                      "firmware that supports updates.")}},
        Road{"login", [](Script& s) { s.connects = {{-25}}; }, {}, -20,
             {Msg("Connection Error",
                  "The " + kCaption + " is unable to log into to your " + kName + "\n on Comm Port " +
                      kPortQ + ".\n\nPlease try again or contact your Halvorn representative.")}},
        Road{"other", [](Script& s) { s.connects = {{-10}}; }, {}, -20,
             {Msg("Connection Error", kCannotConnect + "\nError -10")}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Checks, RoadTest,
    ::testing::Values(
        Road{"wrong_type", [](Script& s) { s.connects = {{1, 3, 205}}; }, {}, -121,
             {Msg("Wrong Device", kWrongDevice)}},
        Road{"wrong_type_rep", [](Script& s) { s.connects = {{1, 3, 205}}; }, {true}, -121,
             {Msg("Wrong Device", kWrongDevice)}},
        Road{"wrong_type_factory_cancel",
             [](Script& s) {
               s.connects = {{1, 3, 205}};
               s.answers = {false};
             },
             {false, true}, -121,
             {Ask("Wrong Device",
                  kWrongDevice + "\n\n[Factory Mode Override: Click OK to load FW anyway]")}},
        // OK goes on with the other checks: the version window of the catalogue has none for
        // type 3, so the run goes to its end.
        Road{"wrong_type_factory_ok", [](Script& s) { s.connects = {{1, 3, 205}, {1, 7, 126}}; },
             {false, true}, 1,
             {Ask("Wrong Device",
                  kWrongDevice + "\n\n[Factory Mode Override: Click OK to load FW anyway]")}},
        Road{"too_old", [](Script& s) { s.imageType = 8; s.connects = {{1, 8, 149}}; }, {}, -120,
             {Msg("Firmware Too Old", "The firmware in the connected " + kName +
                                          "\nis too old.\n\nThis updater can not update this device.")}},
        Road{"newer_cancel",
             [](Script& s) {
               s.connects = {{1, 7, 127}};
               s.answers = {false};
             },
             {}, -40, {Ask("Newer Firmware", kNewer)}},
        Road{"newer_ok", [](Script& s) { s.connects = {{1, 7, 127}, {1, 7, 126}}; }, {}, 1,
             {Ask("Newer Firmware", kNewer)}},
        Road{"newer_factory_asks_nothing", [](Script& s) { s.connects = {{1, 7, 127}, {1, 7, 126}}; },
             {false, true}, 1, {}},
        Road{"equal_asks_nothing", [](Script& s) { s.connects = {{1, 7, 126}}; }, {}, 1, {}},
        Road{"battery_9", [](Script& s) { s.percent = 9; }, {}, -130,
             {Msg("Batteries Too Low", kLowBattery)}},
        Road{"battery_10", [](Script& s) { s.percent = 10; }, {}, 1, {}},
        Road{"battery_unreadable", [](Script& s) { s.battery = -30; }, {}, 1, {}},
        Road{"battery_failed", [](Script& s) { s.battery = -21; }, {}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Type 15 accepts firmware 2.02 to 9.99 only.
const std::string kWindowLow = "The " + kCaption + " doesn't support this " + kName +
                               "\nrunning version 2.01.\n\nThis updater only works with firmware "
                               "version 2.02 (or newer).";
const std::string kWindowHigh = "The " + kCaption + " doesn't support this " + kName +
                                "\nrunning version 10.00.\n\nThis updater only works with firmware "
                                "version 9.99 (or older).";
const std::string kForce = "\n\nClick OK to force the update anyway.\nClick CANCEL to quit the updater.";
void Type15(Script& s, uint32_t version) {
  s.imageType = 15;
  s.connects = {{1, 15, version}, {1, 15, 300}};
}

INSTANTIATE_TEST_SUITE_P(
    VersionWindow, RoadTest,
    ::testing::Values(
        Road{"below", [](Script& s) { Type15(s, 201); }, {false, false, 2000}, -120,
             {Msg("Wrong Firmware Version", kWindowLow)}},
        Road{"above_factory_ok", [](Script& s) { Type15(s, 1000); }, {false, true}, 1,
             {Ask("Wrong Firmware Version", kWindowHigh + kForce)}},
        Road{"below_rep_cancel",
             [](Script& s) {
               Type15(s, 201);
               s.answers = {false};
             },
             {true, false, 2000}, -120, {Ask("Wrong Firmware Version", kWindowLow + kForce)}},
        Road{"inside", [](Script& s) { Type15(s, 202); }, {false, false, 2000}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The status lines of a run that broke off past the erase, its settings in the file.
const std::string kNoFirmware = app::BrokenOffStatus(app::BrokenOff::kNoFirmware, kName, true);
const std::string kFailedCheck = app::BrokenOffStatus(app::BrokenOff::kFailedCheck, kName, true);
// The loader did not start and the firmware is not known to run: the file this run saved stays
// marked, and the line says that the update waits to be finished.
const std::string kWaiting = app::WaitingUpdateStatus(kName, "");

INSTANTIATE_TEST_SUITE_P(
    Loader, RoadTest,
    ::testing::Values(
        Road{"no_working_loader", [](Script& s) { s.loaderConnect = -112; }, {}, -112,
             {Msg("Firmware Loader Error", "This " + kName +
                                               " does not have a working firmware loader.\n\nPlease "
                                               "contact Halvorn for help.")},
             kWaiting},
        Road{"unreachable", [](Script& s) { s.loaderConnect = -21; }, {}, -110,
             {Msg("Firmware Loader Error", "The " + kCaption +
                                               " is unable to connect to the firmware loader in your " +
                                               kName + ".\n\nPlease try again.")},
             kWaiting},
        Road{"refused", [](Script& s) { s.loaderConnect = -1; }, {}, -110,
             {Msg("Firmware Loader Error", "The " + kCaption +
                                               " is unable to connect to the firmware loader in your " +
                                               kName + ".\n\nPlease try again.")},
             kWaiting},
        Road{"erase_info", [](Script& s) { s.eraseInfo = -21; }, {}, -21,
             {Msg("INFO Memory Erase Error", StepFailure(-21))}, kNoFirmware},
        Road{"erase_flash", [](Script& s) { s.eraseFlash = -1; }, {}, -1,
             {Msg("Firmware Erase Error", StepFailure(-1))}, kNoFirmware},
        Road{"upload", [](Script& s) { s.sendFirmware = -21; }, {}, -21,
             {Msg("Firmware Upload Error", StepFailure(-21))}, kNoFirmware},
        Road{"vectors", [](Script& s) { s.sendVectors = -22; }, {}, -22,
             {Msg("Firmware Upload Error", StepFailure(-22))}, kNoFirmware},
        // A loader road that found no settings file: nothing says settings are kept.
        Road{"upload_loader_road_without_file",
             [](Script& s) {
               s.connects = {{-80}};
               s.mark = 0;
               s.sendFirmware = -21;
             },
             {}, -21, {Msg("Firmware Upload Error", StepFailure(-21))},
             app::BrokenOffStatus(app::BrokenOff::kNoFirmware, kName, false)},
        // Before the erase the instrument holds what it held: the line goes.
        Road{"mark_fails", [](Script& s) { s.mark = -105; }, {}, -105,
             {Msg("Settings Error", "The " + kCaption + " could not write the settings file for "
                                    "your " + kName + ".\n\nPlease try again or contact Halvorn "
                                    "for help.\n\n[Error -105]")}},
        // Nothing to upload: stopped before anything touches the instrument.
        Road{"empty_image", [](Script& s) { s.imageUploadable = -11; }, {}, -11,
             {Msg("Firmware Upload Error", StepFailure(-11))}},
        Road{"no_restart", [](Script& s) { s.connects = {{1, 7, 125}, {-21}, {-21}, {-20}}; }, {}, -20,
             {Msg("Connection Error", StepFailure(-20))},
             app::BrokenOffStatus(app::BrokenOff::kNoAnswer, kName, true)},
        Road{"restart_second_try", [](Script& s) { s.connects = {{1, 7, 125}, {-21}, {1, 7, 126}}; },
             {}, 1, {}},
        Road{"reconnect_zero_goes_on", [](Script& s) { s.connects = {{1, 7, 125}, {0, 7, 126}}; }, {},
             1, {}},
        Road{"corrupt", [](Script& s) { s.checkFirmware = -1; }, {}, -1,
             {Msg("Firmware Error", "The new firmware for your " + kName +
                                        " is corrupt!\n\nPlease try again or contact Halvorn.")},
             kFailedCheck},
        Road{"no_verdict", [](Script& s) { s.checkFirmware = -30; }, {}, -30,
             {Msg("Firmware Error", "The new firmware for your " + kName +
                                        " is corrupt!\n\nPlease try again or contact Halvorn.")},
             kFailedCheck}),
    [](const auto& info) { return std::string(info.param.name); });

// Type 15 logs in before its settings are read and after the restart.
void LoginType(Script& s) {
  s.imageType = 15;
  s.connects = {{1, 15, 300}};
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RoadTest,
    ::testing::Values(
        Road{"login_before_save",
             [](Script& s) {
               LoginType(s);
               s.logins = {-25};
             },
             {false, true}, -25, {Msg("Login Error", kNotRetrieved)}},
        Road{"login_after_restart",
             [](Script& s) {
               LoginType(s);
               s.logins = {1, -25};
             },
             {false, false, 2000}, 1,
             {Msg("Login Error", "This " + kCaption + " failed to log into your " + kName +
                                     ".\nPlease check the settings on your instrument or contact "
                                     "Halvorn for help.")}},
        Road{"save_normal", [](Script& s) { s.save = -21; }, {}, -21,
             {Msg("Settings Error", kNotRetrieved)}},
        Road{"save_rep_cancel",
             [](Script& s) {
               s.save = -21;
               s.answers = {false};
             },
             {true}, -40, {Ask("Settings Retrieve Error", kRetrieveQuestion)}},
        Road{"save_factory_ok", [](Script& s) { s.save = -21; }, {false, true}, 1,
             {Ask("Settings Retrieve Error", kRetrieveQuestion)}},
        Road{"restore_missing_file", [](Script& s) { s.restore = -102; }, {}, 1,
             {Msg("Settings Error", "The " + kCaption + " couldn't find the settings file for your " +
                                        kName + ".\n\nPlease try again or contact Halvorn for help."),
              Msg("Settings Error", "The " + kCaption + " failed to restore the settings for your " +
                                        kName + ".\n\nPlease try again.\n\n[Error -102]")}},
        Road{"restore_denied", [](Script& s) { s.restore = -105; }, {}, 1,
             {Msg("Settings Error", "The " + kCaption + " failed to read the settings file for your " +
                                        kName +
                                        ".\n\nPlease try again or contact Halvorn for help.\n\n"
                                        "Error: -105")}},
        Road{"restore_bad_handle", [](Script& s) { s.restore = -106; }, {}, 1,
             {Msg("Settings Error", "The " + kCaption + " failed to read the settings file for your " +
                                        kName +
                                        ".\n\nPlease try again or contact Halvorn for help.\n\n"
                                        "Error: -106")}},
        Road{"restore_partial", [](Script& s) { s.restore = -35; }, {}, 1,
             {Msg("Settings Error", "The " + kCaption + " failed to restore some of the settings for "
                                        "your " + kName +
                                        ".\n\nPlease check the settings after this updater is "
                                        "finished.")}},
        Road{"restore_other", [](Script& s) { s.restore = -21; }, {}, 1,
             {Msg("Settings Error", "The " + kCaption + " failed to restore the settings for your " +
                                        kName + ".\n\nPlease try again.\n\n[Error -21]")}},
        Road{"data_flash_broken", [](Script& s) { s.erase = -65; }, {}, -65,
             {Msg("Data Erase Error", "The " + kCaption + " was unable to erase the data in your " +
                                          kName +
                                          " because the data storage chip is reporting errors.\n\n"
                                          "Please contact Halvorn for help.")}},
        Road{"data_erase_other", [](Script& s) { s.erase = -21; }, {}, -21,
             {Msg("Data Erase Error", "The " + kCaption + " was unable to erase the data in your " +
                                          kName + ".\nPlease try again.\n[Error: -21]")}},
        Road{"clock_failure_not_reported", [](Script& s) { s.setTime = -30; }, {}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole successful road of a type-7 instrument: the order of everything, the status texts
// and every position of the bar.
TEST_F(WorkflowFixture, SuccessfulRunInOrder) {
  fake.script.adc = "51.00";
  ASSERT_EQ(workflow->Run(), 1);
  EXPECT_TRUE(fake.dialogs.empty());
  const std::string settings = "/data/QT7 Pro.settings.txt";
  EXPECT_EQ(state.gSettingsPath, settings);
  std::vector<std::string> want = {
      "clear",
      "status Connecting to QT7 Pro...",
      "hold file " + settings,
      "connect /dev/ttyUSB0",
      "status Checking battery power...",
      "battery",
      "check file " + settings,
      "find unfinished " + settings,
      "status Saving settings for this QT7 Pro...",
      "save " + settings,
      "disconnect",
      "mark erased " + settings,
      "status Starting the firmware loader...",
      "loader connect /dev/ttyUSB0 9600",
      "status Erasing firmware memory...",
      "erase info 1000 2 128 0",
      "erase flash 1100 F9FF 0",
      "status Uploading new firmware code...",
      "upload 0",
      "status Restarting the QT7 Pro, please wait...",
      "vectors",
      "loader disconnect",
      "delay 7000",
      "connect /dev/ttyUSB0",
      "status Checking new firmware...",
      "post 0",
      "status Restoring settings...",
      "restore " + settings,
      "clear marks " + settings,
      "set time",
      "status Erasing old data...",
      "erase data",
      "disconnect logout",
      "status Successfully updated firmware in 7 seconds.",
      "delete " + settings,
  };
  EXPECT_EQ(fake.events, want);
  EXPECT_EQ(fake.restoreSerials, std::vector<std::string>{"-"});

  // 0, 2, 4, 6, 8, one step per erase report (12 and the end) to 21, where the upload begins,
  // on to 91 over the upload, then 92, 94, 96, 98 and 100.
  std::vector<int> bars = {0, 2, 4, 6, 8};
  for (int p = 9; p <= 91; ++p) bars.push_back(p);
  for (int p : {92, 94, 96, 98, 100}) bars.push_back(p);
  EXPECT_EQ(fake.bars, bars);
  EXPECT_EQ(fake.beeps, 1);
  EXPECT_FALSE(state.gInstrumentInfo.calibrationReminder);
  EXPECT_NE(LogText().find("HalvBSL Host: Finished updating device in 7 seconds"), std::string::npos);
}

// The upload's 229 step reports and one end report, each adding 35328/116796 in single
// precision, carry the bar from 21 to 91; a report with another letter only repaints.
TEST_F(WorkflowFixture, ProgressReports) {
  fake.bar = 21;
  state.gProgressAccum = 21.0f;
  for (int i = 0; i < 230; ++i) EXPECT_EQ(app::BSLProgress(0, 0, i == 229 ? 2 : 1, 'W'), 1);
  EXPECT_EQ(fake.bar, 91);
  const int repaints = fake.repaints;
  fake.bar = 50;
  state.gStepX = 3;
  app::BSLProgress(999, 1, 1, 'X');
  EXPECT_EQ(fake.bar, 53);
  app::BSLProgress(999, 999, 2, 'Q');
  EXPECT_EQ(fake.bar, 53);
  EXPECT_EQ(fake.repaints, repaints + 2);
  // A tiny loaded image moves the bar by 69 per report: it stops at 100.
  state.gStepW = 69.0f;
  app::BSLProgress(0, 0, 1, 'W');
  EXPECT_EQ(fake.bar, 100);
  // The answer is gContinue; with no workflow the loader always goes on.
  state.gContinue = false;
  EXPECT_EQ(app::BSLProgress(0, 0, 1, 'Q'), 0);
  app::SetProgressTarget(nullptr);
  EXPECT_EQ(app::BSLProgress(0, 0, 1, 'W'), 1);
}

// Three failed reconnections pause 0, 1500 and 3000 ms, and the dialog shows the third code.
TEST_F(WorkflowFixture, ReconnectionPauses) {
  fake.script.connects = {{1, 7, 125}, {-21}, {-32}, {-20}};
  EXPECT_EQ(workflow->Run(), -20);
  EXPECT_EQ(fake.Events("delay"),
            (std::vector<std::string>{"delay 7000", "delay 0", "delay 1500", "delay 3000"}));
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_NE(fake.dialogs[0].text.find("[Error -20]"), std::string::npos);
}

// An instrument that answers only in its loader: no checks, no save, the image type's layout
// at version 999, the settings from the file of an earlier run.
TEST_F(WorkflowFixture, LoaderRoad) {
  for (int code : {halv::kLoaderActive, halv::kLoaderWaiting}) {
    fake = Fake{};
    fake.script.connects = {{code}, {1, 7, 126}};
    fake.script.restore = halv::kSettingsFileMissing;
    state.gSettingsNotSaved = true;  // cleared by the run's preparation
    ASSERT_EQ(workflow->Run(), 1) << code;
    EXPECT_FALSE(fake.Happened("battery"));
    EXPECT_TRUE(fake.Events("save").empty());
    EXPECT_EQ(fake.Events("restore").size(), 1u);
    EXPECT_TRUE(fake.Happened("set time"));
    EXPECT_TRUE(fake.Happened("erase data"));
    EXPECT_TRUE(fake.Happened("loader connect /dev/ttyUSB0 9600"));
    EXPECT_TRUE(fake.Happened("delay 7000"));
    // The bar stays at 2 until the loader starts.
    EXPECT_EQ(std::vector<int>(fake.bars.begin(), fake.bars.begin() + 3), (std::vector<int>{0, 2, 6}));
    ASSERT_EQ(fake.dialogs.size(), 2u);
    EXPECT_EQ(fake.dialogs[0].text.find("The QT7 Pro Firmware Updater couldn't find"), 0u);
    EXPECT_NE(fake.dialogs[1].text.find("[Error -102]"), std::string::npos);
    // There was no settings file: nothing to delete, and no word of a file kept.
    EXPECT_TRUE(fake.deleted.empty());
  }
  EXPECT_EQ(LogText().find("Settings file kept"), std::string::npos);
  EXPECT_NE(LogText().find("Only the loader answers (-80)"), std::string::npos);
}

// The settings file goes only when the restore succeeded or was not needed.
TEST_F(WorkflowFixture, SettingsFileKeptOnlyAfterAFailedRestore) {
  struct Row {
    int restore;
    bool notSaved;  // rep mode, the save failed and the user went on
    bool deleted;
  };
  for (Row row : {Row{1, false, true}, Row{0, false, true}, Row{-35, false, false},
                  Row{-30, false, false}, Row{-21, true, false}}) {
    fake = Fake{};
    fake.script.restore = row.restore;
    if (row.notSaved) fake.script.save = -21;
    state.gRepMode = row.notSaved;
    const size_t logBefore = LogText().size();
    ASSERT_EQ(workflow->Run(), 1);
    EXPECT_EQ(fake.deleted.size(), row.deleted ? 1u : 0u) << row.restore;
    EXPECT_EQ(fake.Events("restore").size(), row.notSaved ? 0u : 1u);
    // A kept file is named in the log with the code of the failed restore; a run that went on
    // without settings restored nothing and leaves the file (an earlier run's) alone.
    EXPECT_EQ(LogText().find("Settings file kept, the settings restore failed (" +
                                 std::to_string(row.restore) + ")",
                             logBefore) != std::string::npos,
              !row.deleted && !row.notSaved)
        << row.restore;
  }
}

// Replace Serial Number: the number reaches the restore only when the item is ticked and the
// edit holds text; with no saved settings it makes a serial-only set.
TEST_F(WorkflowFixture, NewSerialNumber) {
  struct Row {
    bool replace;
    std::string text;
    bool saveFails;
    std::vector<std::string> serials;  // what the restore was handed
    bool serialOnly;
  };
  const std::vector<Row> rows = {
      {false, "NEW999", false, {"-"}, false},  {true, "", false, {"-"}, false},
      {true, "NEW999", false, {"NEW999"}, false}, {true, "NEW999", true, {"NEW999"}, true},
      {true, "", true, {}, false},              {false, "NEW999", true, {}, false},
  };
  for (const Row& row : rows) {
    fake = Fake{};
    state.gFactoryMode = state.gRepMode = true;
    state.gReplaceSerial = row.replace;
    fake.newSerial = row.text;
    if (row.saveFails) fake.script.save = -21;
    ASSERT_EQ(workflow->Run(), 1);
    EXPECT_EQ(fake.restoreSerials, row.serials) << row.replace << row.text << row.saveFails;
    EXPECT_EQ(fake.Happened("serial-only set"), row.serialOnly);
  }
}

// A typed serial number with a control character never goes to the instrument.
TEST_F(WorkflowFixture, SerialNumberWithControlCharacterIsRefused) {
  for (const std::string& bad : {std::string("NEW\r9"), std::string("A\x7F"), std::string("\tX")}) {
    fake = Fake{};
    state.gReplaceSerial = true;
    fake.newSerial = bad;
    ASSERT_EQ(workflow->Run(), 1);
    EXPECT_TRUE(fake.restoreSerials.empty());
    ASSERT_EQ(fake.dialogs.size(), 1u);
    EXPECT_EQ(fake.dialogs[0].caption, "Settings Error");
    EXPECT_NE(fake.dialogs[0].text.find("[Error -11]"), std::string::npos);
    EXPECT_TRUE(fake.deleted.empty());
  }
}

// Don't Erase Data skips the erase and its status; a type that erases nothing never erases.
TEST_F(WorkflowFixture, DataErase) {
  state.gDontEraseData = true;
  ASSERT_EQ(workflow->Run(), 1);
  EXPECT_FALSE(fake.Happened("erase data"));
  EXPECT_FALSE(fake.Happened("status Erasing old data..."));
  EXPECT_EQ(fake.bars.back(), 100);

  fake = Fake{};
  state.gDontEraseData = false;
  fake.script.imageType = 2;  // a type whose data is not erased
  fake.script.connects = {{1, 2, 300}};
  workflow->Run();
  EXPECT_FALSE(fake.Happened("erase data"));
}

// Don't Erase Data ticked while the upload runs applies to this run.
TEST_F(WorkflowFixture, MenuChangeDuringTheUploadApplies) {
  fake.onUpload = [&](int n) {
    if (n == 100) state.gDontEraseData = true;
  };
  ASSERT_EQ(workflow->Run(), 1);
  EXPECT_FALSE(fake.Happened("erase data"));
}

// The reminder flag: an "adc" setting that is empty or holds "50.98" anywhere.
TEST_F(WorkflowFixture, CalibrationReminder) {
  struct Row {
    std::string adc;
    bool reminder;
  };
  const std::string text =
      "The calibration of your QT7 Pro is outdated or missing.\n\nPlease contact Halvorn or your "
      "authorized Halvorn representative\nto have your QT7 Pro calibrated.";
  for (const Row& row : {Row{"50.98", true}, Row{"A50.98B", true}, Row{"", true},
                         Row{"51.00", false}, Row{"50.9", false}}) {
    fake = Fake{};
    fake.script.adc = row.adc;
    ASSERT_EQ(workflow->Run(), 1);
    EXPECT_EQ(state.gInstrumentInfo.calibrationReminder, row.reminder ? 1 : 0) << row.adc;
    if (row.reminder) {
      ASSERT_EQ(fake.dialogs.size(), 1u);
      EXPECT_EQ(fake.dialogs[0], Msg("QT7 Pro Calibration", text, MessageKind::kWarning));
      // Before the bar reaches 100 and before the success text.
      auto at = std::find(fake.events.begin(), fake.events.end(), "message QT7 Pro Calibration");
      auto done = std::find_if(fake.events.begin(), fake.events.end(), [](const std::string& e) {
        return e.rfind("status Successfully", 0) == 0;
      });
      EXPECT_LT(at, done);
    } else {
      EXPECT_TRUE(fake.dialogs.empty());
    }
  }
}

TEST_F(WorkflowFixture, CalibrationReminderTexts) {
  workflow->ShowCalibrationReminder(8);
  workflow->ShowCalibrationReminder(9);
  workflow->ShowCalibrationReminder(3);
  ASSERT_EQ(fake.dialogs.size(), 2u);
  EXPECT_EQ(fake.dialogs[0],
            Msg("Please Calibrate Your LM-60",
                "Updating the firmware in your Lumetra LM-60 requires you to calibrate\nthe internal "
                "sensors using the external sensor as a reference.\n\nPlease see your LM-60 user "
                "manual for probe calibration instructions.\n\nPlease also reset the Daylight "
                "Savings setting in your Lumetra LM-60.",
                MessageKind::kWarning));
  EXPECT_EQ(fake.dialogs[1],
            Msg("Please Calibrate Your Sampler",
                std::string("Updating the firmware in your Canopy Sampler requires you to calibrate\n"
                            "the the sensor head using the Halvorn-supplied calibration plate.\n\n"
                            "Please see the Canopy Sampler user manual (version 7 or newer) for\n"
                            "calibration instructions. The latest user manual is available for "
                            "download from:\n") +
                    HALVBSL_USER_MANUAL_URL,
                MessageKind::kWarning));
}

// Whole seconds with the fraction dropped: a run of 59.9 s shows 59.
TEST_F(WorkflowFixture, SecondsAreTruncated) {
  fake.script.uploadMs = 59900 - 7000 - 300;  // the restart wait and two connections come on top
  ASSERT_EQ(workflow->Run(), 1);
  EXPECT_EQ(fake.statuses.back(), "Successfully updated firmware in 59 seconds.");
  EXPECT_NE(LogText().find("Finished updating device in 59 seconds"), std::string::npos);
}

}  // namespace

// The settings file's whole life in one run, by the verdict on it: marked before the erase when
// this run saved it or took the loader road (a mark that cannot be written stops the run before
// the erase); the mark taken out once every setting is back; a file left by an unfinished update
// of this instrument restored, not saved over; one that cannot be told apart asked about; one of
// another instrument, or one that cannot be read, never touched; and the file deleted only by a
// run that saved it or restored from it.
TEST_F(WorkflowFixture, SettingsFileMarkedBeforeTheErase) {
  struct Row {
    const char* name;
    std::function<void(Script&)> setUp;
    int result;
    bool saved, marked, erased, restored, cleared, deleted;
    const char* dialog;  // the one dialog's caption, or null
  };
  auto loader = [](Script& s) { s.connects = {{-80}, {1, 7, 126}}; };
  auto left = [](FileVerdict v) {
    return [v](Script& s) {
      s.left.verdict = v;
      s.left.exists = true;
      s.left.serial = "QP-01234";
      s.left.code = halv::kSettingsFileDenied;
      s.left.problem = "Permission denied";
    };
  };
  auto both = [](auto a, auto b) { return [a, b](Script& s) { a(s); b(s); }; };
  auto cancel = [](Script& s) { s.answers = {false}; };
  // The loader connect fails, and the host knows the firmware still runs.
  auto refused = [](int rc) {
    return [rc](Script& s) {
      s.loaderConnect = rc;
      s.firmwareKept = true;
    };
  };
  using V = FileVerdict;
  const std::vector<Row> rows = {
      {"saved", [](Script&) {}, 1, true, true, true, true, true, true, nullptr},
      {"loader road", loader, 1, false, true, true, true, true, true, nullptr},
      {"not saved", [](Script& s) { s.save = -21; }, 1, true, false, true, false, false, false,
       "Settings Retrieve Error"},
      {"not saved, an earlier file", both(left(V::kSave), [](Script& s) { s.save = -21; }), 1,
       true, false, true, false, false, false, "Settings Retrieve Error"},
      {"mark fails", [](Script& s) { s.mark = -28; }, -28, true, true, false, false, false, false,
       "Settings Error"},
      {"the saved file is gone at the mark", [](Script& s) { s.mark = 0; }, -102, true, true,
       false, false, false, false, "Settings Error"},
      {"the saved file is another at the mark", [](Script& s) { s.mark = -108; }, -108, true,
       true, false, false, false, false, "Settings Error"},
      {"loader road, no file at the mark", both(loader, [](Script& s) { s.mark = 0; }), 1, false,
       true, true, true, false, true, nullptr},
      // The loader does not start: the mark of the saved file comes off only where the firmware
      // is known to run still.
      {"the firmware refuses the boot line",
       [](Script& s) {
         s.loaderConnect = -110;
         s.firmwareKept = true;
       },
       -110, true, true, false, false, true, false, "Firmware Loader Error"},
      {"the firmware has no loader",
       [](Script& s) {
         s.loaderConnect = -112;
         s.firmwareKept = true;
       },
       -112, true, true, false, false, true, false, "Firmware Loader Error"},
      {"the loader does not answer after the boot line", [](Script& s) { s.loaderConnect = -112; },
       -112, true, true, false, false, false, false, "Firmware Loader Error"},
      {"the loader does not connect after the boot line", [](Script& s) { s.loaderConnect = -110; },
       -110, true, true, false, false, false, false, "Firmware Loader Error"},
      {"the firmware refuses the boot line, the mark stays on",
       [](Script& s) {
         s.loaderConnect = -110;
         s.firmwareKept = true;
         s.clearMarks = -28;
       },
       -110, true, true, false, false, true, false, "Firmware Loader Error"},
      {"loader road, the loader does not connect",
       both(loader, [](Script& s) { s.loaderConnect = -110; }), -110, false, false, false, false,
       false, false, "Firmware Loader Error"},
      // A mark that was on the file when the run began is an earlier run's: the firmware that
      // refuses now may be new firmware without the settings the file holds. Nothing clears it.
      {"unfinished here, the firmware refuses the boot line", both(left(V::kRestore), refused(-110)),
       -110, false, false, false, false, false, false, "Firmware Loader Error"},
      {"unfinished, asked, OK, the firmware has no loader", both(left(V::kAsk), refused(-112)),
       -112, false, false, false, false, false, false, "Unfinished Update, Firmware Loader Error"},
      {"unfinished here, the port is gone before the boot line",
       both(left(V::kRestore), refused(-2)), -110, false, false, false, false, false, false,
       "Firmware Loader Error"},
      {"loader road, its own file, the loader does not connect",
       both(loader, both(left(V::kRestore), refused(-110))), -110, false, false, false, false,
       false, false, "Firmware Loader Error"},
      {"another window holds the file", [](Script& s) { s.hold = -107; }, -107, false, false,
       false, false, false, false, "Update Running"},
      {"another user's lock file",
       [](Script& s) {
         s.hold = -107;
         s.holdOwner = "root";
       },
       -107, false, false, false, false, false, false, "Update Running"},
      {"no lock can be made", [](Script& s) { s.hold = -30; }, 1, true, true, true, true, true,
       true, nullptr},
      {"partial restore", [](Script& s) { s.restore = -35; }, 1, true, true, true, true, false,
       false, "Settings Error"},
      {"mark cannot be cleared", [](Script& s) { s.clearMarks = -28; }, 1, true, true, true, true,
       true, true, nullptr},
      {"data erase fails after the restore", [](Script& s) { s.erase = -21; }, -21, true, true,
       true, true, true, false, "Data Erase Error"},
      {"unfinished here", left(V::kRestore), 1, false, false, true, true, true, true, nullptr},
      {"unfinished, nothing to restore",
       both(left(V::kRestore),
            [](Script& s) { s.connects = {{1, 7, 125}, {1, 10, 126}}; }),  // keeps none now
       1, false, false, true, false, false, false, nullptr},
      {"unfinished, asked, OK", left(V::kAsk), 1, false, false, true, true, true, true,
       "Unfinished Update"},
      {"unfinished, asked, Cancel", both(left(V::kAsk), cancel), -40, false, false, false, false,
       false, false, "Unfinished Update"},
      {"unfinished elsewhere", left(V::kAnother), -37, false, false, false, false, false, false,
       "Unfinished Update"},
      {"unreadable", left(V::kUnreadable), -105, false, false, false, false, false, false,
       "Settings Error"},
      {"loader road, unreadable", both(loader, left(V::kUnreadable)), -105, false, false, false,
       false, false, false, "Settings Error"},
      {"loader road, its own file", both(loader, left(V::kRestore)), 1, false, true, true, true,
       true, true, nullptr},
      {"loader road, asked, OK", both(loader, left(V::kAsk)), 1, false, true, true, true, true,
       true, "Unfinished Update"},
      {"loader road, asked, Cancel", both(loader, both(left(V::kAsk), cancel)), -40, false, true,
       true, false, false, false, "Unfinished Update"},
      {"loader road, another instrument", both(loader, left(V::kAnother)), -37, false, true, true,
       false, false, false, "Unfinished Update"},
  };
  for (const Row& row : rows) {
    fake = Fake{};
    row.setUp(fake.script);
    state.gRepMode = true;  // a failed save may go on
    EXPECT_EQ(workflow->Run(), row.result) << row.name;
    const std::string settings = "/data/QT7 Pro.settings.txt";
    EXPECT_EQ(fake.Happened("save " + settings), row.saved) << row.name;
    EXPECT_EQ(fake.Happened("mark erased " + settings), row.marked) << row.name;
    EXPECT_EQ(fake.Happened("erase info 1000 2 128 0"), row.erased) << row.name;
    EXPECT_EQ(fake.Happened("restore " + settings), row.restored) << row.name;
    EXPECT_EQ(fake.Happened("clear marks " + settings), row.cleared) << row.name;
    EXPECT_EQ(fake.deleted.size(), row.deleted ? 1u : 0u) << row.name;
    // The mark goes on the file this run's save wrote, and only on that one; on a file the run
    // saved before the boot line, and on a file the loader road found before the erase. A mark
    // that fails sends no boot line.
    if (row.marked) {
      EXPECT_EQ(fake.markExpected, std::vector<std::string>{row.saved ? "saved" : "-"}) << row.name;
      const auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < fake.events.size(); ++i)
          if (fake.events[i].compare(0, prefix.size(), prefix) == 0) return i;
        return fake.events.size();
      };
      EXPECT_LT(at("mark erased"), at(row.saved ? "loader connect" : "erase info")) << row.name;
      if (fake.script.mark <= 0 && row.saved) {
        EXPECT_TRUE(fake.Events("loader connect").empty()) << row.name;
      }
    }
    if (!row.dialog) {
      EXPECT_TRUE(fake.dialogs.empty()) << row.name;
      continue;
    }
    std::string captions;
    for (const Dialog& d : fake.dialogs) captions += (captions.empty() ? "" : ", ") + d.caption;
    EXPECT_EQ(captions, row.dialog) << row.name;
    // Another window's run holds the file: nothing reaches the port, the file is named.
    if (row.result == -107) {
      EXPECT_EQ(fake.Events("connect").size() + fake.Events("loader connect").size() +
                    fake.Events("check file").size(),
                0u)
          << row.name;
      EXPECT_NE(fake.dialogs[0].text.find(settings), std::string::npos) << row.name;
      EXPECT_EQ(fake.dialogs[0].text,
                app::UpdateRunningText(kCaption, kName, settings, fake.script.holdOwner))
          << row.name;
    }
    // A file the run cannot use is named, and the instrument has not been touched: nothing past
    // its identity (and login) before the stop.
    if (row.result == -37 || row.result == -105 || (row.result == -40 && !row.erased)) {
      EXPECT_NE(fake.dialogs[0].text.find(settings), std::string::npos) << row.name;
      if (!row.erased) {
        EXPECT_TRUE(fake.Events("loader connect").empty()) << row.name;
      }
      // Nor does the status line behind the dialog say that settings are being saved.
      EXPECT_TRUE(fake.Events("status Saving settings").empty()) << row.name;
    }
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("Settings file kept, the settings of the erased instrument were not "
                     "restored from it"),
            std::string::npos);
  EXPECT_NE(log.find("Settings file kept, this run neither saved it nor restored from it"),
            std::string::npos);
  EXPECT_NE(log.find("the mark could not be taken out of the settings file"), std::string::npos);
  EXPECT_NE(log.find("that this run saved is gone: nothing is erased"), std::string::npos);
  EXPECT_NE(log.find("The firmware did not start its loader: the mark is taken off the settings "
                     "file /data/QT7 Pro.settings.txt"),
            std::string::npos);
  EXPECT_NE(log.find("The firmware did not start its loader, but the mark could not be taken off "
                     "the settings file /data/QT7 Pro.settings.txt (-28)"),
            std::string::npos);
  EXPECT_NE(log.find("The loader did not start (-112): the mark that an earlier run put on the "
                     "settings file /data/QT7 Pro.settings.txt stays"),
            std::string::npos);
  EXPECT_NE(log.find("Another run holds the settings file /data/QT7 Pro.settings.txt: nothing "
                     "sent to the instrument (-107)"),
            std::string::npos);
  EXPECT_NE(log.find("The lock file of the settings file /data/QT7 Pro.settings.txt is the user "
                     "root's and cannot be opened: taken as held, nothing sent to the instrument "
                     "(-107)"),
            std::string::npos);
  EXPECT_NE(log.find("No lock can be made beside the settings file /data/QT7 Pro.settings.txt "
                     "(Read-only file system): the run goes on without one"),
            std::string::npos);
}

// A run that ends without success while the settings file says that an update waits to be
// finished leaves a line that says so; where the file is not marked, is missing or cannot be read,
// or another window's run holds it, the line goes. The same line outside a run.
TEST_F(WorkflowFixture, WaitingUpdateLineWhileTheFileIsMarked) {
  struct Row {
    const char* name;
    std::function<void(Script&)> setUp;
    int result;
    const char* serial;  // the line names it; null: no line
  };
  auto file = [](FileVerdict v) {
    return [v](Script& s) {
      s.left.verdict = v;
      s.left.exists = true;
      s.left.serial = "QP-01234";
      if (v == FileVerdict::kUnreadable) s.left.code = halv::kSettingsFileDenied;
    };
  };
  auto both = [](auto a, auto b) { return [a, b](Script& s) { a(s); b(s); }; };
  auto noConnection = [](Script& s) { s.connects = {{-21}}; };
  auto refused = [](Script& s) {
    s.loaderConnect = -110;
    s.firmwareKept = true;
  };
  using V = FileVerdict;
  const std::vector<Row> rows = {
      {"marked, no connection", both(file(V::kRestore), noConnection), -20, "QP-01234"},
      {"marked, the boot line refused", both(file(V::kRestore), refused), -110, "QP-01234"},
      {"marked, asked, Cancel", both(file(V::kAsk), [](Script& s) { s.answers = {false}; }), -40,
       "QP-01234"},
      {"another instrument refused", file(V::kAnother), -37, "QP-01234"},
      {"marked, with no serial number", [](Script& s) {
         s.left.verdict = V::kRestore;
         s.left.exists = true;
         s.connects = {{-21}};
       }, -20, ""},
      {"this run's mark, no loader answer", [](Script& s) { s.loaderConnect = -112; }, -112, ""},
      {"this run's mark taken off again", refused, -110, nullptr},
      {"unmarked, no connection", both(file(V::kSave), noConnection), -20, nullptr},
      {"no file, no connection", noConnection, -20, nullptr},
      {"unreadable", file(V::kUnreadable), -105, nullptr},
      {"another window holds it", both(file(V::kRestore), [](Script& s) { s.hold = -107; }), -107,
       nullptr},
  };
  for (const Row& row : rows) {
    fake = Fake{};
    row.setUp(fake.script);
    EXPECT_EQ(workflow->Run(), row.result) << row.name;
    const std::string want = row.serial ? app::WaitingUpdateStatus(kName, row.serial) : "";
    EXPECT_EQ(fake.statusVisible, row.serial != nullptr) << row.name;
    if (row.serial) {
      EXPECT_EQ(fake.statuses.back(), want) << row.name;
    }
    if (row.result == -107) {
      EXPECT_TRUE(fake.Events("check file").empty()) << row.name;
    }

    // Outside a run the window asks the same of the file, as it stands after the run.
    fake.events.clear();
    EXPECT_EQ(workflow->WaitingUpdateLine(), want) << row.name;
    // Where nothing is marked no lock is taken, and no lock file made.
    if (!row.serial && row.result != -107) {
      EXPECT_TRUE(fake.Events("hold file").empty()) << row.name;
    }
  }
  EXPECT_NE(LogText().find("The loader did not start (-110): the mark that an earlier run put on "
                           "the settings file /data/QT7 Pro.settings.txt stays"),
            std::string::npos);
}

// Where a run leaves no line of its own and the model's file is not marked, other models'
// marked files are told, each looked at under its hold; outside a run the window asks the same.
// The model's own waiting line and the success line name them after it; the other lines of a
// run's own stay as they are. Without -rep, where File > Open Firmware File is disabled, each
// other model is sent to its own updater.
TEST_F(WorkflowFixture, OtherModelsWaitingUpdatesWhereNoLineStands) {
  using V = FileVerdict;
  using Change = UpdateWorkflow::ImageStatus::Change;
  const std::string vs4File = "/data/Vesmira 4.settings.txt";
  const auto marked = [](const char* serial) {
    UnfinishedUpdate f;
    f.verdict = V::kRestore;
    f.exists = true;
    f.serial = serial;
    return f;
  };
  const auto noConnection = [](Fake& f) { f.script.connects = {{-21}}; };
  struct Row {
    const char* name;
    std::function<void(Fake&)> setUp;
    int result;
    std::string line;     // "" none; with a tail, the start of the line
    std::string tail;     // "": line is the whole line; else how it ends
    std::string outside;  // the line outside the run; "" the window keeps what is up
  };
  for (const bool rep : {false, true}) {
    const std::string vs4 = app::WaitingElsewhereStatus("Vesmira 4", "VS4-0042", "", rep);
    // Without -rep the line names no menu of this window.
    ASSERT_EQ(vs4.find("Open\u00a0Firmware\u00a0File") != std::string::npos, rep) << vs4;
    const std::string own = app::WaitingUpdateStatus(kName, "QP-01234") + "\n" + vs4;
    const std::vector<Row> rows = {
        {"no connection", noConnection, -20, vs4, "", vs4},
        {"another window holds this model's file", [](Fake& f) { f.script.hold = -107; }, -107, vs4,
         "", vs4},
        {"the boot line refused, this run's mark off again",
         [](Fake& f) {
           f.script.loaderConnect = -110;
           f.script.firmwareKept = true;
         },
         -110, vs4, "", vs4},
        {"this model's file marked too",
         [&](Fake& f) {
           noConnection(f);
           f.script.left = marked("QP-01234");
         },
         -20, own, "", own},
        {"broken off after the erase", [](Fake& f) { f.script.eraseFlash = -21; }, -21,
         app::BrokenOffStatus(app::BrokenOff::kNoFirmware, kName, true), "",
         app::WaitingUpdateStatus(kName, "") + "\n" + vs4},
        {"loader road, Cancel",
         [&](Fake& f) {
           f.script.connects = {{-80}, {1, 7, 126}};
           f.script.left = marked("QP-01234");
           f.script.left.verdict = V::kAsk;
           f.script.answers = {false};
         },
         -40, app::NewFirmwareWithoutSettingsStatus(), "", own},
        {"updated", [](Fake&) {}, 1, "Successfully updated firmware in ", " seconds.\n" + vs4, ""},
        {"the other file held by another run",
         [&](Fake& f) {
           noConnection(f);
           f.otherFiles[vs4File].hold = halv::kSettingsFileHeld;
         },
         -20, "", "", ""},
        {"the other file not marked",
         [&](Fake& f) {
           noConnection(f);
           f.otherFiles[vs4File].found.verdict = V::kSave;
         },
         -20, "", "", ""},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.name << (rep ? ", -rep" : ""));
      fake = Fake{};
      state.gRepMode = rep;
      fake.otherFiles[vs4File].found = marked("VS4-0042");
      row.setUp(fake);
      EXPECT_EQ(workflow->Run(), row.result);
      EXPECT_EQ(fake.statusVisible, !row.line.empty());
      if (!row.line.empty()) {
        const std::string& shown = fake.statuses.back();
        if (row.tail.empty()) {
          EXPECT_EQ(shown, row.line);
        } else {
          EXPECT_EQ(shown.rfind(row.line, 0), 0u) << shown;
          ASSERT_GE(shown.size(), row.tail.size());
          EXPECT_EQ(shown.substr(shown.size() - row.tail.size()), row.tail);
        }
      }
      if (row.line.find(vs4) != std::string::npos || row.tail.find(vs4) != std::string::npos) {
        EXPECT_TRUE(fake.Happened("hold file " + vs4File));
      }
      const UpdateWorkflow::ImageStatus after = workflow->StatusForImage();
      EXPECT_EQ(after.change, row.outside.empty() ? Change::kKeep : Change::kShow);
      EXPECT_EQ(after.text, row.outside);
    }
  }

  // Several: each named, the built-in image's model first with the way back by a new start, the
  // others in the catalogue's order, after the model's own line where its file is marked; the
  // line goes once none waits.
  fake = Fake{};
  state.gRepMode = true;  // another model's image is in
  state.gDisplayName = "Lumetra LM-60";
  fake.modelFile = "/data/Lumetra LM-60.settings.txt";
  fake.otherFiles["/data/Vesmira 4.settings.txt"].found = marked("VS4-0042");
  fake.otherFiles["/data/Gatherpoint.settings.txt"].found = marked("");
  fake.otherFiles["/data/QT7 Pro.settings.txt"].found = marked("QP-01234");
  const std::string three = app::WaitingElsewhereStatus(
      {{"QT7 Pro", "QP-01234"}, {"Gatherpoint", ""}, {"Vesmira 4", "VS4-0042"}}, kCaption);
  UpdateWorkflow::ImageStatus status = workflow->StatusForImage();
  EXPECT_EQ(status.change, Change::kShow);
  EXPECT_EQ(status.text, three);
  fake.otherFiles.erase("/data/QT7 Pro.settings.txt");
  status = workflow->StatusForImage();
  EXPECT_EQ(status.text,
            app::WaitingElsewhereStatus({{"Gatherpoint", ""}, {"Vesmira 4", "VS4-0042"}}, ""));
  const auto elsewhere = fake.otherFiles;
  fake.otherFiles.clear();
  EXPECT_EQ(workflow->StatusForImage().change, Change::kHide);
  EXPECT_EQ(workflow->StatusForImage().change, Change::kKeep);
  fake.otherFiles = elsewhere;
  fake.otherFiles["/data/QT7 Pro.settings.txt"].found = marked("QP-01234");
  fake.script.left = marked("LM-777");
  status = workflow->StatusForImage();
  EXPECT_EQ(status.change, Change::kShow);
  EXPECT_EQ(status.text, app::WaitingUpdateStatus("Lumetra LM-60", "LM-777") + "\n" + three);
}

// An image the instrument cannot hold, after every check and override the road allows: one
// message, then the run's clean-up; no save, no loader, no mark, no erase.
struct FitRoad {
  const char* name;
  std::function<void(Script&)> script;
  Modes modes;
  std::vector<std::string> events;  // from the connection to the message
  std::vector<Dialog> dialogs;
  int8_t heldType;  // the instrument the image was held against
};
std::ostream& operator<<(std::ostream& os, const FitRoad& r) { return os << r.name; }

class FitRoadTest : public WorkflowFixture, public ::testing::WithParamInterface<FitRoad> {};

std::string DoesNotFit(const std::string& found, const std::string& address) {
  return "The " + kCaption + " can not load the firmware image\n\"QP 1.26\"\ninto this " + found +
         ": it would write at the address " + address + ",\noutside the flash memory of a " +
         found + ".\n\nNothing has been erased or written to it.\nPlease use the firmware made "
         "for the " + found + ".";
}

TEST_P(FitRoadTest, RefusedBeforeAnythingIsWritten) {
  const FitRoad& road = GetParam();
  fake.script.imageFit = {halv::kImageDoesNotFit, 0x1100, "QP 1.26"};
  road.script(fake.script);
  state.gRepMode = road.modes.rep || road.modes.factory;
  state.gFactoryMode = road.modes.factory;
  state.gUpdaterVersion = road.modes.updater;
  EXPECT_EQ(workflow->Run(), halv::kImageDoesNotFit);
  EXPECT_EQ(fake.dialogs, road.dialogs);
  std::vector<std::string> want = {"clear", "status Connecting to QT7 Pro...",
                                   "hold file /data/QT7 Pro.settings.txt", "connect /dev/ttyUSB0"};
  want.insert(want.end(), road.events.begin(), road.events.end());
  // After the box the file is looked at once more, for the status line: it is not marked.
  for (const char* e : {"message Firmware Does Not Fit", "check file /data/QT7 Pro.settings.txt",
                        "hide status", "loader disconnect", "disconnect"})
    want.push_back(e);
  EXPECT_EQ(fake.events, want);
  ASSERT_EQ(fake.heldAgainst.size(), 1u);
  EXPECT_EQ(fake.heldAgainst[0].type, road.heldType);
  EXPECT_EQ(fake.bar, 0);
  EXPECT_NE(LogText().find("The firmware image QP 1.26 does not fit the "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Overrides, FitRoadTest,
    ::testing::Values(
        FitRoad{"factory_wrong_device",
                [](Script& s) { s.connects = {{1, 3, 205}}; },
                {false, true},
                {"ask Wrong Device", "status Checking battery power...", "battery"},
                {Ask("Wrong Device",
                     kWrongDevice + "\n\n[Factory Mode Override: Click OK to load FW anyway]"),
                 Msg("Firmware Does Not Fit", DoesNotFit("Rk70", "0x1100"))},
                3},
        FitRoad{"rep_version_window",
                [](Script& s) { Type15(s, 201); },
                {true, false, 2000},
                {"ask Wrong Firmware Version"},
                {Ask("Wrong Firmware Version", kWindowLow + kForce),
                 Msg("Firmware Does Not Fit", DoesNotFit("Vesmira 4", "0x1100"))},
                15},
        FitRoad{"loader_road",
                [](Script& s) {
                  s.connects = {{halv::kLoaderWaiting}};
                  s.imageType = 15;
                  s.imageFit.outside = 0x20000;
                },
                {},
                {},
                {Msg("Firmware Does Not Fit", DoesNotFit("Vesmira 4", "0x20000"))},
                15}),
    [](const auto& info) { return std::string(info.param.name); });

// A fit check that finds no image to hold says so as the check of an empty image does.
TEST_F(WorkflowFixture, FitCheckWithoutAnImage) {
  fake.script.imageFit.code = halv::kOutOfRange;
  EXPECT_EQ(workflow->Run(), halv::kOutOfRange);
  EXPECT_EQ(fake.dialogs, (std::vector<Dialog>{Msg("Firmware Upload Error", StepFailure(-11))}));
  EXPECT_TRUE(fake.Events("save").empty());
  EXPECT_TRUE(fake.Events("loader connect").empty());
}
