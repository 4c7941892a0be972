// The logger's setting commands against the simulated logger: the exact text each puts on the
// wire, how each reads its reply, and the gates that keep a command off the wire.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>

#include "tests/device/logger_fixture.h"

using halvsim::LineFault;

namespace {

using Call = std::function<int(TAV3N_Protocol*, DeviceInfo&)>;
using Prepare = std::function<void(DeviceInfo&)>;
using Check = std::function<void(const DeviceInfo&)>;

// One row of a wire table. RunCases resets the block to Capable(), applies prepare, and installs
// reply as the logger's answer when it is non-null. It then runs call and compares the return
// value with result and every host byte with wire. Last, check inspects the block the command left
// behind.
struct WireCase {
  const char* what;
  Prepare prepare;  // on the capable block, before the call
  Call call;
  const char* wire;   // every byte the host sends
  const char* reply;  // the logger's answer; null: its own
  // The value the command returns. Here 1 is success and each negative code is compared verbatim,
  // so two failures with different codes count as different outcomes.
  int result;
  Check check;
};

// Prepare for rows that run against the unchanged Capable() block.
const Prepare kAsIs = [](DeviceInfo&) {};
// Check for rows where the return value and the wire bytes say all that matters.
const Check kNoCheck = [](const DeviceInfo&) {};

// Writes five ints into a five-byte field, each cut to uint8_t by the cast. The rows only pass
// 0..255, so every value lands unchanged, for example 255 stays 255.
void Five(uint8_t* out, int a, int b, int c, int d, int e) {
  const int v[5] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(v[i]);
}

// The texts here are written out by hand from the logger's command set, not taken from the
// library's own table, so that a wrong row there shows.
const WireCase kSets[] = {
    {"name", kAsIs,
     [](auto* c, auto& d) {
       // SetDeviceText fills the block's text field. The command then sends that field, so the
       // wire text shows what the block held.
       SetDeviceText(d.name, "NEWNAME");
       return NameCommand(c, d.name, kSet);
     },
     "set -i NEWNAME\r", nullptr, 1, kNoCheck},
    {"device id", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.deviceid, "DEV1");
       return DeviceIDCommand(c, d.deviceid, kSet);
     },
     "set -devid DEV1\r", nullptr, 1, kNoCheck},
    {"report", kAsIs,
     [](auto* c, auto& d) {
       d.report = 3;
       return ReportCommand(c, &d.report, kSet);
     },
     "set -report 3\r", nullptr, 1, kNoCheck},
    {"depth", kAsIs,
     [](auto* c, auto& d) {
       // The 255 entries go out as the number 255. A get of 300 or -1 is clamped back to 255 (see
       // kGets).
       Five(d.depth, 5, 10, 255, 255, 20);
       return DepthCommand(c, d.depth, kSet);
     },
     "set -depth 5 10 255 255 20\r", nullptr, 1, kNoCheck},
    {"site", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.site, "Lake North");
       return SiteCommand(c, d.site, kSet);
     },
     "set -site Lake North\r", nullptr, 1, kNoCheck},
    {"site holding a TAB and quotes", kAsIs,
     [](auto* c, auto& d) {
       // A TAB and double quotes go out exactly as held, with no quoting or escaping. Only CR, LF,
       // DEL and ESC are refused before sending (see UnsafeValuesAreRefusedBeforeSending).
       SetDeviceText(d.site, "Lake\t\"North\"");
       return SiteCommand(c, d.site, kSet);
     },
     "set -site Lake\t\"North\"\r", nullptr, 1, kNoCheck},
    {"latitude", kAsIs,
     [](auto* c, auto& d) {
       // Latitude is written with five decimals and its sign, so -12.5 becomes "-12.50000".
       d.lat = -12.5;
       return LatitudeCommand(c, &d.lat, kSet);
     },
     "set -lat -12.50000\r", nullptr, 1, kNoCheck},
    {"longitude", kAsIs,
     [](auto* c, auto& d) {
       // A positive longitude gets an explicit plus sign: 7 goes out as "+7.00000".
       d.lon = 7;
       return LongitudeCommand(c, &d.lon, kSet);
     },
     "set -long +7.00000\r", nullptr, 1, kNoCheck},
    {"latitude 0 clears", kAsIs,
     [](auto* c, auto& d) {
       // Zero, NaN and infinity all send the flag with an empty value after it. This row and the
       // next two expect exactly "set -lat \r" or "set -long \r".
       d.lat = 0.0;
       return LatitudeCommand(c, &d.lat, kSet);
     },
     "set -lat \r", nullptr, 1, kNoCheck},
    {"latitude nan clears", kAsIs,
     [](auto* c, auto& d) {
       d.lat = std::nan("");
       return LatitudeCommand(c, &d.lat, kSet);
     },
     "set -lat \r", nullptr, 1, kNoCheck},
    {"longitude infinity clears", kAsIs,
     [](auto* c, auto& d) {
       d.lon = std::numeric_limits<double>::infinity();
       return LongitudeCommand(c, &d.lon, kSet);
     },
     "set -long \r", nullptr, 1, kNoCheck},
    {"time zone", kAsIs,
     [](auto* c, auto& d) {
       // A zone of -20 goes out as given. Only -2 is replaced by this computer's own zone (see
       // TimeZoneOfThisComputer).
       d.timezone = -20;
       return TimeZoneCommand(c, &d.timezone, kSet);
     },
     "set -tz -20\r", nullptr, 1, kNoCheck},
    {"serial number", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.sn, "SN9");
       return SNCommand(c, d.sn, kSet);
     },
     "set -sn SN9\r", nullptr, 1, kNoCheck},
    {"wake", kAsIs,
     [](auto* c, auto& d) {
       d.wake = 300;
       return WakeCommand(c, &d.wake, kSet);
     },
     "set -w 300\r", nullptr, 1, kNoCheck},
    {"wake old firmware acknowledged by the prompt", [](DeviceInfo& d) { d.newFirmware = 0; },
     [](auto* c, auto& d) {
       // With newFirmware 0, a reply of just the prompt counts as success (result 1). The newer
       // path, with its own reply, needs no injected answer.
       d.wake = 60;
       return WakeCommand(c, &d.wake, kSet);
     },
     "set -w 60\r", "\r>", 1, kNoCheck},
    {"padc", kAsIs,
     [](auto* c, auto& d) {
       d.padc = 2000;
       return PADCCommand(c, &d.padc, kSet);
     },
     "set -padc 2000\r", nullptr, 1, kNoCheck},
    {"padc old firmware",
     [](DeviceInfo& d) {
       // Old firmware numbered 165 takes the short "-p" flag. Number 164 is refused without
       // sending (see AMissingGateSendsNothing), so 165 is the lowest number these rows let
       // through.
       d.newFirmware = 0;
       d.firmwareNumber = 165;
     },
     [](auto* c, auto& d) {
       // The value is the same on both paths; only the flag text differs between firmware kinds.
       d.padc = 1000;
       return PADCCommand(c, &d.padc, kSet);
     },
     "set -p 1000\r", "\r>", 1, kNoCheck},
    {"ports", kAsIs,
     [](auto* c, auto& d) {
       // Ports go out as five space-separated numbers in array order.
       Five(d.ports, 1, 2, 3, 0, 0);
       return PortsCommand(c, d.ports, kSet);
     },
     "set -ports 1 2 3 0 0\r", nullptr, 1, kNoCheck},
    {"adc30 full form", kAsIs,
     [](auto* c, auto& d) {
       // The full form interleaves each slope with its offset, then adds the sum of all ten
       // numbers: 5×10 + 5×20 = 150. A get whose last number disagrees with this sum fails with
       // -1.
       Five(d.adc30Slopes, 10, 10, 10, 10, 10);
       Five(d.adc30Offsets, 20, 20, 20, 20, 20);
       return ADCcalCommand(c, kAdc30Set, d.adc30Slopes, d.adc30Offsets, kSet);
     },
     "set -adc30 10 20 10 20 10 20 10 20 10 20 150\r", nullptr, 1, kNoCheck},
    {"adc15 short form", [](DeviceInfo& d) { d.capabilities |= cap::kAdcShort; },
     [](auto* c, auto& d) {
       // With kAdcShort only the first slope and offset go out, followed by their sum, 40 + 60 =
       // 100. The four trailing 1s in each array never reach the wire.
       Five(d.adc15Slopes, 40, 1, 1, 1, 1);
       Five(d.adc15Offsets, 60, 1, 1, 1, 1);
       return ADCcalCommand(c, kAdc15Set, d.adc15Slopes, d.adc15Offsets, kSet);
     },
     "set -adc15 40 60 100\r", nullptr, 1, kNoCheck},
    {"data", kAsIs,
     [](auto* c, auto& d) {
       d.data = 7;
       return DataParameterCommand(c, &d.data, kSet);
     },
     "set -data 7\r", nullptr, 1, kNoCheck},
    {"build", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.HalvBuild, "B1");
       return HalvBuildCommand(c, d.HalvBuild, kSet);
     },
     "set -build B1\r", nullptr, 1, kNoCheck},
    {"trait", kAsIs,
     [](auto* c, auto& d) {
       // The wire number is not the raw field: 0x4001 is sent as 254, and a get of 254 reads back
       // as 0x4001 in kGets.
       d.trait = 0x4001;
       return TraitCommand(c, &d.trait, kSet);
     },
     "set -trait 254\r", nullptr, 1, kNoCheck},
    {"apn", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.apn, "internet");
       return APNCommand(c, d.apn, kSet);
     },
     "set -apn internet\r", nullptr, 1, kNoCheck},
    {"apn user", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.user, "bob");
       return APNUserCommand(c, d.user, kSet);
     },
     "set -user bob\r", nullptr, 1, kNoCheck},
    {"apn password", kAsIs,
     [](auto* c, auto& d) {
       // The password crosses the wire in clear. Masking applies only to the log (see
       // CredentialsAreMaskedInEveryLine).
       SetDeviceText(d.passwd, "Hunter2Secret");
       return APNPasswdCommand(c, d.passwd, kSet);
     },
     "set -passwd Hunter2Secret\r", nullptr, 1, kNoCheck},
    {"authkey cut to 32 digits", kAsIs,
     [](auto* c, auto& d) {
       // strcpy writes the key straight into authkey instead of going through SetDeviceText. The
       // key is exactly 32 characters and goes out whole.
       strcpy(d.authkey, "FEDCBA9876543210FEDCBA9876543210");
       return AuthKeyCommand(c, d.authkey, kSet);
     },
     "set -authkey FEDCBA9876543210FEDCBA9876543210\r", nullptr, 1, kNoCheck},
    {"host", kAsIs,
     [](auto* c, auto& d) {
       SetDeviceText(d.host, "h.example");
       return HostCommand(c, d.host, kSet);
     },
     "set -host h.example\r", nullptr, 1, kNoCheck},
    {"ipport", kAsIs,
     [](auto* c, auto& d) {
       d.ipport = 5001;
       return IPPortCommand(c, &d.ipport, kSet);
     },
     "set -ipport 5001\r", nullptr, 1, kNoCheck},
    {"rmode", kAsIs,
     [](auto* c, auto& d) {
       // rmode uses the one-letter flag "-r", not a spelled-out name.
       d.rmode = 2;
       return RmodeCommand(c, &d.rmode, kSet);
     },
     "set -r 2\r", nullptr, 1, kNoCheck},
    {"a set without OK", kAsIs,
     [](auto* c, auto& d) {
       // The reply is injected without OK, and the set fails with -30 even though the logger
       // answered with a prompt. A set needs OK in its reply.
       d.report = 1;
       return ReportCommand(c, &d.report, kSet);
     },
     "set -report 1\r", "\rdone\r>", -30, kNoCheck},
};

