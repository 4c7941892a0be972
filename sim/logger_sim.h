// Simulated data loggers on their cable command line.
//  - New firmware: "get -ver" answers the identification line, "get -KEY" / "set -KEY VALUE" read
//    and write a store of settings, sets are acknowledged with "OK".
//  - Old firmware: rejects the "get"/"set -ver" family, reports through "show", acknowledges the
//    settings it knows with its prompt alone, and ends the erase confirmation with '!'.
#pragma once

#include <map>
#include <string>

#include "sim/instrument_sim.h"

namespace halvsim {

struct LoggerProfile {
  bool newFirmware = true;
  std::string versionLine = "RK70 2.05";  // new firmware's identification
  std::string name = "LOGGER1";           // empty: an uninitialised logger
  // Old firmware's "show" report.
  std::string showVersion = "1.65";
  int radio = 1;
  int wake = 60;
  int resets = 3;
  std::string showText;  // when set, the whole "show" answer, as it is
};

class LoggerSim : public SimCommandLine {
 public:
  explicit LoggerSim(LoggerProfile profile = {});

  std::string Name() const;
  void SetName(const std::string& name);
  // A setting of the store ("sn", "site", "w", ...): empty when not held.
  std::string Setting(const std::string& key) const;
  bool HasSetting(const std::string& key) const;
  // Holds key with value; an empty value is a setting the logger has but that is not set.
  void SetSetting(const std::string& key, const std::string& value);

 protected:
  bool Answer(const std::string& line, SimReply* reply) override;

 private:
  bool AnswerNew(const std::string& line, SimReply* reply);
  bool AnswerOld(const std::string& line, SimReply* reply);

  LoggerProfile profile_;
  std::map<std::string, std::string> settings_;
};

}  // namespace halvsim
