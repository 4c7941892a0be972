// The comm-port drop-down: the start-up fill, the refill when the list opens, the user's choice.
#include <gtest/gtest.h>

#include <QTest>

#include "app_fixture.h"
#include "tests/comm/fake_device_tree.h"
#include "ui_mainwindow.h"

namespace apptest {
namespace {

// Drives the comm-port combo box as a user would and reads back the window state that the choice
// sets.
class PortListTest : public WindowFixture {
 protected:
  // The texts of every entry, in list order.
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (int i = 0; i < window->ui()->cbCommPort->count(); ++i)
      out.push_back(window->ui()->cbCommPort->itemText(i).toStdString());
    return out;
  }
  // What the user does: open the list (it refills) and close it again.
  void OpenList() {
    window->ui()->cbCommPort->showPopup();
    window->ui()->cbCommPort->hidePopup();
  }
  // setCurrentIndex alone does not emit activated in Qt, so the signal is emitted by hand to run
  // the window's handler as a real pick would.
  void Pick(int index) {
    window->ui()->cbCommPort->setCurrentIndex(index);
    emit window->ui()->cbCommPort->activated(index);
  }
  int Selected() { return window->ui()->cbCommPort->currentIndex(); }
  bool StartEnabled() { return window->ui()->btnStart->isEnabled(); }
  // Opens the window over this computer's port list (a fake device tree the test builds).
  void OpenOverTheRealList() {
    // The environment is built in an immediately invoked lambda, so the constructor receives it
    // with ports already aimed at realPorts_.
    window = std::make_unique<app::TfrmMain>([&] {
      app::AppEnvironment env = Environment();
      env.ports = &realPorts_;
      return env;
    }());
    window->show();
  }
  static faketree::UsbFacts CableAdapter() {
    faketree::UsbFacts adapter;
    adapter.product = "8414";
    adapter.serial = "HALVORN_LNK[A1]";
    adapter.productName = "Halvorn USB Cable";
    return adapter;
  }