// Get replies normally carry a CR, the value, a CR and then the prompt. The rows vary each part:
// missing value, bad number, too many or too few fields, over-long text, and a line feed after the
// CR.
const WireCase kGets[] = {
    {"name", kAsIs, [](auto* c, auto& d) { return NameCommand(c, d.name, kGet); }, "get -i\r",
     "\rLOGGER9\r>", 1, [](const DeviceInfo& d) { EXPECT_STREQ(d.name, "LOGGER9"); }},
    {"name that is the prompt", kAsIs,
     [](auto* c, auto& d) { return NameCommand(c, d.name, kGet); }, "get -i\r", "\r>", -30,
     kNoCheck},
    {"device id", kAsIs, [](auto* c, auto& d) { return DeviceIDCommand(c, d.deviceid, kGet); },
     "get -devid\r", "\r DEV00042\r>", 1,
     [](const DeviceInfo& d) { EXPECT_STREQ(d.deviceid, "DEV00042"); }},
    {"site of 30 characters", kAsIs, [](auto* c, auto& d) { return SiteCommand(c, d.site, kGet); },
     "get -site\r", "\r123456789012345678901234567890\r>", 1,
     [](const DeviceInfo& d) { EXPECT_STREQ(d.site, "1234567890123456789012345"); }},
    {"site with a question mark reads as a rejection", kAsIs,
     [](auto* c, auto& d) { return SiteCommand(c, d.site, kGet); }, "get -site\r", "\rWhy?\r>", -34,
     kNoCheck},
    {"site that is blanks and the prompt", kAsIs,
     [](auto* c, auto& d) { return SiteCommand(c, d.site, kGet); }, "get -site\r", "  \r  >", -31,
     kNoCheck},
    {"depth out of range", kAsIs, [](auto* c, auto& d) { return DepthCommand(c, d.depth, kGet); },
     "get -depth\r", "\r5 10 300 -1 20\r>", 1,
     [](const DeviceInfo& d) {
       // The reply "5 10 300 -1 20" is stored with the two out-of-range fields clamped to 255, and
       // the call still succeeds.
       const uint8_t want[5] = {5, 10, 255, 255, 20};
       EXPECT_EQ(memcmp(d.depth, want, 5), 0);
     }},
    {"depth of four", [](DeviceInfo& d) { Five(d.depth, 9, 9, 9, 9, 9); },
     [](auto* c, auto& d) { return DepthCommand(c, d.depth, kGet); }, "get -depth\r",
     "\r1 2 3 4\r>", -30, [](const DeviceInfo& d) { EXPECT_EQ(d.depth[0], 9); }},
    {"ports", kAsIs, [](auto* c, auto& d) { return PortsCommand(c, d.ports, kGet); },
     "get -ports\r", "\r1 2 3 0 0\r>", 1, [](const DeviceInfo& d) { EXPECT_EQ(d.ports[2], 3); }},
    {"latitude", kAsIs, [](auto* c, auto& d) { return LatitudeCommand(c, &d.lat, kGet); },
     "get -lat\r", "\r-12.50000\r>", 1,
     [](const DeviceInfo& d) { EXPECT_DOUBLE_EQ(d.lat, -12.5); }},
    {"longitude with its sign", kAsIs,
     [](auto* c, auto& d) { return LongitudeCommand(c, &d.lon, kGet); }, "get -long\r",
     "\r+7.25000\r>", 1, [](const DeviceInfo& d) { EXPECT_DOUBLE_EQ(d.lon, 7.25); }},
    {"latitude unreadable", kAsIs,
     [](auto* c, auto& d) { return LatitudeCommand(c, &d.lat, kGet); }, "get -lat\r", "\rN/A\r>",
     -31, kNoCheck},
    {"report from the start", kAsIs,
     [](auto* c, auto& d) { return ReportCommand(c, &d.report, kGet); }, "get -report\r",
     "OK\r5\r>", -30, kNoCheck},
    {"wake after the line end", kAsIs,
     [](auto* c, auto& d) { return WakeCommand(c, &d.wake, kGet); }, "get -w\r", "OK\r600\r>", 1,
     [](const DeviceInfo& d) { EXPECT_EQ(d.wake, 600); }},
    {"time zone", kAsIs, [](auto* c, auto& d) { return TimeZoneCommand(c, &d.timezone, kGet); },
     "get -tz\r", "\r-32\r>", 1, [](const DeviceInfo& d) { EXPECT_EQ(d.timezone, -32); }},
    {"number beyond 32 bits", kAsIs,
     [](auto* c, auto& d) { return DataParameterCommand(c, &d.data, kGet); }, "get -data\r",
     "\r99999999999\r>", -30, kNoCheck},
    {"padc old firmware",
     [](DeviceInfo& d) {
       // Old firmware numbered 170 reads padc with the separate "hertz" command instead of "get
       // -padc".
       d.newFirmware = 0;
       d.firmwareNumber = 170;
     },
     [](auto* c, auto& d) { return PADCCommand(c, &d.padc, kGet); }, "hertz\r", "\r1000\r>", 1,
     [](const DeviceInfo& d) { EXPECT_EQ(d.padc, 1000); }},
    {"serial number", kAsIs, [](auto* c, auto& d) { return SNCommand(c, d.sn, kGet); }, "get -sn\r",
     "\rSN 0012345\r>", 1, [](const DeviceInfo& d) { EXPECT_STREQ(d.sn, "SN 0012345"); }},
    {"build that is the prompt", kAsIs,
     [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kGet); }, "get -build\r", "\r>",
     -31, kNoCheck},
    // A line feed right after the carriage return belongs to the line end, in every after-CR reply.
    {"serial number after CR LF", kAsIs, [](auto* c, auto& d) { return SNCommand(c, d.sn, kGet); },
     "get -sn\r", "\r\nRK70-4471\r\n>", 1,
     [](const DeviceInfo& d) { EXPECT_STREQ(d.sn, "RK70-4471"); }},
    {"serial number that is a CR LF prompt", kAsIs,
     [](auto* c, auto& d) { return SNCommand(c, d.sn, kGet); }, "get -sn\r", "\r\n>", -30,
     [](const DeviceInfo& d) { EXPECT_STREQ(d.sn, ""); }},
    {"build after CR LF", kAsIs,
     [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kGet); }, "get -build\r",
     "\r\nB2024.07\r\n>", 1, [](const DeviceInfo& d) { EXPECT_STREQ(d.HalvBuild, "B2024.07"); }},
    {"build that is a CR LF prompt", kAsIs,
     [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kGet); }, "get -build\r",
     "\r\n>", -31, [](const DeviceInfo& d) { EXPECT_STREQ(d.HalvBuild, ""); }},
    {"serial number after a second line feed keeps it", kAsIs,
     [](auto* c, auto& d) { return SNCommand(c, d.sn, kGet); }, "get -sn\r", "\r\n\nSN1\r\n>", 1,
     [](const DeviceInfo& d) { EXPECT_STREQ(d.sn, "\nSN1"); }},
    {"trait", kAsIs, [](auto* c, auto& d) { return TraitCommand(c, &d.trait, kGet); },
     "get -trait\r", "\r254\r>", 1, [](const DeviceInfo& d) { EXPECT_EQ(d.trait, 0x4001u); }},
    {"trait beyond a byte", kAsIs, [](auto* c, auto& d) { return TraitCommand(c, &d.trait, kGet); },
     "get -trait\r", "\r300\r>", -30, [](const DeviceInfo& d) { EXPECT_EQ(d.trait, 0x4009u); }},
    {"ipport unreadable", kAsIs, [](auto* c, auto& d) { return IPPortCommand(c, &d.ipport, kGet); },
     "get -ipport\r", "\rnone\r>", -31, kNoCheck},
    {"host", kAsIs, [](auto* c, auto& d) { return HostCommand(c, d.host, kGet); }, "get -host\r",
     "\rdata.example.org\r>", 1,
     [](const DeviceInfo& d) { EXPECT_STREQ(d.host, "data.example.org"); }},
    {"adc30 valid", kAsIs,
     [](auto* c, auto& d) {
       // All three adc30 rows read eleven numbers: five slope/offset pairs and a checksum.
       return ADCcalCommand(c, kAdc30Set, d.adc30Slopes, d.adc30Offsets, kGet);
     },
     "get -adc30\r", "\r10 20 10 20 10 20 10 20 10 20 150\r>", 1,
     [](const DeviceInfo& d) { EXPECT_EQ(d.adc30Offsets[4], 20); }},
    {"adc30 with a slope of 0", kAsIs,
     [](auto* c, auto& d) {
       // The slope of 0 is already stored when the call fails with -1. The reply's sum, 4×10 + 0 +
       // 5×20 = 140, is correct, so the zero slope alone causes the failure.
       return ADCcalCommand(c, kAdc30Set, d.adc30Slopes, d.adc30Offsets, kGet);
     },
     "get -adc30\r", "\r10 20 10 20 10 20 10 20 0 20 140\r>", -1,
     [](const DeviceInfo& d) { EXPECT_EQ(d.adc30Slopes[4], 0); }},
    {"adc30 with a wrong sum", kAsIs,
     [](auto* c, auto& d) {
       return ADCcalCommand(c, kAdc30Set, d.adc30Slopes, d.adc30Offsets, kGet);
     },
     "get -adc30\r", "\r10 20 10 20 10 20 10 20 10 20 151\r>", -1, kNoCheck},
    {"adc15 of ten numbers", kAsIs,
     [](auto* c, auto& d) {
       // Ten numbers without the short-form capability fail with -30. The log reports "only found
       // 10 of 11".
       return ADCcalCommand(c, kAdc15Set, d.adc15Slopes, d.adc15Offsets, kGet);
     },
     "get -adc15\r", "\r10 20 10 20 10 20 10 20 10 20\r>", -30, kNoCheck},
    {"adc15 short form", [](DeviceInfo& d) { d.capabilities |= cap::kAdcShort; },
     [](auto* c, auto& d) {
       // In short form the three numbers are slope 0, offset 0 and their sum; 40 + 60 = 100
       // passes.
       return ADCcalCommand(c, kAdc15Set, d.adc15Slopes, d.adc15Offsets, kGet);
     },
     "get -adc15\r", "\r40 60 100\r>", 1,
     [](const DeviceInfo& d) {
       EXPECT_EQ(d.adc15Slopes[0], 40);
       EXPECT_EQ(d.adc15Offsets[0], 60);
     }},
};

