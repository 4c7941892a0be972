// The whole update from the window: the real main window and core, over a pseudo-terminal that a
// fake sysfs tree presents as a USB adapter, against the simulated type-7 instrument with its
// loader. Each run is judged by what the instrument holds afterwards and what the user saw.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form_update.h"
#include "app/qt_services.h"
#include "app/settings_file_texts.h"
#include "loader/bsl_host.h"
#include "sim/sim_image.h"
#include "sim/updatable_instrument.h"
#include "tests/app/app_fixture.h"
#include "tests/comm/fake_device_tree.h"
#include "tests/support/test_files.h"
#include "ui_mainwindow.h"

namespace {

namespace fs = std::filesystem;
using halvsim::LoaderFault;
using halvsim::LoaderState;

constexpr int kRunTimeoutMs = 120000;

// The bytes an internal-form image puts into memory, by address (words most significant first).
std::map<uint32_t, uint8_t> ImageBytes(const std::string& text) {
  std::map<uint32_t, uint8_t> out;
  size_t i = 0;
  while (i < text.size() && text[i] == '@') {
    uint32_t address = std::stoul(text.substr(i + 1, 5), nullptr, 16);
    i += 6;
    while (i + 4 <= text.size() && text[i] != '@') {
      const uint32_t word = std::stoul(text.substr(i, 4), nullptr, 16);
      out[address++] = static_cast<uint8_t>(word & 0xFF);
      out[address++] = static_cast<uint8_t>(word >> 8);
      i += 4;
    }
  }
  return out;
}

class UpdateEndToEnd : public apptest::WindowFixture {
 protected:
  void SetUp() override {
    apptest::WindowFixture::SetUp();
    faketree::UsbFacts usb;
    usb.serial = "QP7SIM";
    usb.productName = "FT232R USB UART";
    tree.AddUsb("ttyUSB0", usb, false);
  }
  void TearDown() override {
    window.reset();
    if (peer) peer->Stop();
  }

  // The instrument on a fresh line, presented as ttyUSB0.
  halvsim::UpdatableInstrument& Plug(halvsim::LoaderSimConfig loader = {},
                                     std::vector<LoaderFault> faults = {}) {
    if (peer) peer->Stop();
    peer = std::make_unique<halvsim::PtyPeer>();
    EXPECT_TRUE(peer->ok());
    fs::remove(tree.Dev() + "/ttyUSB0");
    EXPECT_TRUE(peer->LinkInto(tree.Dev(), "ttyUSB0"));
    sims.push_back(std::make_unique<halvsim::UpdatableInstrument>(halvsim::DefaultInstrumentProfile(7), loader));
    for (const auto& f : faults) sims.back()->Loader().AddFault(f);
    peer->Start(sims.back()->MakeBehaviour());
    return *sims.back();
  }

  app::TfrmMain& OpenWindow() {
    window = std::make_unique<app::TfrmMain>(Env());
    window->show();
    return *window;
  }
  app::AppEnvironment Env() {
    app::AppEnvironment env = Environment();
    env.ports = &systemPorts;  // the real enumeration, through the fake tree
    return env;
  }
  Ui::TfrmMain* Ui() { return window->ui(); }
  app::MainState& State() { return window->state(); }

  // Clicks Start and waits until the run has ended.
  void RunFromStart() {
    dialogs.shown.clear();
    ASSERT_TRUE(Ui()->btnStart->isEnabled());
    QTest::mouseClick(Ui()->btnStart, Qt::LeftButton);
    EXPECT_FALSE(Ui()->btnStart->isEnabled());
    EXPECT_FALSE(State().gBusy);  // the run starts from the timer, outside the click
    ASSERT_TRUE(QTest::qWaitFor([&] { return Ui()->btnStart->isEnabled() && !State().gBusy; },
                                kRunTimeoutMs));
  }
  std::vector<std::string> Captions(const std::string& form = "message") const {
    std::vector<std::string> out;
    for (const auto& d : dialogs.shown)
      if (d.form == form) out.push_back(d.caption);
    return out;
  }
  std::string SettingsFile() const { return DataFolder() + "/QT7 Pro.settings.txt"; }
  std::string Log() const { return testsupport::ReadFile(LogPath()); }

