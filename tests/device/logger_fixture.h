// A device connection to a simulated data logger, with the block of an identified logger that has
// every capability, and a scan of the whole log for credentials after every test.
#pragma once

#include <string>
#include <vector>

#include "build_settings.h"
#include "tests/device/device_fixture.h"

class LoggerFixture : public DeviceFixture {
 protected:
  void TearDown() override {
    const std::string log = LogText();
    std::vector<std::string> secrets = {HALVBSL_ACCESS_CODE};
    for (const auto& [key, value] : halvsim::FullLoggerSettings())
      if (key == "passwd" || key == "authkey") secrets.push_back(value);
    for (const auto& s : extraSecrets) secrets.push_back(s);
    for (const auto& s : secrets) {
      EXPECT_EQ(log.find(s), std::string::npos) << "credential \"" << s << "\" in the log";
    }
    DeviceFixture::TearDown();
  }

  // A logger with every setting; its connection opened directly with the given tries.
  halvsim::LoggerSim& StartFullLogger(uint32_t tries = 1, halvsim::LoggerProfile profile = {}) {
    auto& logger = StartLogger(profile);
    for (const auto& [k, v] : halvsim::FullLoggerSettings()) logger.SetSetting(k, v);
    OpenCable(tries);
    return logger;
  }

  // The block of an identified new-firmware logger of class 3 with every capability but the short
  // calibration form, a radio and a cellular modem.
  static DeviceInfo Capable() {
    DeviceInfo d{};
    d.classCode = 3;
    d.newFirmware = 1;
    d.firmwareNumber = 205;
    SetDeviceText(d.versionLine, "RK70 2.05");
    d.capabilities = 0xFFFFFFFFu & ~cap::kAdcShort;
    d.trait = 0x4009;
    return d;
  }

  static halvsim::LineFault Reply(const std::string& command, const std::string& text,
                                  int times = -1) {
    halvsim::LineFault f;
    f.kind = halvsim::LineFault::kReply;
    f.command = command;
    f.text = text;
    f.times = times;
    return f;
  }
  static halvsim::LineFault Fault(halvsim::LineFault::Kind kind, const std::string& command,
                                  int times = -1, const std::string& text = "") {
    halvsim::LineFault f;
    f.kind = kind;
    f.command = command;
    f.times = times;
    f.text = text;
    return f;
  }

  std::vector<std::string> extraSecrets;  // more credentials a test puts on the wire
};