// A fixture that replays WireCase tables against one started logger, so every row shares the same
// connection and log.
class SettingCommands : public LoggerFixture {
 protected:
  void RunCases(const WireCase* cases, size_t n) {
    // The logger starts once for the whole table. Rows stay independent only because each step
    // below resets the state it touches.
    StartFullLogger();
    for (size_t i = 0; i < n; ++i) {
      const WireCase& w = cases[i];
      SCOPED_TRACE(w.what);
      // A fresh Capable() block per row keeps one row's prepare or parsed values from reaching the
      // next.
      conn->deviceInfo = Capable();
      w.prepare(conn->deviceInfo);
      // Faults are cleared before the new reply is added; otherwise an earlier row's reply would
      // still answer this row's command.
      sim->ClearFaults();
      if (w.reply) sim->AddFault(Reply("", w.reply));
      // Clearing the transcript makes HostBytes hold exactly what this row's call sent.
      peer.ClearTranscript();
      EXPECT_EQ(w.call(conn.get(), conn->deviceInfo), w.result);
      EXPECT_EQ(peer.HostBytes(), w.wire);
      w.check(conn->deviceInfo);
    }
  }
};

// Every set row must produce its exact text, ending in a single CR, and the expected result.
TEST_F(SettingCommands, SetsPutTheirValueOnTheWire) { RunCases(kSets, std::size(kSets)); }