  // The instrument's flash holds the window's firmware image and its vectors.
  void ExpectFlashHoldsTheImage(halvsim::UpdatableInstrument& sim) {
    const HalvBSLHost* bsl = State().gBSL;
    std::map<uint32_t, uint8_t> want = ImageBytes(bsl->imageText);
    ASSERT_FALSE(want.empty());
    const std::vector<uint8_t> memory = sim.Loader().Memory(0, 0x10000);
    size_t differ = 0;
    for (const auto& [address, byte] : want)
      if (memory[address] != byte) ++differ;
    EXPECT_EQ(differ, 0u) << "bytes of the image that the flash does not hold";
    auto vectors = sim.Loader().Vectors();
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(vectors[i], bsl->vectors[i]) << i;
    EXPECT_TRUE(sim.Loader().Violations().empty()) << sim.Loader().Violations().front();
    EXPECT_EQ(sim.Loader().State(), LoaderState::kFirmware);
  }
  // The clock was set to this computer's local time.
  void ExpectClockSet(halvsim::UpdatableInstrument& sim) {
    ASSERT_TRUE(sim.Instrument().ClockWasSet());
    time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int64_t want = static_cast<int64_t>(now) + local.tm_gmtoff - 946684800;
    EXPECT_LE(std::llabs(sim.Instrument().ClockSeconds() - want), 120);
  }

  faketree::DeviceTree tree;
  app::CommPortSource systemPorts;
  std::unique_ptr<halvsim::PtyPeer> peer;
  std::vector<std::unique_ptr<halvsim::UpdatableInstrument>> sims;
};

// Another model's update waits meanwhile: its file is told before and after the run, and left
// as it is.
TEST_F(UpdateEndToEnd, StartToSuccess) {
  halvsim::UpdatableInstrument& sim = Plug();
  const auto before = sim.Instrument().Settings();
  ASSERT_GT(sim.Instrument().DataPoints(), 0);
  const std::string vs4File = DataFolder() + "/Vesmira 4.settings.txt";
  const std::string vs4Text =
      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
      "type=\"VS4\"\r\nsn=\"VS4-0042\"\r\nerased=\"1\"\r\n";
  fs::create_directories(DataFolder());
  ASSERT_TRUE(testsupport::WriteFile(vs4File, vs4Text));
  const std::string vs4 = app::WaitingElsewhereStatus("Vesmira 4", "VS4-0042", "", false);
  OpenWindow();
  ASSERT_EQ(State().gPortName, "ttyUSB0");
  EXPECT_EQ(Ui()->statusText->text().toStdString(), vs4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Captions().empty(); }, 5000));
  EXPECT_EQ(Captions(), std::vector<std::string>{"Data Erase Warning"});

  // The settings file holds the instrument's settings while the upload runs.
  bool fileDuringUpload = false;
  int barAtFirstUpload = -1;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (barAtFirstUpload < 0 && Ui()->statusText->text() == "Uploading new firmware code...") {
      barAtFirstUpload = Ui()->statusBar->value();
      fileDuringUpload = fs::exists(SettingsFile());
    }
  });
  watch.start(5);
  RunFromStart();
  watch.stop();

  EXPECT_TRUE(Captions().empty()) << dialogs.shown.front().caption;
  ExpectFlashHoldsTheImage(sim);
  EXPECT_EQ(sim.Instrument().Settings(), before);
  ExpectClockSet(sim);
  EXPECT_EQ(sim.Instrument().DataPoints(), 0);
  EXPECT_TRUE(fileDuringUpload);
  EXPECT_GE(barAtFirstUpload, 21);
  EXPECT_FALSE(fs::exists(SettingsFile()));

  EXPECT_EQ(Ui()->statusBar->value(), 100);
  const std::string status = Ui()->statusText->text().toStdString();
  ASSERT_EQ(status.rfind("Successfully updated firmware in ", 0), 0u) << status;
  const std::string seconds = status.substr(33, status.find(' ', 33) - 33);
  EXPECT_EQ(status, "Successfully updated firmware in " + seconds + " seconds.\n" + vs4);
  EXPECT_EQ(testsupport::ReadFile(vs4File), vs4Text);
  EXPECT_NE(Log().find("HalvBSL Host: Finished updating device in " + seconds + " seconds"),
            std::string::npos);
  EXPECT_EQ(Ui()->lblConnect->text(), "You may disconnect your QT7 Pro now.");
  EXPECT_TRUE(Ui()->btnClose->isEnabled());
  EXPECT_EQ(window->DefaultButton(), Ui()->btnClose);
  EXPECT_TRUE(Ui()->cbCommPort->isEnabled());
  // Every line of the road is in the log, in order.
  const std::string log = Log();
  size_t at = 0;
  for (const char* line : {"HPConnect successfully connected to device", "BSLEraseFlash successful",
                           "BSLSendFirmware successful", "BSLSendVectors successful",
                           "HPCheckFirmware: Device reports good firmware code!",
                           "Finished updating device"}) {
    size_t next = log.find(line, at);
    EXPECT_NE(next, std::string::npos) << line;
    if (next != std::string::npos) at = next;
  }
}

