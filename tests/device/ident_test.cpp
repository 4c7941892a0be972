// Identification: device names, capability masks, "get -ver" replies and the old firmware's
// "show" report.
#include <functional>
#include <string>

#include "build_settings.h"
#include "tests/device/device_fixture.h"

using halvsim::LineFault;
using halvsim::LoggerProfile;
using halvsim::SimCommandLine;

namespace {

// Each row pairs a candidate name with what ValidateDeviceName returns for it when given a null
// first argument. 1 accepts the name. The table fixes the limits: eight characters pass and nine
// give -54, empty and null both give -53, and reserved words are rejected only in their exact case
// ("show" is -52, "Show" is 1). The last two rows show that when a name holds characters of both
// the -56 kind and the -51 kind, the one met first decides.
TEST(DeviceName, Rules) {
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"LOGGER1", 1},    {"ABCDEFGH", 1},  {"ABCDEFGHI", -54}, {"", -53},       {nullptr, -53},
      {"show", -52},     {"Show", 1},      {"boot", -52},      {"OK", -52},     {"a b", -50},
      {"ab\rc", -50},    {"\x7f", -50},    {"ab\xff", -50},    {"ab:c", -51},   {"a?", -51},
      {"a\\b", -51},     {"a\"b", -51},    {"a/b", -51},       {"<a", -51},     {"a>", -51},
      {"a*", -51},       {"a|b", -51},     {"a;b", -51},       {"a,b", -51},    {"caf\xe9", -56},
      {"\xe9:", -56},    {":\xe9", -51},
  };
  for (const auto& c : cases) {
    // A null name cannot be streamed as a C string, so the trace labels that row "(null)".
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(ValidateDeviceName(nullptr, c.name), c.result);
  }
}

// The mask and the class constant come from the class code, the new-firmware flag and the firmware
// number together. For class 3 the mask grows step by step: 104 gives 0x7737, 105 adds 0x80, 108
// adds 0x40, 112 adds 0x8800, and so on up to 0x5E7FFF7 at 202. Firmware -1 falls back to the 104
// mask. Classes 0, 1, 5, 7 and 13 all give 0x1005 with constant 0.
TEST(Capabilities, ByClassAndFirmwareNumber) {
  const struct {
    uint8_t classCode;
    uint8_t newFirmware;
    int32_t firmware;
    uint32_t mask;
    int32_t constant;
  } cases[] = {
      {2, 1, 100, 0x371F, 3384},      {2, 0, 165, 0x331C, 3384},      {2, 0, -1, 0x331C, 3384},
      {3, 1, 104, 0x7737, 36864},     {3, 1, 105, 0x77B7, 36864},     {3, 1, 107, 0x77B7, 36864},
      {3, 1, 108, 0x77F7, 36864},     {3, 1, 110, 0x77F7, 36864},     {3, 1, 111, 0x77F7, 36864},
      {3, 1, 112, 0xFFF7, 36864},     {3, 1, 113, 0xFFF7, 36864},     {3, 1, 114, 0x7FFF7, 36864},
      {3, 1, 117, 0x7FFF7, 36864},    {3, 1, 118, 0xC7FFF7, 36864},   {3, 1, 119, 0xE7FFF7, 36864},
      {3, 1, 199, 0xE7FFF7, 36864},   {3, 1, 200, 0x1E7FFF7, 36864},  {3, 1, 201, 0x1E7FFF7, 36864},
      {3, 1, 202, 0x5E7FFF7, 36864},  {3, 1, -1, 0x7737, 36864},      {4, 1, 104, 0x4503, 28672},
      {4, 1, 105, 0x4583, 28672},     {4, 1, 109, 0x24583, 28672},    {6, 1, 203, 0x74BE, 3348},
      {6, 1, 204, 0x474BE, 3348},     {8, 1, 100, 0x3007, 0},         {9, 1, 100, 0x10026, 0},
      {10, 1, 100, 0x1D3083, 5000},   {11, 1, 100, 0x5E3FFF7, 36864}, {12, 1, 100, 0x7C3F6F7, 36864},
      {0, 1, 126, 0x1005, 0},         {1, 1, 100, 0x1005, 0},         {5, 1, 100, 0x1005, 0},
      {7, 1, 100, 0x1005, 0},         {13, 1, 100, 0x1005, 0},
  };
  // One connection serves every row, and each row rewrites the fields SetCapabilities reads.
  TAV3N_Protocol conn(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "class " << int(c.classCode) << " F " << c.firmware);
    // Starting from all ones shows that SetCapabilities replaces the whole mask rather than only
    // adding bits.
    conn.deviceInfo.capabilities = 0xFFFFFFFF;
    conn.deviceInfo.classCode = c.classCode;
    conn.deviceInfo.newFirmware = c.newFirmware;
    conn.deviceInfo.firmwareNumber = c.firmware;
    SetCapabilities(&conn);
    EXPECT_EQ(conn.deviceInfo.capabilities, c.mask);
    EXPECT_EQ(conn.deviceInfo.classConstant, c.constant);
  }
}

