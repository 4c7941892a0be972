// Simulated instruments of the types the settings transfer tells apart (7, the build's own, and
// 14, 15, 16, 21, 22): each holds its settings behind "get -OPT" / "set -OPT VALUE", its record
// sets, calibration entries, battery, self-test, clock and data memory, and can be reset to its
// factory values, as new firmware leaves it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/instrument_sim.h"
#include "sim/logger_sim.h"

namespace halvsim {

struct InstrumentProfile {
  int type = 7;
  std::string versionLine = "QP 1.26";
  bool crlf = false;                // replies framed "\r\n" body "\r\n>" instead of "\r" body "\r>"
  bool needsLogin = false;          // settings and records answer "ERROR" until the login
  bool emptyLinePrompt = true;      // an empty line gives a prompt (else no answer at all)
  std::string accessCode;           // empty: the build's
  std::string batteryReply = "85";  // the body of "get -batt"
  std::string postVerdict = "Code Good!";  // the body of "post" / "post -init"
  int postDelayMs = 20;
  bool postInit = false;        // answers "post -init" (else "post")
  bool clockBySeconds = false;  // "set -sec" (else "set -t" / "set -d")
  bool erases = true;           // "yes" erases the data memory
  // Settings by option word ("sn", "contr", "units", ...); an option not held answers "?".
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> factory;  // what a reset leaves
  std::vector<std::string> cal;                // calibration entries from entry 0
  bool calFromOne = false;                     // "-cal1".."-cal7" instead of "-cal 0".."-cal 19"
  int calCapacity = 20;
  bool hasEqn = false, hasUser = false;
  std::vector<std::string> eqn, user;
  int dataPoints = 1200;  // measurements stored
};

// The profile of a type with typical values: 7, 14, 15, 16, 21, 22. Any other type gives type 7's.
InstrumentProfile DefaultInstrumentProfile(int type);

class TypedInstrumentSim : public SimCommandLine {
 public:
  explicit TypedInstrumentSim(InstrumentProfile profile = DefaultInstrumentProfile(7));

  InstrumentProfile Profile() const;
  std::map<std::string, std::string> Settings() const;
  std::string Setting(const std::string& option) const;
  void SetSetting(const std::string& option, const std::string& value);
  std::vector<std::string> Cal() const;
  std::vector<std::string> Eqn() const;
  std::vector<std::string> User() const;
  void SetEqn(std::vector<std::string> records);
  void SetUser(std::vector<std::string> records);
  int DataPoints() const;
  bool LoggedIn() const;

  // What new firmware leaves: factory settings, no calibration entries, no records. The version
  // line is the firmware's own, not a setting: it stays.
  void ResetToFactory();
  // The instrument restarted into new firmware: from now on it reports versionLine, and holds
  // what ResetToFactory leaves.
  void StartFirmware(const std::string& versionLine);
  // The option answers "ERROR" to its set command (a refused setting).
  void RefuseSet(const std::string& option);
  void SetLoginRefused(bool refused);  // the login answers "ERROR" whatever the code
  void SetBatteryReply(const std::string& body);
  void SetPostVerdict(const std::string& body);
  // The reply to the record count ("get -eqn" / "get -user") instead of the real count.
  void SetCountReply(const std::string& kind, const std::string& body);

  // halvsim options: type=N ver=LINE crlf battery=TEXT post=TEXT login=refuse code=CODE
  // refuse=OPTION data=N, and those of SimCommandLine.
  bool ApplyTypedOption(const std::string& option);

 protected:
  bool Answer(const std::string& line, SimReply* reply) override;

 private:
  std::string Frame(const std::string& body) const;
  bool AnswerRecords(const std::string& line, SimReply* reply);
  bool AnswerCal(const std::string& line, SimReply* reply);
  void ResetLocked();

  InstrumentProfile profile_;
  bool loggedIn_ = false;
  bool loginRefused_ = false;
  std::vector<std::string> refused_;
  std::map<std::string, std::string> countReply_;
};

// The type-3 logger road: a new-firmware logger holding every setting of its block, with the
// battery and the self-test an update asks for ("get -batt", "post -init").
class TypedLoggerSim : public LoggerSim {
 public:
  explicit TypedLoggerSim(LoggerProfile profile = FullLoggerProfile());
  void SetBatteryReply(const std::string& body);
  void SetPostVerdict(const std::string& body);
  // What new firmware leaves: a factory name and every setting unset but those of the hardware
  // (serial number, trait) and the firmware's own build text.
  void ResetToFactory();
  // The logger restarted into new firmware: it reports versionLine, with the factory's settings.
  void StartFirmware(const std::string& versionLine);

 protected:
  bool Answer(const std::string& line, SimReply* reply) override;

 private:
  std::string batteryReply_ = "77";
  std::string postVerdict_ = "Code Good!";
};

}  // namespace halvsim