// The instrument stops answering in the middle of the upload: one dialog, the settings file
// kept. A second run finds the loader waiting, updates without a save and restores the settings
// from the file.
TEST_F(UpdateEndToEnd, BrokenUploadThenRecoveryFromTheLoader) {
  halvsim::UpdatableInstrument& first = Plug({}, {{LoaderFault::kStall, 'W', 50, 1, -1}});
  const auto before = first.Instrument().Settings();
  arguments = {"-rep"};  // no start-up warning
  OpenWindow();
  RunFromStart();
  ASSERT_EQ(Captions(), std::vector<std::string>{"Firmware Upload Error"});
  EXPECT_NE(dialogs.Messages()[0].text.find("[Error -21]"), std::string::npos) << dialogs.Messages()[0].text;
  EXPECT_EQ(Ui()->statusBar->value(), 0);
  // The status line stays up: the instrument is erased, its settings are in the file.
  EXPECT_FALSE(Ui()->statusText->isHidden());
  EXPECT_EQ(Ui()->statusText->text().toStdString(),
            app::BrokenOffStatus(app::BrokenOff::kNoFirmware, "QT7 Pro", true));
  EXPECT_EQ(Ui()->lblConnect->text(), "Connect QT7 Pro to computer comm port.");
  ASSERT_TRUE(fs::exists(SettingsFile()));
  const std::string saved = testsupport::ReadFile(SettingsFile());
  EXPECT_NE(saved.find("sn=\"QP-01234\""), std::string::npos);

  // Another model's image in: Start would not finish this update, so no line says to press it.
  // A type-7 image brings back the line that the update waits.
  const std::string waitingLine = app::WaitingUpdateStatus("QT7 Pro", "QP-01234");
  const auto imageFile = [&](int type) {
    const int version = halvsim::SimImageDefaultVersion(type);
    const std::string path =
        dir.filePath(QString::fromStdString(halvsim::SimImageFileName(type, version)))
            .toStdString();
    EXPECT_TRUE(testsupport::WriteFile(path, halvsim::SimImageText(type, version)));
    return path;
  };
  const std::string vs4Image = imageFile(15);
  const std::string qpImage = imageFile(7);
  const auto otherModelThenOwn = [&] {
    dialogs.nextFile = vs4Image;
    Ui()->OpenFirmwareFile1->trigger();
    ASSERT_EQ(State().gDisplayName, "Vesmira 4");
    EXPECT_EQ(Ui()->statusText->text().toStdString(),
              app::WaitingElsewhereStatus("QT7 Pro", "QP-01234", "QT7 Pro Firmware Updater"));
    EXPECT_EQ(Ui()->statusText->text().toStdString().find("press Start"), std::string::npos);
    dialogs.nextFile = qpImage;
    Ui()->OpenFirmwareFile1->trigger();
    ASSERT_EQ(State().gDisplayName, "QT7 Pro");
    EXPECT_FALSE(Ui()->statusText->isHidden());
    EXPECT_EQ(Ui()->statusText->text().toStdString(), waitingLine);
  };
  otherModelThenOwn();

  // Start again before it is switched off and on: nothing answers, and the window still says
  // that the update waits to be finished, as does a window started afresh.
  RunFromStart();
  ASSERT_EQ(Captions(), std::vector<std::string>{"Connection Error"});
  EXPECT_FALSE(Ui()->statusText->isHidden());
  EXPECT_EQ(Ui()->statusText->text().toStdString(), waitingLine);
  EXPECT_EQ(testsupport::ReadFile(SettingsFile()), saved);
  otherModelThenOwn();
  window.reset();
  OpenWindow();
  EXPECT_FALSE(Ui()->statusText->isHidden());
  EXPECT_EQ(Ui()->statusText->text().toStdString(), waitingLine);

  // Power cycled: the flash is half written, so the instrument waits in its loader.
  halvsim::LoaderSimConfig waiting;
  waiting.start = LoaderState::kWaiting;
  halvsim::UpdatableInstrument& second = Plug(waiting);
  second.Instrument().ResetToFactory();
  RunFromStart();
  EXPECT_TRUE(Captions().empty()) << dialogs.shown.front().caption << "\n" << dialogs.shown.front().text;
  // Its serial number went with the erase: the user is asked whether it is the file's instrument.
  EXPECT_EQ(Captions("okcancel"), std::vector<std::string>{"Unfinished Update"});
  ExpectFlashHoldsTheImage(second);
  EXPECT_EQ(second.Instrument().Settings(), before);
  ExpectClockSet(second);
  EXPECT_EQ(second.Instrument().DataPoints(), 0);
  EXPECT_EQ(second.Instrument().CountLines("get -contr"), 0u);  // nothing saved on this road
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_EQ(Ui()->statusBar->value(), 100);
  // Nothing waits any more.
  window.reset();
  OpenWindow();
  EXPECT_TRUE(Ui()->statusText->isHidden());
}

