// What the texts about a settings file tell the user, road by road: each says what is so on its
// road and offers a way on that works there.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings_file_texts.h"
#include "tests/workflow/workflow_fake.h"

namespace {

using Kind = app::UnreadableFile::Kind;

// Every text in the first table must quote this path whole, and the expected lock-file text is
// built by appending ".lock" to it.
const std::string kPath = "/home/maria.gonzalez/.local/share/Halvorn/HalvBSL/QT7 Pro.settings.txt";
// The file an unfinished update left behind: its serial number, then its path. The question and
// refusal rows pass it as the file's own instrument.
const app::LeftFile kFile{"QP-01234", kPath};

// One case of the first table: a name for failure messages, the text under test, the fragments it
// must contain and the fragments it must not.
struct TextRow {
  const char* name;
  std::string text;
  std::vector<std::string> says;
  std::vector<std::string> never;
};

// Builds the unreadable-file text for the fixed model and path, with "the reason" as its reason.
// kind picks the explanation, and an empty owner is the case where no owner can be named. With
// loaderRoad true, the rows expect the text to say the instrument is erased and its settings can
// come only from the file.
std::string Unreadable(Kind kind, const std::string& owner, bool loaderRoad) {
  return app::UnreadableSettingsFileText(workflowtest::kCaption, "QT7 Pro",
                                         {kPath, "the reason", kind, owner}, loaderRoad);
}

// The table pairs each road with its opposite. A phrase that belongs on one road, such as "nothing
// is written to it" or "firmware is in place", sits in the never list of the other road's row.
TEST(SettingsFileTexts, SayWhatIsSoOnTheirRoad) {
  // wayOut and putBack are expected in all four question and refusal rows, on both roads.
  const std::string wayOut = "move the file elsewhere and keep it";
  // The embedded newline makes the check also fix where this sentence is broken across lines.
  const std::string putBack = "and put it back\nbefore you connect that one again";
  // The refusal on the loader road has an empty never list, so only what it says is checked there.
  const std::vector<TextRow> rows = {
      {"question", app::UnfinishedUpdateQuestion(workflowtest::kCaption, "QT7 Pro", kFile, false, false),
       {"nothing is written to it", "After CANCEL, to finish that update, connect that QT7 Pro again",
        wayOut, putBack},
       {"firmware is in place"}},
      {"question on the loader road",
       app::UnfinishedUpdateQuestion(workflowtest::kCaption, "QT7 Pro", kFile, true, true),
       {"Its new firmware is in place now", "no settings are written to it",
        "After CANCEL, to finish that update", wayOut, putBack},
       {"nothing is written to it", "\nPlease connect"}},
      {"refusal", app::UnfinishedUpdateRefusal(workflowtest::kCaption, "QT7 Pro", "QT7 Pro", kFile,
                                               "QP-09999", false),
       {"is another instrument", "To finish that update, connect that QT7 Pro again",
        wayOut, putBack},
       {"firmware is in place"}},
      {"refusal on the loader road",
       app::UnfinishedUpdateRefusal(workflowtest::kCaption, "QT7 Pro", "QT7 Pro", kFile,
                                    "QP-09999", true),
       {"Its new firmware is in place, but no settings were written to it", wayOut, putBack},
       {}},
      {"another user's file", Unreadable(Kind::kNoAccess, "maria", false),
       {"cannot read", "It belongs to the user \"maria\"", "run this updater as that user"},
       {"damaged", "without it"}},
      {"a file nobody let us read", Unreadable(Kind::kNoAccess, "", false),
       {"the file's owner make it readable for you", "run this updater as its owner"},
       {"damaged", "without it"}},
      {"a damaged file", Unreadable(Kind::kDamaged, "", false),
       {"cannot use", "damaged and is kept as it is", "move it elsewhere and keep it",
        "Send Feedback", "saves the settings of your QT7 Pro afresh"},
       {"readable", "cannot read"}},
      {"something else in its place", Unreadable(Kind::kOther, "", false),
       {"move it elsewhere to update your QT7 Pro without it"},
       {"damaged", "readable"}},
      {"another user's file on the loader road", Unreadable(Kind::kNoAccess, "maria", true),
       {"erased: its settings can come only from\nthat file", "run this updater as that user"},
       {"without it", "afresh"}},
      {"a damaged file on the loader road", Unreadable(Kind::kDamaged, "", true),
       {"erased: its settings can come only from\nthat file", "damaged and is kept as it is",
        "Send Feedback"},
       {"without it", "afresh", "readable"}},
      {"a damaged file after the flash",
       app::UnreadableSettingsFileText(workflowtest::kCaption, "QT7 Pro",
                                       {kPath, "the reason", Kind::kDamaged, ""}, true, true),
       {"has its new firmware now, but no settings", "can come only\nfrom that file",
        "damaged and is kept as it is"},
       {"written nothing", "waits in its loader", "without it"}},
      {"another user's lock file",
       app::UpdateRunningText(workflowtest::kCaption, "QT7 Pro", kPath, "maria"),
       {"cannot tell whether another update", kPath + ".lock\nbelongs to the user \"maria\"",
        "Nothing has been sent", "that user\nmay remove the lock file"},
       {"Another window"}},
      {"something else on the loader road", Unreadable(Kind::kOther, "", true),
       {"erased: its settings can come only from\nthat file", "contact Halvorn"},
       {"without it", "afresh"}},
  };
  // Each check is a plain substring search, so a fragment may sit anywhere in the text. A failure
  // prints the row name, the fragment and the whole text.
  for (const TextRow& row : rows) {
    for (const std::string& s : row.says)
      EXPECT_NE(row.text.find(s), std::string::npos) << row.name << " lacks: " << s << "\n" << row.text;
    // A fragment from the never list is a failure wherever it appears, even inside a longer word.
    for (const std::string& s : row.never)
      EXPECT_EQ(row.text.find(s), std::string::npos) << row.name << " says: " << s << "\n" << row.text;
    // Besides its own fragments, every row must contain the full path.
    EXPECT_NE(row.text.find(kPath), std::string::npos) << row.name;
  }
}

// After an update broke off past the erase: what the instrument holds, where its settings are,
// and the way on, which for an instrument that did not answer begins with the power.
TEST(SettingsFileTexts, StatusLineAfterABrokenOffUpdate) {
  using app::BrokenOff;
  // where is the point the update broke off, and inFile tells whether a settings file holds the
  // instrument's settings.
  struct Row {
    const char* name;
    BrokenOff where;
    bool inFile;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  // kept is expected only in the rows with inFile true; the rows without a file forbid any mention
  // of settings.
  const std::string kept = "Its settings are kept in the settings file.";
  const std::string start = "Press Start to finish the update.";
  // For kNoAnswer this conditional sentence is forbidden. That row instead expects switching off
  // and on as the first step before Start.
  const std::string power = "If it does not answer, switch it off and on first.";
  const std::vector<Row> rows = {
      {"erased", BrokenOff::kNoFirmware, true,
       {"this QT7 Pro has no working firmware now", kept, start, power}, {"new firmware"}},
      {"erased, no file", BrokenOff::kNoFirmware, false, {"no working firmware", start, power},
       {"settings"}},
      {"silent after the restart", BrokenOff::kNoAnswer, true,
       {"has its new firmware, but did not answer after its restart", kept,
        "Switch it off and on, then press Start to finish the update."},
       {"If it does not answer"}},
      {"check failed", BrokenOff::kFailedCheck, false,
       {"the new firmware of this QT7 Pro failed its check", start, power}, {"settings"}},
  };
  for (const Row& row : rows) {
    const std::string text = app::BrokenOffStatus(row.where, "QT7 Pro", row.inFile);
    // rfind with position 0 can only match at the start, so this passes only when the text begins
    // with the phrase.
    EXPECT_EQ(text.rfind("The update did not finish: ", 0), 0u) << row.name << "\n" << text;
    for (const std::string& s : row.says)
      EXPECT_NE(text.find(s), std::string::npos) << row.name << " lacks: " << s << "\n" << text;
    for (const std::string& s : row.never)
      EXPECT_EQ(text.find(s), std::string::npos) << row.name << " says: " << s << "\n" << text;
  }
}

// The line for other models' waiting updates: the first told with the way back to it, the others
// named after it. Where File > Open Firmware File is disabled, each is sent to its model's own
// updater. The menu path is held together by no-break spaces, so that it is never wrapped.
TEST(SettingsFileTexts, WaitingElsewhereNamesEachModel) {
  const std::string menu = "File\u00a0>\u00a0Open\u00a0Firmware\u00a0File";
  // Only the first waiting model is named with its serial number and told that its settings are
  // kept.
  const std::string head =
      "An update of the QT7 Pro with the serial number \"QP-01234\" did not finish. Its settings "
      "are kept in the settings file.\n";
  // With openFile true, the way back offers both the menu path and a restart of the updater named
  // in caption.
  const std::string first = head + "To finish it, open a QT7 Pro firmware file with " + menu +
                            ", or close this window and start the QT7 Pro Firmware Updater again.";
  // With openFile false, only the model's own updater is offered.
  const std::string firstOwnUpdater = head + "To finish it, start the QT7 Pro Firmware Updater.";
  // lm60 has an empty serial and appears only after the first model, where no serial is printed.
  // msx makes a third later model, joined as "A, B and C".
  const app::WaitingModel qt7{"QT7 Pro", "QP-01234"}, vs4{"Vesmira 4", "VS4-0042"},
      lm60{"Lumetra LM-60", ""}, msx{"Vesmira MSX", "M1"};
  const std::string caption = "QT7 Pro Firmware Updater";
  struct Row {
    std::vector<app::WaitingModel> models;
    bool openFile;
    std::string text;
  };
  // For exactly one later model, the text is a singular sentence that repeats that model's name.
  // For two or more, it is a plural sentence with the generic "of the model".
  const std::vector<Row> rows = {
      {{qt7}, true, first},
      {{qt7, vs4},
       true,
       first + "\nAn update of the Vesmira 4 did not finish either: open a Vesmira 4 firmware "
               "file to finish it."},
      {{qt7, vs4, lm60},
       true,
       first + "\nUpdates of the Vesmira 4 and the Lumetra LM-60 did not finish either: open a "
               "firmware file of the model to finish one."},
      {{qt7, vs4, lm60, msx},
       true,
       first + "\nUpdates of the Vesmira 4, the Lumetra LM-60 and the Vesmira MSX did not finish "
               "either: open a firmware file of the model to finish one."},
      {{qt7}, false, firstOwnUpdater},
      {{qt7, vs4},
       false,
       firstOwnUpdater + "\nAn update of the Vesmira 4 did not finish either: start the Vesmira 4 "
                         "Firmware Updater to finish it."},
      {{qt7, vs4, lm60},
       false,
       firstOwnUpdater + "\nUpdates of the Vesmira 4 and the Lumetra LM-60 did not finish "
                         "either: start the Firmware Updater of the model to finish one."},
  };
  // Every row passes openFile explicitly, and the whole text must match exactly.
  for (const Row& row : rows)
    EXPECT_EQ(app::WaitingElsewhereStatus(row.models, caption, row.openFile), row.text)
        << row.models.size() << (row.openFile ? " with" : " without") << " Open Firmware File";
  // With an empty caption, the first sentence stops after the menu path, with no clause about
  // restarting an updater. openFile is left at its default, and the menu road is expected.
  EXPECT_EQ(app::WaitingElsewhereStatus({vs4, lm60}, ""),
            "An update of the Vesmira 4 with the serial number \"VS4-0042\" did not finish. Its "
            "settings are kept in the settings file.\nTo finish it, open a Vesmira 4 firmware file "
            "with " +
                menu +
                ".\nAn update of the Lumetra LM-60 did not finish "
                "either: open a Lumetra LM-60 firmware file to finish it.");
}

// After Cancel at the loader road's question, and after its refusal, the status line says what
// the instrument holds; on the normal road nothing has changed but that the file still waits for
// its own instrument, and the line says so.
TEST(SettingsFileTexts, StatusLineAfterTheLoaderRoadStops) {
  // result is the value Run must return. For a given verdict it is the same on both roads: -40
  // after Cancel, -37 for another instrument.
  struct Row {
    const char* name;
    bool loaderRoad;
    FileVerdict verdict;
    int result;
  };
  for (const Row& row : {Row{"loader road, Cancel", true, FileVerdict::kAsk, -40},
                         Row{"loader road, another instrument", true, FileVerdict::kAnother, -37},
                         Row{"Cancel", false, FileVerdict::kAsk, -40},
                         Row{"another instrument", false, FileVerdict::kAnother, -37}}) {
    // A fresh fake and state for each row, so that dialogs and statuses never carry over from one
    // row to the next.
    workflowtest::Fake fake;
    app::MainState state;
    state.gDisplayName = workflowtest::kName;
    state.gPortName = "/dev/ttyUSB0";
    state.gDataFolder = "/data";
    state.gUpdaterVersion = 126;
    // Only the loader-road rows script connect replies: the first is -80, the second {1, 7, 126}.
    // The normal road keeps the fake's defaults.
    if (row.loaderRoad) fake.script.connects = {{-80}, {1, 7, 126}};
    fake.script.left.verdict = row.verdict;
    fake.script.left.exists = true;
    fake.script.left.serial = "QP-01234";
    // The single scripted answer is false, the Cancel the kAsk rows expect. Every row must end
    // with exactly one dialog.
    fake.script.answers = {false};
    app::UpdateWorkflow workflow(state, fake, fake, nullptr);
    EXPECT_EQ(workflow.Run(), row.result) << row.name;
    // ASSERT rather than EXPECT, so that the later read of dialogs[0] never indexes an empty
    // vector.
    ASSERT_EQ(fake.dialogs.size(), 1u) << row.name;
    EXPECT_TRUE(fake.statusVisible) << row.name;
    // On the normal road, the last status must equal the waiting-update status for the model and
    // the file's serial.
    if (!row.loaderRoad) {
      EXPECT_EQ(fake.statuses.back(), app::WaitingUpdateStatus(workflowtest::kName, "QP-01234"))
          << row.name;
    } else {
      // On the loader road, the status is a fixed line, and the single dialog must also say that
      // the new firmware is in place.
      EXPECT_EQ(fake.statuses.back(), "New firmware in place, no settings restored.")
          << row.name;
      EXPECT_NE(fake.dialogs[0].text.find("new firmware is in place"), std::string::npos)
          << row.name;
    }
  }
}

}  // namespace