TEST_F(SettingCommands, GetsReadTheirReply) {
  RunCases(kGets, std::size(kGets));
  // The log builds up across all get rows, so each find below can match a line from any row in the
  // table.
  const std::string log = LogText();
  // This line comes from the adc30 row with a slope of 0, which quotes the whole reply.
  EXPECT_NE(log.find("ADCcalCommand found (not valid) -adc30 10 20 10 20 10 20 10 20 0 20 140"),
            std::string::npos);
  EXPECT_NE(log.find("ADCcalCommand only found 10 of 11 cal -adc15 factors"), std::string::npos);
  EXPECT_NE(log.find("LatitudeCommand could not find device latitude"), std::string::npos);
  // The -31 comes from the "latitude unreadable" row, whose reply is N/A.
  EXPECT_NE(log.find("LatitudeCommand failed with error -31"), std::string::npos);
  EXPECT_NE(log.find("DepthCommand only found 4 of 5 port depths"), std::string::npos);
  EXPECT_NE(log.find("LongitudeCommand found device longitude +7.25000"), std::string::npos);
}

// A logger whose lines end with CR LF reads as the same logger with CR alone: every get gives
// the value the logger holds.
TEST_F(SettingCommands, EveryGetOfALoggerWithCrLfLineEnds) {
  // A row for the CR LF test. value renders the parsed field as a string, so texts, numbers and
  // five-element arrays all compare with one EXPECT_EQ.
  struct Row {
    const char* what;
    Call call;
    std::function<std::string(const DeviceInfo&)> value;
    const char* want;
  };
  // Renders a number as decimal text, for example 600 becomes "600".
  auto num = [](long v) { return std::to_string(v); };
  // Joins five bytes with single spaces, for example {1,2,3,4,5} becomes "1 2 3 4 5".
  auto five = [](const uint8_t* v) {
    std::string s;
    for (int i = 0; i < 5; ++i) s += (i ? " " : "") + std::to_string(v[i]);
    return s;
  };
  const Row rows[] = {
      {"name", [](auto* c, auto& d) { return NameCommand(c, d.name, kGet); },
       [](const DeviceInfo& d) { return std::string(d.name); }, "LOGGER1"},
      {"device id", [](auto* c, auto& d) { return DeviceIDCommand(c, d.deviceid, kGet); },
       [](const DeviceInfo& d) { return std::string(d.deviceid); }, "DEV00042"},
      {"report", [](auto* c, auto& d) { return ReportCommand(c, &d.report, kGet); },
       [&](const DeviceInfo& d) { return num(d.report); }, "1"},
      {"depth", [](auto* c, auto& d) { return DepthCommand(c, d.depth, kGet); },
       [&](const DeviceInfo& d) { return five(d.depth); }, "1 2 3 4 5"},
      {"site", [](auto* c, auto& d) { return SiteCommand(c, d.site, kGet); },
       [](const DeviceInfo& d) { return std::string(d.site); }, "Upper Meadow"},
      {"latitude", [](auto* c, auto& d) { return LatitudeCommand(c, &d.lat, kGet); },
       [&](const DeviceInfo& d) { return num(std::lround(d.lat * 100000)); }, "4712345"},
      {"longitude", [](auto* c, auto& d) { return LongitudeCommand(c, &d.lon, kGet); },
       [&](const DeviceInfo& d) { return num(std::lround(d.lon * 100000)); }, "-12254321"},
      {"time zone", [](auto* c, auto& d) { return TimeZoneCommand(c, &d.timezone, kGet); },
       [&](const DeviceInfo& d) { return num(d.timezone); }, "-32"},
      {"serial number", [](auto* c, auto& d) { return SNCommand(c, d.sn, kGet); },
       [](const DeviceInfo& d) { return std::string(d.sn); }, "SN0012345"},
      {"wake", [](auto* c, auto& d) { return WakeCommand(c, &d.wake, kGet); },
       [&](const DeviceInfo& d) { return num(d.wake); }, "600"},
      {"padc", [](auto* c, auto& d) { return PADCCommand(c, &d.padc, kGet); },
       [&](const DeviceInfo& d) { return num(d.padc); }, "1000"},
      {"ports", [](auto* c, auto& d) { return PortsCommand(c, d.ports, kGet); },
       [&](const DeviceInfo& d) { return five(d.ports); }, "1 2 3 0 0"},
      {"trait", [](auto* c, auto& d) { return TraitCommand(c, &d.trait, kGet); },
       [&](const DeviceInfo& d) { return num(d.trait); }, "16393"},
      {"rmode", [](auto* c, auto& d) { return RmodeCommand(c, &d.rmode, kGet); },
       [&](const DeviceInfo& d) { return num(d.rmode); }, "1"},
      {"data", [](auto* c, auto& d) { return DataParameterCommand(c, &d.data, kGet); },
       [&](const DeviceInfo& d) { return num(d.data); }, "5"},
      {"build", [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kGet); },
       [](const DeviceInfo& d) { return std::string(d.HalvBuild); }, "B2024.07"},
      {"adc30",
       [](auto* c, auto& d) {
         return ADCcalCommand(c, kAdc30Set, d.adc30Slopes, d.adc30Offsets, kGet);
       },
       [&](const DeviceInfo& d) { return five(d.adc30Slopes) + " " + five(d.adc30Offsets); },
       "10 10 10 10 10 20 20 20 20 20"},
      {"apn", [](auto* c, auto& d) { return APNCommand(c, d.apn, kGet); },
       [](const DeviceInfo& d) { return std::string(d.apn); }, "internet.example"},
      {"apn user", [](auto* c, auto& d) { return APNUserCommand(c, d.user, kGet); },
       [](const DeviceInfo& d) { return std::string(d.user); }, "loggeruser"},
      {"host", [](auto* c, auto& d) { return HostCommand(c, d.host, kGet); },
       [](const DeviceInfo& d) { return std::string(d.host); }, "data.example.org"},
      {"ipport", [](auto* c, auto& d) { return IPPortCommand(c, &d.ipport, kGet); },
       [&](const DeviceInfo& d) { return num(d.ipport); }, "5000"},
  };
  halvsim::LoggerProfile crlf;
  // With crlf set, the simulated logger ends its lines with CR LF instead of CR alone.
  crlf.crlf = true;
  StartFullLogger(1, crlf);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    conn->deviceInfo = Capable();
    // No reply is injected here, so each get reads the logger's own setting, and the expected text
    // is what that logger holds.
    EXPECT_EQ(row.call(conn.get(), conn->deviceInfo), 1);
    EXPECT_EQ(row.value(conn->deviceInfo), row.want);
  }
}