// Both queries give -1 unless the trait has bit 0x4000. With that bit set, bit 0x1 answers the
// radio and bit 0x8 the cellular modem, and class 2 reports no modem even with bit 0x8 set.
TEST(Capabilities, TraitTests) {
  TAV3N_Protocol conn(nullptr);
  const struct {
    uint8_t classCode;
    uint32_t trait;
    int radio, cell;
  } cases[] = {{3, 0, -1, -1},     {3, 0x1, -1, -1},   {3, 0x4000, 0, 0}, {3, 0x4001, 1, 0},
               {3, 0x4008, 0, 1},  {2, 0x4009, 1, 0}, {3, 0x4009, 1, 1}};
  for (const auto& c : cases) {
    conn.deviceInfo.classCode = c.classCode;
    conn.deviceInfo.trait = c.trait;
    EXPECT_EQ(HasRadio(&conn), c.radio) << c.trait;
    EXPECT_EQ(HasCellModem(&conn), c.cell) << c.trait;
  }
}

// ---- "get -ver" ----

using DeviceMaker = std::function<std::unique_ptr<SimCommandLine>()>;

// Each maker captures its text by value and builds a fresh simulator only when called, so every
// parameterised run gets its own device.
DeviceMaker Instrument(const std::string& line) {
  return [line] { return std::make_unique<halvsim::InstrumentSim>(line); };
}
// A logger simulator whose version line is the given text.
DeviceMaker Logger(const std::string& line) {
  return [line] {
    LoggerProfile p;
    p.versionLine = line;
    return std::make_unique<halvsim::LoggerSim>(p);
  };
}
// A logger simulator with new firmware switched off.
DeviceMaker OldLogger() {
  return [] {
    LoggerProfile p;
    p.newFirmware = false;
    return std::make_unique<halvsim::LoggerSim>(p);
  };
}
// The instrument answering every "get -ver" with text, as it is.
DeviceMaker Answering(const std::string& text) {
  return [text] {
    auto s = std::make_unique<halvsim::InstrumentSim>();
    LineFault f;
    f.kind = LineFault::kReply;
    f.text = text;
    s->AddFault(f);
    return s;
  };
}
// An instrument simulator put into the given loader mode.
DeviceMaker Loader(halvsim::LoaderMode mode) {
  return [mode] {
    auto s = std::make_unique<halvsim::InstrumentSim>();
    s->SetLoader(mode);
    return s;
  };
}
// An empty reply, which the table expects to give -21, the same result as no answer at all.
DeviceMaker Silent() { return Answering(""); }

// One table row: the device to build, the arguments for the open and for VerCommand, then the
// expected result, block fields and counts of "get -ver" and "show" lines received.
struct VerCase {
  const char* name;
  DeviceMaker device;
  uint32_t tries;
  // Passed to VerCommand. With 0, an old-firmware logger is also sent "show", which is where its
  // firmware number 165 and version line "1.65" come from.
  int skipShow;
  int result;
  uint8_t classCode;
  const char* className;  // null: not checked
  int32_t firmware;
  uint8_t newFirmware;
  uint32_t capabilities;  // 0: not checked
  const char* versionLine;
  size_t verLines;
  size_t showLines;
};

