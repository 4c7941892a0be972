// Sensor text in the log: whatever bytes a sensor sends (line feeds, carriage returns, other
// control bytes, a whole forged log line), every message stays one line of the log file.
#include <gmock/gmock.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/sdi12/sdi12_fixture.h"

using halvsim::SdiFault;
using halvsim::SdiSensorProfile;

namespace {

using Sdi12Log = Sdi12Fixture;

// A forged line of the log inside sensor text: it must never begin a line of the file.
constexpr const char* kForged = "1 Jan 2000 0:00:00 - HalvSDI12: forged";

// The lines of the log file as a reader splits them, at each line feed. The log ends each of
// its lines with CR LF: a line without the CR is a broken-off piece of a message.
std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

TEST_F(Sdi12Log, SensorTextKeepsEachMessageOnOneLine) {
  const std::string forgedX4 = std::string("+1.0\n") + kForged + " \x01";
  struct Row {
    const char* what;
    SdiSensorProfile profile;
    std::vector<SdiFault> faults;
    std::function<void(HalvSDI12*)> run;
    std::vector<std::string> quoted;  // how the texts stand in the log
  } rows[] = {
      {"identity, serial number and calibration texts read and written back",
       [&] {
         SdiSensorProfile p;
         p.vendor = "HAL\nVO\x1bN";
         p.version = "420";  // past the default Xa tables
         p.tail = "\x0b\x0c";
         p.sn = "SN\n42\x7f";
         p.x4 = forgedX4;
         p.xa = "1 1.5\n2.0";
         return p;
       }(),
       {},
       [](HalvSDI12* s) {
         SDIGetSensorInfo(s);
         SDISetSensorInfo(s);  // the serial number and calibration are refused for the bus
       },
       {"SDIGetSensorVersion found sensor info: HAL\\nVO\x1bN7KR   420\x0b\x0c\r\n",
        "SDIGetSensorSN found SN \"SN\\n42\x7f\"",
        "SDIGetSensorCalibration found calibration X4 \"+1.0\\n" + std::string(kForged) + " \x01\"",
        "SDIGetSensorCalibration found calibration Xa \"1 1.5\\n2.0\"",
        "SDISetSensorSN refused serial number \"SN\\n42\x7f\""}},
      {"answers that cannot be used",
       [] {
         SdiSensorProfile p;
         p.sn = "SN\n" + std::string(40, '7');
         return p;
       }(),
       {Fault(SdiFault::kReply, "X4", 0, -1, "0 +1.0\n+2.0")},  // no CR: cut short
       [](HalvSDI12* s) {
         SDIGetSensorSN(s);
         s->typeLetter = 'l';
         SDIGetSensorCalibration(s);
       },
       {"SDIGetSensorSN got no usable serial number in \"0 SN\\n" + std::string(40, '7') +
            "\r\\n\"",
        "SDIGetSensorCalibration got no X4 calibration in \"0 +1.0\\n+2.0\""}},
      {"an Xa answer cut short",
       {},
       {Fault(SdiFault::kReply, "Xa", 0, -1, "0 1\n2")},
       [](HalvSDI12* s) {
         s->typeLetter = 'l';
         SDIGetSensorCalibration(s);
       },
       {"SDIGetSensorCalibration got no Xa calibration in \"0 1\\n2\""}},
      {"an old calibration that cannot be converted",
       [] {
         SdiSensorProfile p;
         p.model = "K5    ";
         p.version = "339";
         p.typeLetter = 'u';
         p.x4 = "1 2\n3";
         return p;
       }(),
       {},
       [](HalvSDI12* s) { SDIGetSensorInfo(s); },
       {"SDIConvertCalibration left calibration \"1 2\\n3\" as read"}},
      {"a command and its answer cut to the caller's capacity",
       {},
       {Fault(SdiFault::kReply, "X5", 0, -1, "0OK\r\n")},
       [](HalvSDI12* s) {
         char reply[4];
         uint32_t length = sizeof reply;
         SDISendCommand(s, "?X5a\nb!", reply, &length, nullptr);
       },
       {"SDISendCommand sent \"?X5a\\nb!\"",
        "DeviceCommand got 2 more bytes than expected (?X5a\\nb!)"}},
  };
  const std::regex lineStart(R"(^\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2} - [^ ]+: )");
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start(r.profile, r.faults);
    Quick(1);
    HalvSDI12 fresh(log, conn.get());
    fresh.tries = sensor->tries;
    fresh.sensorTimeoutMs = sensor->sensorTimeoutMs;
    r.run(&fresh);

    const std::string text = LogText();
    for (const auto& q : r.quoted) EXPECT_NE(text.find(q), std::string::npos) << q;
    for (const auto& line : LogLines(text)) {
      EXPECT_TRUE(std::regex_search(line, lineStart)) << line;
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
      EXPECT_NE(line.rfind(kForged, 0), 0u) << line;
    }
    std::remove(logPath.c_str());
  }
}

}  // namespace
