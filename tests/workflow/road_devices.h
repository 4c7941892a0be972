// The simulated instruments of the whole-road tests, each with its loader and flash, and the
// updater's image for it; judged by what each holds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/updatable_instrument.h"
#include "tests/support/test_files.h"
#include "tests/workflow/workflow_fake.h"

namespace roaddevices {

using Holdings = std::map<std::string, std::string>;

enum class Kind { kQt7, kLogin, kLogger, kLoggerNoRadio };

// The instrument on the line, and the program's image for it.
class Device {
 public:
  Device(Kind kind, halvsim::LoaderSimConfig loader, const std::string& imageFolder) {
    if (kind == Kind::kLogger || kind == Kind::kLoggerNoRadio) {
      halvsim::LoggerProfile profile = halvsim::FullLoggerProfile();
      profile.radioModule = kind == Kind::kLogger;
      logger_ = std::make_unique<halvsim::UpdatableLogger>(profile, loader);
      type = 3;
      name = "Rk70";
      version = 205;
      laterSet = "set -site";
      return;
    }
    const int t = kind == Kind::kQt7 ? 7 : 15;
    loader.type = t;
    instrument_ = std::make_unique<halvsim::UpdatableInstrument>(
        halvsim::DefaultInstrumentProfile(t), loader);
    type = static_cast<int8_t>(t);
    if (kind == Kind::kQt7) {
      name = workflowtest::kName;
      version = 126;
      laterSet = "set -units";
    } else {
      // A small image of this type: its flash layout, and a reset vector into it.
      name = "Vesmira 4";
      version = 205;
      laterSet = "set -config";
      imagePath = imageFolder + "/VS4-2-05.txt";
      std::string text = "@2100\r\n";
      for (int i = 0; i < 256; ++i) {
        char byte[8];
        snprintf(byte, sizeof byte, "%02X%s", (i * 7 + 0x31) & 0xFF, i % 16 == 15 ? "\r\n" : " ");
        text += byte;
      }
      text += "@FFFE\r\n00 21\r\nq\r\n";
      testsupport::WriteFile(imagePath, text);
    }
  }

  halvsim::SimCommandLine& Line() {
    if (logger_) return logger_->Logger();
    return instrument_->Instrument();
  }
  halvsim::LoaderSim& Loader() { return logger_ ? logger_->Loader() : instrument_->Loader(); }
  halvsim::Behaviour Behaviour() {
    return logger_ ? logger_->MakeBehaviour() : instrument_->MakeBehaviour();
  }
  halvsim::TypedInstrumentSim& Instrument() { return instrument_->Instrument(); }
  halvsim::TypedLoggerSim& Logger() { return logger_->Logger(); }

  // Every setting it keeps, its records and calibration, or the logger's name.
  Holdings Holds() {
    Holdings h;
    if (logger_) {
      for (const auto& kv : halvsim::FullLoggerSettings())
        h[kv.first] = logger_->Logger().Setting(kv.first);
      h["name"] = logger_->Logger().Name();
      return h;
    }
    halvsim::TypedInstrumentSim& i = instrument_->Instrument();
    h = i.Settings();
    // The restore writes the records in alphabetical order, as every update does.
    auto join = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      std::string out;
      for (const auto& e : v) out += e + "|";
      return out;
    };
    h["(cal)"] = join(i.Cal());
    h["(eqn)"] = join(i.Eqn());
    h["(user)"] = join(i.User());
    return h;
  }

  int8_t type = 7;
  std::string name;
  uint32_t version = 126;
  std::string imagePath;  // empty: the built-in image
  std::string laterSet;   // a set command the restore sends after the serial number

 private:
  std::unique_ptr<halvsim::UpdatableInstrument> instrument_;
  std::unique_ptr<halvsim::UpdatableLogger> logger_;
};

// What reached the instrument that could change it: set commands, data erase, boot lines.
inline size_t Writes(Device& device) {
  return device.Line().CountLines("set -") + device.Line().CountLines("yes") +
         device.Line().CountLines("erase") + static_cast<size_t>(device.Loader().BootLines());
}

}  // namespace roaddevices
