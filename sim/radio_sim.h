// The radio road: the radio modem on the computer's port (data mode, and AT command mode after
// "+++") and a radio logger behind it that sleeps until a long run of carriage returns wakes it.
// Awake, the logger answers "query" with its name, takes "login NAME", serves its settings like a
// logger on the cable, and goes back to sleep on "logout". It hears the modem only while both
// are on the same channel and system id.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/at_module.h"
#include "sim/logger_sim.h"
#include "sim/pty_peer.h"

namespace halvsim {

struct RadioLoggerOptions {
  int32_t channel = 3;
  int32_t systemId = 0x7FFF;
  int wakeAfter = 100;  // carriage returns in a row that wake it
  bool awake = false;   // awake from the start
  // Faults.
  bool echoQuery = false;           // a relay on the way: the query comes back before the name
  std::string queryName;            // answers "query" with this instead of its name
  bool answersAfterLogout = false;  // stays awake after "logout"
};

class RadioLoggerSim {
 public:
  RadioLoggerSim(LoggerProfile profile, RadioLoggerOptions options);

  // One byte over the air; returns what the logger sends back (may be empty).
  std::string Hear(char c);

  bool Awake() const;
  bool LoggedIn() const;
  int Wakes() const;                       // times it woke up
  std::vector<std::string> Lines() const;  // lines it took while awake
  LoggerSim& Logger() { return logger_; }
  int32_t Channel() const { return options_.channel; }
  int32_t SystemId() const { return options_.systemId; }

 private:
  LoggerSim logger_;
  RadioLoggerOptions options_;
  mutable std::mutex mutex_;
  bool awake_;
  bool loggedIn_ = false;
  int carriageReturns_ = 0;
  int wakes_ = 0;
  std::string line_;
  std::vector<std::string> lines_;
};

class RadioModemSim {
 public:
  explicit RadioModemSim(AtModule modem = {});

  // The logger in range (may be null: nobody answers).
  void SetLogger(std::shared_ptr<RadioLoggerSim> logger);
  Behaviour MakeBehaviour();
  void Serve(PeerLink& link);

  AtModule Modem() const;
  void SetModem(const AtModule& modem);

 private:
  mutable std::mutex mutex_;
  AtModule modem_;
  std::shared_ptr<RadioLoggerSim> logger_;
};

}  // namespace halvsim