class Ver : public DeviceFixture, public ::testing::WithParamInterface<VerCase> {};

TEST_P(Ver, Identification) {
  const VerCase& c = GetParam();
  Start(c.device());
  OpenCable(c.tries);
  int r = VerCommand(conn.get(), c.skipShow);
  const DeviceInfo& d = conn->deviceInfo;
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(d.classCode, c.classCode);
  if (c.className) {
    EXPECT_STREQ(d.className, c.className);
  }
  EXPECT_EQ(d.firmwareNumber, c.firmware);
  EXPECT_EQ(d.newFirmware, c.newFirmware);
  if (c.capabilities) {
    EXPECT_EQ(d.capabilities, c.capabilities);
  }
  EXPECT_STREQ(d.versionLine, c.versionLine);
  EXPECT_EQ(sim->CountLines("get -ver"), c.verLines);
  EXPECT_EQ(sim->CountLines("show"), c.showLines);
  // Any negative result must also appear in the log with its code.
  if (r < 0) {
    EXPECT_NE(LogText().find("VerCommand failed with error " + std::to_string(r)), std::string::npos);
  }
}

// Version text becomes a firmware number as major times 100 plus the minor digits read as
// hundredths: "2.05" gives 205, and "1.1" and "1.10" both give 110. The stored version line holds
// at most 20 characters, so "ABCDEFGHIJKLMNOP 1.23" is cut to "ABCDEFGHIJKLMNOP 1.2" and the
// number becomes 120. Unknown keywords leave class 0 with the 0x1005 mask.
INSTANTIATE_TEST_SUITE_P(
    Table, Ver,
    ::testing::Values(
        VerCase{"Rk70_205", Logger("RK70 2.05"), 3, 1, 1, 3, "Rk70", 205, 1, 0x5E7FFF7, "RK70 2.05", 1, 0},
        VerCase{"Rk70_11", Logger("rk70 1.1"), 3, 1, 1, 3, "Rk70", 110, 1, 0x77F7, "rk70 1.1", 1, 0},
        VerCase{"Mv6", Logger("MV6 1.10"), 3, 1, 1, 11, "mV6", 110, 1, 0x5E3FFF7, "MV6 1.10", 1, 0},
        VerCase{"KeywordIsExact", Logger("RK7X 1.10"), 3, 1, 1, 0, "Unknown", 110, 1, 0x1005, "RK7X 1.10", 1, 0},
        VerCase{"Instrument", Instrument("QP 1.26"), 3, 1, 1, 0, "Unknown", 126, 1, 0x1005, "QP 1.26", 1, 0},
        VerCase{"LongLineCutTo20", Answering("\rABCDEFGHIJKLMNOP 1.23\r>"), 3, 1, 1, 0, "Unknown", 120, 1, 0x1005,
                "ABCDEFGHIJKLMNOP 1.2", 1, 0},
        VerCase{"OldFirmware", OldLogger(), 3, 1, 1, 2, "Rk7", 0, 0, 0x331C, "", 6, 0},
        VerCase{"OldFirmwareWithShow", OldLogger(), 3, 0, 1, 2, "Rk7", 165, 0, 0x331C, "1.65", 6, 1},
        VerCase{"LoaderActive", Loader(halvsim::LoaderMode::kActive), 3, 1, -80, 0, nullptr, 0, 0, 0, "", 1, 0},
        VerCase{"LoaderBannerAfterCr", Answering("\r+ABC>"), 3, 1, -80, 0, nullptr, 0, 0, 0, "", 1, 0},
        VerCase{"ShortPlusIdentifiesNothing", Answering("+A>"), 1, 1, -30, 0, nullptr, 0, 0, 0, "", 4, 0},
        VerCase{"PromptAfterOneCharacter", Answering("\r>"), 3, 1, -32, 0, nullptr, 0, 0, 0, "", 6, 0},
        VerCase{"BarePrompt", Answering(">"), 3, 1, -30, 0, nullptr, 0, 0, 0, "", 3, 0},
        VerCase{"EmptyAnswer", Answering("\r\r>"), 3, 1, -31, 0, nullptr, 0, 0, 0, "", 6, 0},
        VerCase{"NoCrAfterVersion", Answering("QP 1.26>"), 1, 1, -30, 0, nullptr, 0, 0, 0, "", 4, 0},
        VerCase{"VersionDoesNotScan", Answering("\rQP 1.\r>"), 1, 1, -30, 0, nullptr, 0, 0, 0, "", 4, 0},
        VerCase{"Undecipherable", Answering("\rhello\r>"), 1, 1, -30, 0, nullptr, 0, 0, 0, "", 4, 0},
        VerCase{"SilentThreeTries", Silent(), 3, 1, -21, 0, nullptr, 0, 0, 0, "", 3, 0},
        VerCase{"SilentOneTry", Silent(), 1, 1, -21, 0, nullptr, 0, 0, 0, "", 4, 0}),
    [](const ::testing::TestParamInfo<VerCase>& info) { return std::string(info.param.name); });