// Device text quoted in a value line keeps the line one line of the log (whose lines end with
// CR LF): a line feed in it is written as the two characters "\n", other bytes as they came.
TEST_F(SettingCommands, DeviceTextKeepsEachValueLineOneLogLine) {
  // A row for the log test. result is the expected return and line is a substring that the call's
  // new log text must contain.
  struct Row {
    const char* what;
    Call call;
    const char* reply;  // null: none asked (a refused set)
    int result;
    const char* line;   // what the log line quotes
  };
  // Each reply hides a line feed, and some hide other control bytes. The log must show the LF as
  // the two characters backslash and n, and keep the other bytes raw.
  const Row rows[] = {
      {"serial number", [](auto* c, auto& d) { return SNCommand(c, d.sn, kGet); },
       "\r\nSN\n12\x01\x7f\r\n>", 1, "SNCommand found device serial number \"SN\\n12\x01\x7f\""},
      {"site", [](auto* c, auto& d) { return SiteCommand(c, d.site, kGet); },
       "\rUpper\nMeadow\x1b\r>", 1, "SiteCommand found site name \"Upper\\nMeadow\x1b\""},
      {"device id", [](auto* c, auto& d) { return DeviceIDCommand(c, d.deviceid, kGet); },
       "\rDEV\n42\r>", 1, "DeviceIDCommand found DeviceID \"DEV\\n42\""},
      {"build", [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kGet); },
       "\r\nB\n2024\r\n>", 1, "HalvBuildCommand found HalvBuild info \"B\\n2024\""},
      {"apn", [](auto* c, auto& d) { return APNCommand(c, d.apn, kGet); },
       "\rinternet\n.example\r>", 1, "APNCommand found APN \"internet\\n.example\""},
      {"apn user", [](auto* c, auto& d) { return APNUserCommand(c, d.user, kGet); },
       "\rlogger\nuser\r>", 1, "APNUserCommand found APN user name \"logger\\nuser\""},
      {"host", [](auto* c, auto& d) { return HostCommand(c, d.host, kGet); },
       "\rdata\n.example.org\r>", 1,
       "HostCommand found the remote host name \"data\\n.example.org\""},
      {"refused name from the file",
       [](auto* c, auto& d) {
         // A set refused before sending still logs the rejected value with its line feed escaped.
         SetDeviceText(d.name, "BAD\nNAME");
         return NameCommand(c, d.name, kSet);
       },
       nullptr, halv::kNameControlChar, "NameCommand: \"BAD\\nNAME\" is an illegal device name"},
      {"apn that holds the access code",
       [](auto* c, auto& d) { return APNCommand(c, d.apn, kGet); },
       "\rap\n" HALVBSL_ACCESS_CODE "\r>", 1, "APNCommand found APN \"ap\\n********\""},
  };
  StartFullLogger();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from a fresh block and a clean fault list, so replies from earlier rows
    // cannot leak in.
    conn->deviceInfo = Capable();
    sim->ClearFaults();
    if (row.reply) sim->AddFault(Reply("", row.reply));
    // The log length is recorded before the call, so added holds only the text this call wrote.
    const size_t before = LogText().size();
    EXPECT_EQ(row.call(conn.get(), conn->deviceInfo), row.result);
    const std::string added = LogText().substr(before);
    EXPECT_NE(added.find(row.line), std::string::npos) << added;
    // Every "\n" in the new text must belong to a "\r\n". A bare line feed would mean a value
    // split its log line.
    EXPECT_EQ(Count(added, "\n"), Count(added, "\r\n")) << added;
  }
}

