// What log lines may quote of a command or a reply: credentials never reach the log.
#pragma once

#include <string>

// The masked form every credential takes in the log.
constexpr const char* kMaskedCredential = "********";

// The text with the values of "-passwd", "-authkey" and "-teakey", the argument of "login *",
// and every occurrence of the build's access code replaced by kMaskedCredential.
std::string RedactForLog(const char* text);

// Device text as a log line may quote it: redacted, and each line feed written as the two
// characters "\n", so that the message stays one line of the log (whose lines end with CR LF; a
// carriage return alone ends none).
std::string QuoteForLog(const char* text);