// Keywords match as whole words, ignoring case: "mv6" and "Gvl" are known, while "GVL2" and "R"
// are not. Each row adds a one-time reply, so only the next "get -ver" gets it, and the same
// logger and connection serve every row.
TEST_F(DeviceFixture, EveryClassKeyword) {
  const struct {
    const char* word;
    uint8_t classCode;
    const char* className;
  } cases[] = {{"RK7", 2, "Rk7"},         {"RK7B", 6, "Rk7b"},
               {"RK70", 3, "Rk70"},       {"HS", 4, "Gatherpoint"},
               {"LH", 5, "Linkharbor"},   {"TCD", 8, "TAV3N Comm Dev"},
               {"TAV3N_CAL", 9, "TAV3N Calibrator"}, {"ZR", 10, "Readwick"},
               {"mv6", 11, "mV6"},        {"Gvl", 12, "GVL2"},
               {"GVL2", 0, "Unknown"},    {"R", 0, "Unknown"}};
  auto& logger = StartLogger();
  OpenCable(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    LineFault f;
    f.kind = LineFault::kReply;
    f.command = "get -ver";
    f.times = 1;
    f.text = std::string("\r") + c.word + " 1.10\r>";
    logger.AddFault(f);
    ASSERT_EQ(VerCommand(conn.get(), kSkipShow), 1);
    EXPECT_EQ(conn->deviceInfo.classCode, c.classCode);
    EXPECT_STREQ(conn->deviceInfo.className, c.className);
    EXPECT_EQ(conn->deviceInfo.firmwareNumber, 110);
  }
}

// A waiting loader gives -81 and leaves the firmware number and version line empty. Only two lines
// arrive, the second at least 3000 ms after the first.
TEST_F(DeviceFixture, LoaderWaitingPausesOnceBeforeItsVerdict) {
  auto s = std::make_unique<halvsim::InstrumentSim>();
  s->SetLoader(halvsim::LoaderMode::kWaiting);
  Start(std::move(s));
  OpenCable(3);
  EXPECT_EQ(VerCommand(conn.get(), kSkipShow), -81);
  EXPECT_EQ(conn->deviceInfo.firmwareNumber, 0);
  EXPECT_STREQ(conn->deviceInfo.versionLine, "");
  auto lines = sim->Received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GE(lines[1].ms - lines[0].ms, 3000u);
}

TEST_F(DeviceFixture, UndecipherableAnswerIsLogged) {
  Start(Answering("\rhello\r>")());
  OpenCable(1);
  EXPECT_EQ(VerCommand(conn.get(), kSkipShow), -30);
  // The log quotes the raw answer, carriage returns and prompt included.
  EXPECT_NE(LogText().find("VerCommand couldn't decipher \"\rhello\r>\""), std::string::npos);
}

