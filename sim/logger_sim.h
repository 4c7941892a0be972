// Simulated data loggers on their cable command line.
//  - New firmware: "get -ver" answers the identification line, "get -KEY" / "set -KEY VALUE" read
//    and write a store of settings, sets are acknowledged with "OK".
//  - Old firmware: rejects the "get"/"set -ver" family, reports through "show", acknowledges the
//    settings it knows with its prompt alone, and ends the erase confirmation with '!'.
#pragma once

#include <map>
#include <string>

#include "sim/at_module.h"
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
  // The radio module: new firmware answers "get"/"set -rch", "-rsch", "-rver" ("No Radio"
  // without one); old firmware passes the AT dialogue through to it between two "term".
  bool radioModule = true;
  // The key's query under its older name only: "get -authkey" is refused, "get -teakey" answers.
  bool teakeyOnly = false;
  // After answering a line that begins with this, the logger falls back to 9600 baud (a reset).
  std::string resetSpeedAfter;
  // Lines end with CR LF: every carriage return of an answer is followed by a line feed.
  bool crlf = false;
  // When set, the first "get -ver" after a line that got no answer (a silent fault) is answered
  // with this identification line instead of versionLine: a garbled re-identification.
  std::string reidentifyAs;
};

// A new-firmware logger (class 3, "RK70 2.05") with a radio and a cellular modem that holds a
// value for every setting of the settings block.
LoggerProfile FullLoggerProfile();
// Its settings, by the keys of the get and set commands ("i", "devid", "site", "lat", ...).
std::map<std::string, std::string> FullLoggerSettings();

class LoggerSim : public SimCommandLine {
 public:
  explicit LoggerSim(LoggerProfile profile = {});

  std::string Name() const;
  void SetName(const std::string& name);
  void SetVersionLine(const std::string& line);  // new firmware's identification
  // A setting of the store ("sn", "site", "w", ...): empty when not held.
  std::string Setting(const std::string& key) const;
  bool HasSetting(const std::string& key) const;
  // Holds key with value; an empty value is a setting the logger has but that is not set.
  void SetSetting(const std::string& key, const std::string& value);
  // The radio module's state (channel, system id, version, AT lines taken).
  AtModule Radio() const;
  void SetRadio(const AtModule& module);
  // The device's own answer to one line, without the line faults (for a logger behind a radio).
  bool AnswerLine(const std::string& line, std::string* reply);

 protected:
  bool Answer(const std::string& line, SimReply* reply) override;
  // An answer in the logger's line ends (state locked).
  std::string LineEnds(const std::string& text) const;

 private:
  bool AnswerNew(const std::string& line, SimReply* reply);
  bool AnswerOld(const std::string& line, SimReply* reply);
  bool AnswerRadio(const std::string& line, SimReply* reply);
  // Old firmware's "term": the AT dialogue with the radio module until the next "term".
  bool PassThrough(PeerLink& link, const std::string& line);

  LoggerProfile profile_;
  int silencesSeen_ = 0;  // silences a garbled identification has followed
  std::map<std::string, std::string> settings_;
  AtModule radio_;
};

}  // namespace halvsim
