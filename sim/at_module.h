// A radio module's AT command mode: the dialogue of the radio modem on the computer's side, and of
// the radio module inside an old logger (reached through its "term" pass-through). Channel and
// system id are read and programmed in hexadecimal; "ATWR" saves them, "ATCN" leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvsim {

struct AtModule {
  int32_t channel = 3;
  int32_t systemId = 0x7FFF;
  std::string version = "1A2B";
  bool saved = false;  // "ATWR" taken since the last change
  bool commandMode = false;
  // Faults.
  bool refuseEscape = false;   // "+++" draws nothing: the host never gets into command mode
  bool stayInCommand = false;  // "ATCN" draws "ERROR" and the module stays in command mode
  std::string errorOn;         // an AT command beginning with this answers "ERROR"

  std::vector<std::string> lines;  // the AT lines taken, without their CR

  // The bytes of the host in order. In data mode a byte that is not for the module goes to data
  // (false returned); the escape "+++" is held back until it is whole. In command mode every byte
  // is the module's; reply gets what it answers.
  bool Feed(char c, std::string* reply, std::string* data);

 private:
  std::string Answer(const std::string& line);
  std::string pluses_;
  std::string line_;
};

}  // namespace halvsim
