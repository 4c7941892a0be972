// What the instrument protocol's sources share: the log tag, quoting of device text in the log,
// and the checks on text that goes into a command.
#pragma once

#include <cstdint>
#include <string>

struct Halv_protocol;

namespace hp {

// Device text as a log line may quote it: credentials masked, line ends shown as \r and \n, so
// that one message stays one line.
std::string Quote(const char* text);

// True when text may go into a command line: no control character (and no terminator of the
// line inside it).
bool CommandTextOk(const char* text);

// One exchange through the connection with the prompt as terminator.
int Exchange(Halv_protocol* p, const char* command, uint32_t timeoutMs, char* reply,
             uint32_t capacity, uint32_t* elapsedMs);

}  // namespace hp