// A default logger first identifies as Rk70 with mask 0x5E7FFF7. The failed second attempt then
// clears the class code, new-firmware flag, firmware number and version line, but keeps the class
// name and capabilities.
TEST_F(DeviceFixture, FailedIdentificationKeepsClassNameAndCapabilities) {
  auto& s = StartLogger();
  OpenCable(3);
  ASSERT_EQ(VerCommand(conn.get(), kSkipShow), 1);
  LineFault broken;
  broken.kind = LineFault::kReply;
  broken.text = "\r>";
  s.AddFault(broken);
  EXPECT_EQ(VerCommand(conn.get(), kSkipShow), -32);
  const DeviceInfo& d = conn->deviceInfo;
  EXPECT_STREQ(d.className, "Rk70");
  EXPECT_EQ(d.capabilities, 0x5E7FFF7u);
  EXPECT_EQ(d.classCode, 0);
  EXPECT_EQ(d.newFirmware, 0);
  EXPECT_EQ(d.firmwareNumber, 0);
  EXPECT_STREQ(d.versionLine, "");
}

// With the block already marked as class 2 old firmware, VerCommand sends no "get -ver" and
// exactly one "show", even under kSkipShow, and takes 165 from the report.
TEST_F(DeviceFixture, KnownOldLoggerGoesStraightToShow) {
  LoggerProfile p;
  p.newFirmware = false;
  StartLogger(p);
  OpenCable(3);
  conn->deviceInfo.classCode = 2;
  conn->deviceInfo.newFirmware = 0;
  EXPECT_EQ(VerCommand(conn.get(), kSkipShow), 1);
  EXPECT_EQ(sim->CountLines("get -ver"), 0u);
  EXPECT_EQ(sim->CountLines("show"), 1u);
  EXPECT_EQ(conn->deviceInfo.firmwareNumber, 165);
}

// ---- The old firmware's "show" report ----

struct ShowCase {
  const char* name;
  const char* show;     // null: the logger's own report
  bool idMode;
  int result;
  const char* id;       // idMode: what the caller's buffer holds
  const char* deviceName;
  const char* versionLine;
  int32_t firmware;
  uint32_t rmode;
  int32_t wake;
  int32_t resets;
  const char* sn;
};

class Show : public DeviceFixture, public ::testing::WithParamInterface<ShowCase> {};

// The preset name, serial number, radio mode, wake and reset count make visible which fields each
// report overwrites, clears or leaves alone.
TEST_P(Show, Report) {
  const ShowCase& c = GetParam();
  LoggerProfile p;
  p.newFirmware = false;
  if (c.show) p.showText = c.show;
  StartLogger(p);
  OpenCable(3);
  DeviceInfo& d = conn->deviceInfo;
  d.classCode = 2;
  d.newFirmware = 0;
  SetDeviceText(d.name, "KEEP");
  SetDeviceText(d.sn, "SN1");
  d.rmode = 9;
  d.wake = 99;
  conn->resetCount = 77;
  // Filled with 'z' so that id mode shows it writes the caller's buffer, terminator included.
  char id[9] = "zzzzzzzz";
  EXPECT_EQ(ParseShowCommand(conn.get(), c.idMode ? id : nullptr), c.result);
  if (c.idMode) {
    EXPECT_STREQ(id, c.id);
  }
  EXPECT_STREQ(d.name, c.deviceName);
  EXPECT_STREQ(d.versionLine, c.versionLine);
  EXPECT_EQ(d.firmwareNumber, c.firmware);
  EXPECT_EQ(d.rmode, c.rmode);
  EXPECT_EQ(d.wake, c.wake);
  EXPECT_EQ(conn->resetCount, c.resets);
  EXPECT_STREQ(d.sn, c.sn);
}