// A capability the block lacks: nothing crosses the wire and nothing is logged.
TEST_F(SettingCommands, AMissingGateSendsNothing) {
  // A gate row: prepare removes one capability or sets a field that closes the gate, and result is
  // 1 for commands that answer without the logger.
  struct GateCase {
    const char* what;
    Prepare prepare;
    Call call;
    int result;
    Check check;
  };
  // All bits set; without() clears only the named bits, so each row closes exactly one gate.
  const uint32_t all = 0xFFFFFFFFu;
  auto without = [all](uint32_t bits) {
    return [all, bits](DeviceInfo& d) { d.capabilities = all & ~bits; };
  };
  // Setting trait to 0x4001 closes the APN, user, password, authkey and host commands in both
  // directions.
  const Prepare noModem = [](DeviceInfo& d) { d.trait = 0x4001; };
  const GateCase cases[] = {
      {"device id", without(cap::kExtended),
       [](auto* c, auto& d) { return DeviceIDCommand(c, d.deviceid, kGet); }, -1, kNoCheck},
      {"report", without(cap::kExtended),
       [](auto* c, auto& d) { return ReportCommand(c, &d.report, kSet); }, -1, kNoCheck},
      {"depth get fills 255", without(cap::kExtended),
       [](auto* c, auto& d) { return DepthCommand(c, d.depth, kGet); }, -1,
       [](const DeviceInfo& d) { EXPECT_EQ(d.depth[3], 255); }},
      {"site", without(cap::kExtended),
       [](auto* c, auto& d) { return SiteCommand(c, d.site, kSet); }, -1, kNoCheck},
      {"time zone", without(cap::kExtended),
       [](auto* c, auto& d) { return TimeZoneCommand(c, &d.timezone, kGet); }, -1, kNoCheck},
      {"latitude", without(cap::kPosition),
       [](auto* c, auto& d) { return LatitudeCommand(c, &d.lat, kGet); }, -1, kNoCheck},
      {"longitude", without(cap::kPosition),
       [](auto* c, auto& d) { return LongitudeCommand(c, &d.lon, kSet); }, -1, kNoCheck},
      {"serial number set on old firmware", [](DeviceInfo& d) { d.newFirmware = 0; },
       [](auto* c, auto& d) { return SNCommand(c, d.sn, kSet); }, -1, kNoCheck},
      {"wake", without(cap::kWakePadc),
       [](auto* c, auto& d) { return WakeCommand(c, &d.wake, kGet); }, -1, kNoCheck},
      {"padc", without(cap::kWakePadc),
       [](auto* c, auto& d) { return PADCCommand(c, &d.padc, kGet); }, -1, kNoCheck},
      {"padc on old firmware before 1.65",
       [](DeviceInfo& d) {
         // Firmware 164 is one below the 165 accepted in kSets. Even a set fails here and writes
         // -1 into padc.
         d.newFirmware = 0;
         d.firmwareNumber = 164;
       },
       [](auto* c, auto& d) {
         d.padc = 5;
         return PADCCommand(c, &d.padc, kSet);
       },
       -1, [](const DeviceInfo& d) { EXPECT_EQ(d.padc, -1); }},
      {"ports get fills 0", without(cap::kPorts),
       [](auto* c, auto& d) {
         Five(d.ports, 1, 1, 1, 1, 1);
         return PortsCommand(c, d.ports, kGet);
       },
       -1, [](const DeviceInfo& d) { EXPECT_EQ(d.ports[0], 0); }},
      {"adc", without(cap::kAdcCal),
       [](auto* c, auto& d) {
         return ADCcalCommand(c, kAdc30Set, d.adc30Slopes, d.adc30Offsets, kGet);
       },
       -1, kNoCheck},
      {"data", without(cap::kDataParameter),
       [](auto* c, auto& d) { return DataParameterCommand(c, &d.data, kSet); }, -1, kNoCheck},
      {"build", without(cap::kBuild),
       [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kGet); }, -1, kNoCheck},
      {"apn", noModem, [](auto* c, auto& d) { return APNCommand(c, d.apn, kGet); }, -1, kNoCheck},
      {"apn user", noModem, [](auto* c, auto& d) { return APNUserCommand(c, d.user, kSet); }, -1,
       kNoCheck},
      {"apn password", noModem,
       [](auto* c, auto& d) { return APNPasswdCommand(c, d.passwd, kGet); }, -1, kNoCheck},
      {"authkey", noModem, [](auto* c, auto& d) { return AuthKeyCommand(c, d.authkey, kSet); }, -1,
       kNoCheck},
      {"host", noModem, [](auto* c, auto& d) { return HostCommand(c, d.host, kGet); }, -1,
       kNoCheck},
      {"ipport", [](DeviceInfo& d) { d.classCode = 12; },
       [](auto* c, auto& d) { return IPPortCommand(c, &d.ipport, kSet); }, -1, kNoCheck},
      {"rmode", without(cap::kRmode),
       [](auto* c, auto& d) { return RmodeCommand(c, &d.rmode, kGet); }, -1, kNoCheck},
      {"trait emulated without a radio", without(cap::kTraitGet | cap::kRadio),
       [](auto* c, auto& d) { return TraitCommand(c, &d.trait, kGet); }, 1,
       [](const DeviceInfo& d) { EXPECT_EQ(d.trait, 0x4000u); }},
      {"trait of a Gatherpoint", [](DeviceInfo& d) { d.classCode = 4; },
       [](auto* c, auto& d) { return TraitCommand(c, &d.trait, kGet); }, 1,
       [](const DeviceInfo& d) { EXPECT_EQ(d.trait, 0x4001u); }},
      {"rmode of an mV6", [](DeviceInfo& d) { d.classCode = 11; },
       [](auto* c, auto& d) { return RmodeCommand(c, &d.rmode, kGet); }, 1,
       [](const DeviceInfo& d) { EXPECT_EQ(d.rmode, 16u); }},
  };
  StartFullLogger();
  for (const auto& g : cases) {
    SCOPED_TRACE(g.what);
    conn->deviceInfo = Capable();
    g.prepare(conn->deviceInfo);
    // Each gated call must send nothing, whatever its result.
    peer.ClearTranscript();
    const std::string before = LogText();
    EXPECT_EQ(g.call(conn.get(), conn->deviceInfo), g.result);
    EXPECT_EQ(peer.HostBytes(), "");
    // Only refusals must leave the log untouched; the rows that answer locally with 1 may log
    // their value.
    if (g.result < 0) {
      EXPECT_EQ(LogText(), before);
    }
    g.check(conn->deviceInfo);
  }
}

