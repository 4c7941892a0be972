// The run controls on real actions and widgets, without a window: what a run disables, what
// its end gives back, and the close guard.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "app/run_controls.h"
#include "app/main_state.h"

namespace {

using app::RunControlItems;
using app::RunControls;

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.gDisplayName = "QT7 Pro";
    replace.setCheckable(true);
    start.setDefault(true);
    edit.setMaxLength(15);
    controls = std::make_unique<RunControls>(
        state, "QT7 Pro Firmware Updater", RunControlItems{&start, &close, &update, &ports, &replace, &label, &edit});
  }
  struct Enabled {
    bool start, close, update, ports;
    bool operator==(const Enabled&) const = default;
  };
  Enabled Now() const {
    return {start.isEnabled(), close.isEnabled(), update.isEnabled(), ports.isEnabled()};
  }

  app::MainState state;
  QPushButton start{"Start"}, close{"Close"};
  QAction update{"Update Firmware"}, replace{"Replace Serial Number"};
  QComboBox ports;
  QLabel label{"New Serial Number"};
  QLineEdit edit;
  std::unique_ptr<RunControls> controls;
};

TEST_F(ControlsTest, ARunLocksAndGivesBackItsControls) {
  EXPECT_EQ(controls->DefaultButton(), &start);
  controls->RunRequested();
  EXPECT_EQ(Now(), (Enabled{false, false, false, true}));
  EXPECT_EQ(controls->DefaultButton(), nullptr);  // Enter presses nothing while disabled
  controls->RunStarting();
  EXPECT_EQ(Now(), (Enabled{false, false, false, false}));
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  state.gBusy = true;
  controls->RunEnded();
  EXPECT_EQ(Now(), (Enabled{true, true, true, true}));
  EXPECT_FALSE(state.gBusy);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // After a run Enter closes the program.
  EXPECT_EQ(controls->DefaultButton(), &close);
  EXPECT_FALSE(start.isDefault());
}

// A new serial number applies to one run: the end unticks the item and empties the edit, the
// flag keeps its value until the item is clicked again.
TEST_F(ControlsTest, ReplaceSerialNumberLastsOneRun) {
  replace.setChecked(true);
  controls->ReplaceSerialToggled(true);
  EXPECT_TRUE(state.gReplaceSerial);
  EXPECT_FALSE(edit.isHidden());
  EXPECT_FALSE(label.isHidden());
  edit.setText("NEW999");
  controls->ReplaceSerialToggled(false);
  EXPECT_FALSE(state.gReplaceSerial);
  EXPECT_TRUE(edit.isHidden());
  EXPECT_EQ(edit.text(), "NEW999");  // hidden, not emptied
  replace.setChecked(true);
  controls->ReplaceSerialToggled(true);
  controls->RunRequested();
  controls->RunStarting();
  controls->RunEnded();
  EXPECT_FALSE(replace.isChecked());
  EXPECT_TRUE(edit.isHidden());
  EXPECT_TRUE(label.isHidden());
  EXPECT_TRUE(edit.text().isEmpty());
  EXPECT_TRUE(state.gReplaceSerial);
}

TEST_F(ControlsTest, CloseGuard) {
  std::vector<std::pair<std::string, std::string>> refusals;
  auto refuse = [&](const std::string& text, const std::string& caption) {
    refusals.emplace_back(text, caption);
  };
  state.gBusy = true;
  EXPECT_FALSE(controls->ConfirmQuit(refuse));
  EXPECT_TRUE(state.gContinue);  // the run is never stopped through the progress hook
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].second, "Don't Quit Now!");
  EXPECT_EQ(refusals[0].first,
            "The QT7 Pro Firmware Updater is updating your QT7 Pro!\nThis process should NOT be "
            "interrupted.\n\nYour QT7 Pro may be unusable or have missing settings\nuntil you "
            "complete the firmware update process.\n\nClick OK to continue updating your QT7 "
            "Pro.\n");
  state.gBusy = false;
  EXPECT_TRUE(controls->ConfirmQuit(refuse));
  EXPECT_FALSE(state.gContinue);
  EXPECT_EQ(refusals.size(), 1u);
}

}  // namespace
