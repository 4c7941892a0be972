#include <gtest/gtest.h>

#include "app_fixture.h"
#include "ui_mainwindow.h"

namespace apptest {
namespace {

using StartupTest = WindowFixture;

TEST_F(StartupTest, CaptionsAndLabelsNameTheBuildInstrument) {
  ports.rows = {{"ttyUSB0", "ttyUSB0 USB Serial Port"}};
  app::TfrmMain& w = Open();
  Ui::TfrmMain* u = w.ui();
  EXPECT_EQ(w.windowTitle().toStdString(), "QT7 Pro Firmware Updater");
  EXPECT_EQ(QCoreApplication::applicationName().toStdString(), "QT7 Pro Updater");
  EXPECT_EQ(u->About1->text().toStdString(), "About QT7 Pro Firmware Updater");
  EXPECT_EQ(u->userText1->text().toStdString(), "This utility updates QT7 Pro firmware to");
  EXPECT_EQ(u->userText2->text().toStdString(), "QP 1.26");
  EXPECT_EQ(u->commLabel->text().toStdString(), "Connect to QT7 Pro with Comm Port");
  EXPECT_EQ(u->lblConnect->text().toStdString(), "Connect QT7 Pro to computer comm port.");
}

}  // namespace
}  // namespace apptest