// Full overwrites every field and clears the serial number. TooOld stores the name, version line
// and 105 before failing with -13, leaving the rest. A missing Resets line keeps the old count. An
// unreadable wake gives -30, empties the name and version line, sets firmware and wake to -1 and
// radio mode to 0, yet still stores the reset count. Id mode fills only the caller's buffer,
// reading from one character past the colon, so "ID:ABC" gives "BC".
INSTANTIATE_TEST_SUITE_P(
    Table, Show,
    ::testing::Values(
        ShowCase{"Full", nullptr, false, 1, "", "LOGGER1", "1.65", 165, 1, 60, 3, ""},
        ShowCase{"TooOld", "\rID: L2\rVersion: 1.05\rRadio: 2\rWake: 5\rResets: 4\r>", false, -13, "", "L2", "1.05",
                 105, 9, 99, 77, "SN1"},
        ShowCase{"NoResets", "\rID: L3\rVersion: 1.65\rRadio: 2\rWake: 30\r>", false, 1, "", "L3", "1.65", 165, 2, 30,
                 77, ""},
        ShowCase{"UnreadableWake", "\rID: L4\rVersion: 1.65\rRadio: 2\rWake: x\rResets: 4\r>", false, -30, "", "", "",
                 -1, 0, -1, 4, ""},
        ShowCase{"IdMode", nullptr, true, 1, "LOGGER1", "KEEP", "", 0, 9, 99, 77, "SN1"},
        ShowCase{"IdModeValueStartsOneAfterTheLabel", "\rID:ABC\rVersion: 1.65\r>", true, 1, "BC", "KEEP", "", 0, 9,
                 99, 77, "SN1"},
        ShowCase{"IdModeWithoutId", "\rVersion: 1.65\rRadio: 2\r>", true, -30, "", "KEEP", "", 0, 9, 99, 77, "SN1"},
        ShowCase{"IdModeEmptyId", "\rID: \rVersion: 1.65\r>", true, -30, "", "KEEP", "", 0, 9, 99, 77, "SN1"},
        // A label at the end of its line has no value: the next line's label is not the name.
        ShowCase{"IdModeLabelAtLineEnd", "\rID:\rVersion: 1.65\r>", true, -30, "", "KEEP", "", 0, 9, 99, 77, "SN1"},
        ShowCase{"LabelAtLineEnd", "\rID:\rVersion: 1.65\rRadio: 2\rWake: 30\rResets: 4\r>", false, -30, "", "", "",
                 -1, 0, -1, 4, ""}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

// The report's name and version are device text: quoted as such, a credential among them masked.
TEST_F(DeviceFixture, ShowReportQuotedAsDeviceText) {
  LoggerProfile p;
  p.newFirmware = false;
  p.showText = "\rID: " HALVBSL_ACCESS_CODE "\x01\rVersion: 1.65\x7f\rRadio: 2\rWake: 30\rResets: 4\r>";
  StartLogger(p);
  OpenCable(3);
  conn->deviceInfo.classCode = 2;
  conn->deviceInfo.newFirmware = 0;
  EXPECT_EQ(ParseShowCommand(conn.get(), nullptr), 1);
  const std::string log = LogText();
  // The summary joins name, version, radio, wake and resets with colons. The credential in the
  // name shows as eight asterisks, while its trailing control byte and the version's 0x7f byte
  // stay as they are.
  EXPECT_NE(log.find("ParseShowCommand found ********\x01:1.65\x7f:2:30:4"), std::string::npos) << log;
  EXPECT_EQ(log.find(HALVBSL_ACCESS_CODE), std::string::npos) << log;
  // Every line feed in the log belongs to a CR LF pair, so no quoted byte started a new log line.
  EXPECT_EQ(Count(log, "\n"), Count(log, "\r\n")) << log;
}

// On a class 3 new-firmware block, ParseShowCommand refuses with -11 before sending anything.
TEST_F(DeviceFixture, ShowIsOnlyForOldFirmware) {
  StartLogger();
  OpenCable(3);
  conn->deviceInfo.classCode = 3;
  conn->deviceInfo.newFirmware = 1;
  EXPECT_EQ(ParseShowCommand(conn.get(), nullptr), -11);
  EXPECT_EQ(sim->CountLines("show"), 0u);
}

}  // namespace