// The data memory reports errors: the new firmware and the settings are in place, the run is a
// failure, and the settings file stays.
TEST_F(UpdateEndToEnd, DataEraseFailure) {
  halvsim::UpdatableInstrument& sim = Plug();
  sim.Instrument().SetEraseFails(true);
  const auto before = sim.Instrument().Settings();
  arguments = {"-rep"};
  OpenWindow();
  RunFromStart();
  ASSERT_EQ(Captions(), std::vector<std::string>{"Data Erase Error"});
  EXPECT_EQ(dialogs.Messages()[0].text,
            "The QT7 Pro Firmware Updater was unable to erase the data in your QT7 Pro because the "
            "data storage chip is reporting errors.\n\nPlease contact Halvorn for help.");
  ExpectFlashHoldsTheImage(sim);
  EXPECT_EQ(sim.Instrument().Settings(), before);
  EXPECT_TRUE(fs::exists(SettingsFile()));
  EXPECT_EQ(Ui()->statusBar->value(), 0);
  // What the user was told is in the log.
  EXPECT_NE(Log().find("ErrorOK Told User:: The QT7 Pro Firmware Updater was unable to erase"),
            std::string::npos);
}

// Batteries below 10 percent: nothing is saved or flashed.
TEST_F(UpdateEndToEnd, LowBattery) {
  halvsim::UpdatableInstrument& sim = Plug();
  sim.Instrument().SetBatteryReply("9");
  arguments = {"-rep"};
  OpenWindow();
  RunFromStart();
  ASSERT_EQ(Captions(), std::vector<std::string>{"Batteries Too Low"});
  EXPECT_EQ(dialogs.Messages()[0].text,
            "The battery power is too low!\n\nPlease replace the batteries before running this "
            "updater.");
  EXPECT_EQ(sim.Loader().BootLines(), 0);
  EXPECT_TRUE(sim.Loader().Frames().empty());
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_GT(sim.Instrument().DataPoints(), 0);
}