 private:
  // The production port source. The window keeps only its address, so it lives in the fixture for
  // as long as the window does.
  app::CommPortSource realPorts_;
};

// With no rows there is one placeholder line and no selection, Start stays disabled, and only the
// start-up fill enumerated.
TEST_F(PortListTest, NoPortAtStartup) {
  Open();
  EXPECT_EQ(Items(), std::vector<std::string>{"No Comm Ports Found"});
  EXPECT_EQ(Selected(), -1);
  EXPECT_FALSE(StartEnabled());
  EXPECT_EQ(window->state().gPortName, "");
  EXPECT_EQ(ports.calls, 1);
}

TEST_F(PortListTest, FailedEnumerationListsNothing) {
  ports.rows = {{"ttyUSB0", "ttyUSB0 A"}};
  // A negative result makes the fill ignore the rows that came with it.
  ports.result = -60;
  Open();
  EXPECT_EQ(Items(), std::vector<std::string>{"No Comm Ports Found"});
  EXPECT_FALSE(StartEnabled());
}

// The entry shows the description, while gPortName keeps only the device name. The first entry is
// chosen when nothing is stored.
TEST_F(PortListTest, StartupShowsEveryEntryAndChoosesTheFirst) {
  ports.rows = {{"ttyUSB1", "ttyUSB1 USB Serial Port"},
                {"ttyS0", "ttyS0 Communications Port (busy)"}};
  Open();
  EXPECT_EQ(Items(), (std::vector<std::string>{"ttyUSB1 USB Serial Port",
                                               "ttyS0 Communications Port (busy)"}));
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(window->state().gPortIndex, 0);
  EXPECT_EQ(window->state().gPortName, "ttyUSB1");
  EXPECT_TRUE(StartEnabled());
}

TEST_F(PortListTest, PortAddedWhileRunningAppearsWhenTheListOpens) {
  ports.rows = {{"ttyUSB3", "ttyUSB3 A"}};
  Open();
  ports.rows.push_back({"ttyUSB7", "ttyUSB7 B"});
  // The list does not follow the source by itself. Only opening it refills, which makes the second
  // enumeration call.
  EXPECT_EQ(Items().size(), 1u);
  OpenList();
  EXPECT_EQ(Items(), (std::vector<std::string>{"ttyUSB3 A", "ttyUSB7 B"}));
  EXPECT_EQ(ports.calls, 2);
}

// ttyUSB7 is picked at index 1. Inserting ttyUSB0 in front moves ttyUSB3 to index 1, and after the
// refill the kept index points at ttyUSB3, as does the state.
TEST_F(PortListTest, ReopenedListKeepsThePositionNotTheName) {
  ports.rows = {{"ttyUSB3", "ttyUSB3 A"}, {"ttyUSB7", "ttyUSB7 B"}};
  Open();
  Pick(1);
  EXPECT_EQ(window->state().gPortName, "ttyUSB7");
  ports.rows.insert(ports.rows.begin(), {"ttyUSB0", "ttyUSB0 N"});
  OpenList();
  EXPECT_EQ(Selected(), 1);
  EXPECT_EQ(window->state().gPortIndex, 1);
  EXPECT_EQ(window->state().gPortName, "ttyUSB3") << "the port used is the port shown";
}

TEST_F(PortListTest, ReopenedShorterListFallsBackToTheFirst) {
  ports.rows = {{"ttyUSB3", "ttyUSB3 A"}, {"ttyUSB7", "ttyUSB7 B"}};
  Open();
  Pick(1);
  // Index 1 no longer exists after the pop, so selection and state fall back to entry 0.
  ports.rows.pop_back();
  OpenList();
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(window->state().gPortIndex, 0);
  EXPECT_EQ(window->state().gPortName, "ttyUSB3");
}

// An empty refill shows the placeholder with no selection, yet the state keeps index 1 and ttyUSB7
// and Start stays enabled.
TEST_F(PortListTest, AllPortsGoneKeepsTheChoiceAndStart) {
  ports.rows = {{"ttyUSB3", "ttyUSB3 A"}, {"ttyUSB7", "ttyUSB7 B"}};
  Open();
  Pick(1);
  ports.rows.clear();
  OpenList();
  EXPECT_EQ(Items(), std::vector<std::string>{"No Comm Ports Found"});
  EXPECT_EQ(Selected(), -1);
  EXPECT_EQ(window->state().gPortIndex, 1);
  EXPECT_EQ(window->state().gPortName, "ttyUSB7");
  EXPECT_TRUE(StartEnabled());
}

TEST_F(PortListTest, PickingAPortEnablesStartPickingTheEmptyLineChoosesNothing) {
  Open();
  EXPECT_FALSE(StartEnabled());
  // Picking the placeholder sets index 0 with an empty name and never enables Start. Picking a
  // real port enables it, and no later pick disables it.
  Pick(0);  // "No Comm Ports Found"
  EXPECT_EQ(window->state().gPortIndex, 0);
  EXPECT_EQ(window->state().gPortName, "");
  EXPECT_FALSE(StartEnabled()) << "the line never enables Start";
  ports.rows = {{"ttyUSB3", "ttyUSB3 A"}, {"ttyUSB7", "ttyUSB7 B"}};
  OpenList();
  Pick(1);
  EXPECT_EQ(window->state().gPortName, "ttyUSB7");
  EXPECT_TRUE(StartEnabled());
  ports.rows.clear();
  OpenList();
  Pick(0);
  EXPECT_EQ(window->state().gPortName, "");
  EXPECT_TRUE(StartEnabled()) << "the handler never disables Start";
}

// Twenty rows give sixteen entries, both in the start-up fill and in a refill.
TEST_F(PortListTest, AtMostSixteenEntries) {
  for (int i = 0; i < 20; ++i)
    ports.rows.push_back({"ttyUSB" + std::to_string(i), "ttyUSB" + std::to_string(i) + " X"});
  Open();
  EXPECT_EQ(Items().size(), 16u);
  OpenList();
  EXPECT_EQ(Items().size(), 16u);
}

// The list is sorted by device name, the held port carries "(busy)", and the UART does not appear.
// The stored CommPort selects the adapter at index 2.
TEST_F(PortListTest, TheDeviceListOfThisComputerThroughAFakeSysfsTree) {
  faketree::DeviceTree tree;
  tree.AddUsb("ttyUSB4", CableAdapter());
  faketree::UsbFacts modem;
  modem.productName = "Digi PKG-U";
  tree.AddUsb("ttyUSB2", modem);
  faketree::UsbFacts plain;
  plain.productName = "USB Serial Port";
  tree.AddUsb("ttyUSB0", plain);
  tree.Hold("ttyUSB0");
  tree.AddUart("ttyS1", 0);
  WriteSettings("[General]\nCommPort=ttyUSB4\n");
  OpenOverTheRealList();
  EXPECT_EQ(Items(),
            (std::vector<std::string>{"ttyUSB0 USB Serial Port (busy)", "ttyUSB2 Halvorn USB Qx2",
                                      "ttyUSB4 Halvorn LNK [A1]"}));
  EXPECT_EQ(Selected(), 2);
  EXPECT_EQ(window->state().gPortName, "ttyUSB4");
  // gPorts follows the list order, so entry 2 is the adapter, marked as one.
  EXPECT_EQ(window->state().gPorts[2].notCableAdapter, 0);
}

// The list marks a held port; the run's message names the port as the device list does, without
// the list's note.
TEST_F(PortListTest, TheRunQuotesAHeldPortWithoutTheListsNote) {
  faketree::DeviceTree tree;
  tree.AddUsb("ttyUSB0", CableAdapter());
  tree.Hold("ttyUSB0");
  OpenOverTheRealList();
  ASSERT_EQ(Items(), std::vector<std::string>{"ttyUSB0 Halvorn LNK [A1] (busy)"});
  ASSERT_TRUE(StartEnabled());
  // Both handlers are called directly, so the run fails at once on the held port.
  window->btnStartClick();
  window->timerStartTimer();  // the run, without waiting for the timer
  const std::vector<ShownDialog> shown = dialogs.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Connection Error");
  // The quoted name is the entry without " (busy)".
  const std::string quoted = "Comm Port \"ttyUSB0 Halvorn LNK [A1]\" is already in use";
  EXPECT_EQ(shown[0].text.substr(0, quoted.size()), quoted) << shown[0].text;
}

}  // namespace
}  // namespace apptest