// Values refused before anything is sent.
TEST_F(SettingCommands, UnsafeValuesAreRefusedBeforeSending) {
  // The logger starts before the table, and every row below must fail with -11 without sending a
  // byte.
  StartFullLogger();
  struct Case {
    const char* what;
    Call call;
  };
  const Case cases[] = {
      {"site with a carriage return",
       [](auto* c, auto& d) {
         // A CR inside the value would end the command line early, so the call refuses it before
         // sending.
         SetDeviceText(d.site, "A\ryes");
         return SiteCommand(c, d.site, kSet);
       }},
      {"password with a line feed",
       [](auto* c, auto& d) {
         SetDeviceText(d.passwd, "pw\nx");
         return APNPasswdCommand(c, d.passwd, kSet);
       }},
      {"serial number with DEL",
       [](auto* c, auto& d) {
         SetDeviceText(d.sn, "SN\x7f");
         return SNCommand(c, d.sn, kSet);
       }},
      {"host with an escape",
       [](auto* c, auto& d) {
         SetDeviceText(d.host, "h\x1b[2Jx");
         return HostCommand(c, d.host, kSet);
       }},
      {"authkey of 31 digits",
       [](auto* c, auto& d) {
         // The key is 31 characters, one short of the 32 that kSets sends.
         SetDeviceText(d.authkey, "0123456789ABCDEF0123456789ABCDE");
         return AuthKeyCommand(c, d.authkey, kSet);
       }},
      {"authkey with a g",
       [](auto* c, auto& d) {
         // The key is 32 characters, but the last one is g, which is not a hex digit, so it is
         // refused.
         SetDeviceText(d.authkey, "0123456789ABCDEF0123456789ABCDEg");
         return AuthKeyCommand(c, d.authkey, kSet);
       }},
      {"trait without its marker",
       [](auto* c, auto& d) {
         // Trait 0x1 is refused, while 0x4001 in kSets reaches the wire.
         d.trait = 0x1;
         return TraitCommand(c, &d.trait, kSet);
       }},
      {"negative interval",
       [](auto* c, auto& d) {
         // Negative wake and padc values are refused here. A get path may still write -1 into padc
         // (see the gate rows).
         d.wake = -1;
         return WakeCommand(c, &d.wake, kSet);
       }},
      {"negative padc",
       [](auto* c, auto& d) {
         d.padc = -5;
         return PADCCommand(c, &d.padc, kSet);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    conn->deviceInfo = Capable();
    peer.ClearTranscript();
    EXPECT_EQ(k.call(conn.get(), conn->deviceInfo), -11);
    EXPECT_EQ(peer.HostBytes(), "");
  }
  // Only the site row's failure line is checked; the other rows' log lines are not checked.
  EXPECT_NE(LogText().find("SiteCommand failed with error -11"), std::string::npos);
  // No command line reached the simulated logger anywhere in the table.
  EXPECT_EQ(sim->Lines().size(), 0u);
  // An illegal name is refused by the name rules, with their own line.
  conn->deviceInfo = Capable();
  SetDeviceText(conn->deviceInfo.name, "show");
  // "show" fails with -52, not -11; the name rules have their own code and their own log line.
  EXPECT_EQ(NameCommand(conn.get(), conn->deviceInfo.name, kSet), -52);
  EXPECT_NE(LogText().find("NameCommand: \"show\" is an illegal device name (error -52)"),
            std::string::npos);
  EXPECT_EQ(peer.HostBytes(), "");
}

// A refused set: the text settings report a refused setting, the others the device's rejection.
TEST_F(SettingCommands, RefusedSets) {
  // One reject fault answers every "set -" command for the whole table, so each row meets the same
  // refusal.
  StartFullLogger();
  sim->AddFault(Fault(LineFault::kReject, "set -"));
  struct Case {
    const char* what;
    Call call;
    int result;
  };
  const Case cases[] = {
      {"device id", [](auto* c, auto& d) { return DeviceIDCommand(c, d.deviceid, kSet); }, -12},
      {"site", [](auto* c, auto& d) { return SiteCommand(c, d.site, kSet); }, -12},
      {"serial number", [](auto* c, auto& d) { return SNCommand(c, d.sn, kSet); }, -12},
      {"apn", [](auto* c, auto& d) { return APNCommand(c, d.apn, kSet); }, -12},
      {"apn user", [](auto* c, auto& d) { return APNUserCommand(c, d.user, kSet); }, -12},
      {"apn password", [](auto* c, auto& d) { return APNPasswdCommand(c, d.passwd, kSet); }, -12},
      {"authkey", [](auto* c, auto& d) { return AuthKeyCommand(c, d.authkey, kSet); }, -12},
      {"host", [](auto* c, auto& d) { return HostCommand(c, d.host, kSet); }, -12},
      {"name", [](auto* c, auto& d) { return NameCommand(c, d.name, kSet); }, -34},
      {"build", [](auto* c, auto& d) { return HalvBuildCommand(c, d.HalvBuild, kSet); }, -34},
      {"report", [](auto* c, auto& d) { return ReportCommand(c, &d.report, kSet); }, -34},
      {"latitude", [](auto* c, auto& d) { return LatitudeCommand(c, &d.lat, kSet); }, -34},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    conn->deviceInfo = Capable();
    // The name and authkey are made valid so that both sets pass the pre-send checks and reach the
    // rejection; an empty key would be refused with -11 before sending.
    SetDeviceText(conn->deviceInfo.name, "LOGGER2");
    strcpy(conn->deviceInfo.authkey, "0123456789ABCDEF0123456789ABCDEF");
    // Text settings return -12 for the refusal, while name, build, report and latitude return -34,
    // the same code a get returns for a reply with a question mark.
    EXPECT_EQ(k.call(conn.get(), conn->deviceInfo), k.result);
  }
}

TEST_F(SettingCommands, AuthKeyUnderItsOlderName) {
  halvsim::LoggerProfile p;
  // A logger that knows the key only by its older name, teakey.
  p.teakeyOnly = true;
  StartFullLogger(1, p);
  conn->deviceInfo = Capable();
  // The get succeeds by falling back to teakey after "get -authkey" fails, and the log marks the
  // value as read "as teakey".
  EXPECT_EQ(AuthKeyCommand(conn.get(), conn->deviceInfo.authkey, kGet), 1);
  EXPECT_STREQ(conn->deviceInfo.authkey, halvsim::FullLoggerSettings()["authkey"].c_str());
  EXPECT_NE(LogText().find("AuthKeyCommand found authkey (as teakey) \"********\""),
            std::string::npos);
  // Once teakey is rejected too, the fallback has nothing left and the get fails with -34.
  sim->AddFault(Fault(LineFault::kReject, "get -teakey"));
  EXPECT_EQ(AuthKeyCommand(conn.get(), conn->deviceInfo.authkey, kGet), -34);
  // Two "get -authkey" lines mean each get tried the current name first, before falling back.
  EXPECT_EQ(sim->CountLines("get -authkey"), 2u);
}

// Credentials on the wire and in over-long replies never reach the log at its highest level.
TEST_F(SettingCommands, CredentialsAreMaskedInEveryLine) {
  StartFullLogger();
  const std::string password = "Very-Secret-77";
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  // The password and key are registered as extra secrets for the fixture.
  extraSecrets = {password, key};
  // Ninety dots make each reply over-long. The secret sits inside a long raw reply as well as in
  // the parsed value.
  const std::string longTail = std::string(90, '.');
  sim->AddFault(Reply("set -passwd", "\rOK " + password + longTail + "\r>"));
  sim->AddFault(Reply("set -authkey", "\rOK " + key + longTail + "\r>"));
  sim->AddFault(Reply("get -passwd", "\r" + password + longTail + "\r>"));
  sim->AddFault(Reply("get -authkey", "\r" + key + longTail + "\r>"));
  DeviceInfo& d = conn->deviceInfo;
  d = Capable();
  SetDeviceText(d.passwd, password.c_str());
  SetDeviceText(d.authkey, key.c_str());
  // The set and get calls for both secrets all succeed, so every masked line below is produced.
  EXPECT_EQ(APNPasswdCommand(conn.get(), d.passwd, kSet), 1);
  EXPECT_EQ(AuthKeyCommand(conn.get(), d.authkey, kSet), 1);
  EXPECT_EQ(APNPasswdCommand(conn.get(), d.passwd, kGet), 1);
  EXPECT_EQ(AuthKeyCommand(conn.get(), d.authkey, kGet), 1);
  const std::string log = LogText();
  for (const char* line : {"APNPasswdCommand set APN password to \"********\"",
                           "AuthKeyCommand set authkey to \"********\"",
                           "APNPasswdCommand found APN password \"********\"",
                           "AuthKeyCommand found authkey \"********\""})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The raw-reply line is present, so the replies that carry the secrets were logged in some form.
  EXPECT_NE(log.find("DeviceCommand got"), std::string::npos);
}

TEST_F(SettingCommands, TimeZoneOfThisComputer) {
  StartFullLogger();
  // TZ is saved and restored after the loop, so later tests see the original zone.
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  const struct {
    const char* zone;
    int32_t units;
  } zones[] = {{"XYZ-2", 8}, {"Asia/Kathmandu", 23}, {"Pacific/Marquesas", -38}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.zone);
    setenv("TZ", z.zone, 1);
    // tzset makes the C library reread TZ; without it the previous zone could still be in effect.
    tzset();
    conn->deviceInfo = Capable();
    // A value of -2 asks the set to use this computer's zone. The command overwrites the field
    // with the computed units and then sends those.
    conn->deviceInfo.timezone = -2;
    peer.ClearTranscript();
    EXPECT_EQ(TimeZoneCommand(conn.get(), &conn->deviceInfo.timezone, kSet), 1);
    EXPECT_EQ(conn->deviceInfo.timezone, z.units);
    EXPECT_EQ(peer.HostBytes(), "set -tz " + std::to_string(z.units) + "\r");
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(SettingCommands, SerialNumberIsAskedAgainUntilRead) {
  StartFullLogger(3);
  // The first two "get -sn" lines are answered with an empty value. The third reaches the logger's
  // own answer, so the command succeeds after three asks.
  sim->AddFault(Reply("get -sn", "\r\r>", 2));
  conn->deviceInfo = Capable();
  EXPECT_EQ(SNCommand(conn.get(), conn->deviceInfo.sn, kGet), 1);
  EXPECT_STREQ(conn->deviceInfo.sn, "SN0012345");
  EXPECT_EQ(sim->CountLines("get -sn"), 3u);
}

TEST_F(SettingCommands, NameOfAnUninitialisedLogger) {
  StartFullLogger();
  // An empty name line ("\r\r>") reads as an uninitialised logger: -36, with no "failed" line in
  // the log.
  sim->AddFault(Reply("get -i", "\r\r>"));
  conn->deviceInfo = Capable();
  EXPECT_EQ(NameCommand(conn.get(), conn->deviceInfo.name, kGet), -36);
  EXPECT_EQ(LogText().find("NameCommand failed"), std::string::npos);
}

// A trait worked out from the radio: the logger has no trait command but its radio answers.
TEST_F(SettingCommands, TraitFromTheRadio) {
  StartFullLogger();
  conn->deviceInfo = Capable();
  // kRadio stays set here. Clearing it as well gives 0x4000 with nothing sent (see the gate rows).
  conn->deviceInfo.capabilities &= ~cap::kTraitGet;
  conn->deviceInfo.trait = 0;
  EXPECT_EQ(TraitCommand(conn.get(), &conn->deviceInfo.trait, kGet), 1);
  EXPECT_EQ(conn->deviceInfo.trait, 0x4001u);
  EXPECT_STREQ(conn->deviceInfo.rver, "");  // the block's radio version is not this command's
  // The radio version request is the last line the logger received, so the trait came from the
  // radio's answer.
  EXPECT_EQ(sim->Lines().back(), "get -rver");
}

// Numbers go to the logger and into the log in "C" conventions whatever the locale.
TEST_F(SettingCommands, NumbersIgnoreTheLocale) {
  const std::string saved = setlocale(LC_ALL, nullptr);
  // The test is skipped where the German locale is not installed, since only a comma-decimal
  // locale can show the difference.
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 1.5);
  // The probe shows that snprintf writes a comma here, so the expectations below depend on the
  // command, not on the default locale.
  EXPECT_STREQ(probe, "1,5");  // the locale is in force
  StartFullLogger();
  conn->deviceInfo = Capable();
  conn->deviceInfo.lat = 47.125;
  peer.ClearTranscript();
  EXPECT_EQ(LatitudeCommand(conn.get(), &conn->deviceInfo.lat, kSet), 1);
  // 47.125 goes out as "+47.12500", with a point and an explicit sign, despite the comma locale.
  EXPECT_EQ(peer.HostBytes(), "set -lat +47.12500\r");
  EXPECT_EQ(LongitudeCommand(conn.get(), &conn->deviceInfo.lon, kGet), 1);
  // Parsing "-122.54321" under the German locale still reads the point as a decimal point.
  EXPECT_DOUBLE_EQ(conn->deviceInfo.lon, -122.54321);
  // The locale is restored before LogText. The lines checked below were written while the German
  // locale was in force.
  setlocale(LC_ALL, saved.c_str());
  const std::string log = LogText();
  EXPECT_NE(log.find("LatitudeCommand set latitude to +47.12500"), std::string::npos);
  EXPECT_NE(log.find("LongitudeCommand found device longitude -122.54321"), std::string::npos);
}

}  // namespace