// Factory mode. In the middle of the upload the user ticks Don't Erase Data and Replace Serial
// Number with a new number, tries to close the window, chooses File > Exit and File > Open
// Firmware File: the close is refused twice, no file dialog opens, the run finishes with the
// saved settings and the new serial number, and the data stays.
TEST_F(UpdateEndToEnd, CloseGuardAndDontEraseDataDuringTheUpload) {
  halvsim::UpdatableInstrument& sim = Plug();
  const int data = sim.Instrument().DataPoints();
  const auto before = sim.Instrument().Settings();
  arguments = {"-factory"};
  OpenWindow();
  bool acted = false;
  bool stayedOpen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (acted || Ui()->statusText->text() != "Uploading new firmware code...") return;
    acted = true;
    Ui()->DontEraseData1->trigger();
    Ui()->PromptforSerialNumber1->trigger();
    QTest::keyClicks(Ui()->newSNstr, "NEW999");
    window->close();
    Ui()->Exit1->trigger();
    Ui()->OpenFirmwareFile1->trigger();
    stayedOpen = window->isVisible() && State().gBusy;
  });
  watch.start(5);
  RunFromStart();
  watch.stop();
  ASSERT_TRUE(acted);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(State().gDontEraseData);
  EXPECT_EQ(Captions("okbox"), (std::vector<std::string>{"Don't Quit Now!", "Don't Quit Now!"}));
  EXPECT_TRUE(Captions("open").empty());
  EXPECT_TRUE(Captions().empty());
  EXPECT_EQ(sim.Instrument().CountLines("yes"), 0u);
  EXPECT_EQ(sim.Instrument().DataPoints(), data);
  auto want = before;
  want["sn"] = "NEW999";
  EXPECT_EQ(sim.Instrument().Settings(), want);
  // The new number served this run only.
  EXPECT_FALSE(Ui()->PromptforSerialNumber1->isChecked());
  EXPECT_TRUE(Ui()->newSNstr->isHidden());
  EXPECT_TRUE(Ui()->newSNstr->text().isEmpty());
  ExpectFlashHoldsTheImage(sim);
  EXPECT_EQ(Ui()->statusBar->value(), 100);
  EXPECT_TRUE(window->isVisible());
  // Idle again: the close goes through.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(State().gContinue);
}

// Factory mode, a new serial number pasted with the next field and a line end. The number
// reaches the instrument without them, after the flash, with every other saved setting.
TEST_F(UpdateEndToEnd, PastedSerialNumberIsRestoredWithTheSettings) {
  halvsim::UpdatableInstrument& sim = Plug();
  const auto before = sim.Instrument().Settings();
  arguments = {"-factory"};
  OpenWindow();
  Ui()->PromptforSerialNumber1->trigger();
  QApplication::clipboard()->setText("NEW999\tREV B\r\n");
  Ui()->newSNstr->paste();
  RunFromStart();
  EXPECT_TRUE(Captions().empty()) << Captions().front();
  auto want = before;
  want["sn"] = "NEW999";
  EXPECT_EQ(sim.Instrument().Settings(), want);
  ExpectFlashHoldsTheImage(sim);
}

}  // namespace
