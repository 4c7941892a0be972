// The instrument type catalogue: identification lines, the support rules and the layouts the
// loader works from.
#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "instrument/catalogue.h"

namespace {

// One row of the identification table: the line, the expected return, the type, the version and
// the support flag.
struct IdentityCase {
  const char* line;
  int result;
  int type;          // -1: the record must be left untouched
  // The major number times 100 plus the first two fraction digits, with a single digit counting as
  // tens and later digits ignored; for example, 12.345 gives 1200 + 34 = 1234.
  uint32_t version;
  int supported;
};

class ParseIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ParseIdentityTest, ReadsLineAsTheScanFormatDoes) {
  const IdentityCase& c = GetParam();
  InstrumentInfo info;
  memset(&info, 0x5A, sizeof info);  // a record the call must either fill or leave alone
  // The copy lets the rows that are refused prove with memcmp that not one byte changed.
  InstrumentInfo before = info;
  EXPECT_EQ(ParseIdentity(c.line, &info), c.result);
  if (c.type < 0) {
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0) << "record touched";
    return;
  }
  EXPECT_EQ(info.type, c.type);
  EXPECT_EQ(info.firmwareVersion, c.version);
  EXPECT_EQ(info.supported, c.supported);
  // identification keeps at most kIdentificationSize - 1 characters of the line, so the expected
  // text is the line cut at that length.
  std::string expected(c.line, strnlen(c.line, kIdentificationSize - 1));
  EXPECT_STREQ(info.identification, expected.c_str());
}

// A row with -30 and type -1 failed the word-and-version format and must write nothing. A row with
// -30 and type 0 had a readable format but an unknown word, so the record is still filled as type
// 0. In the same way, 42949672.95 gives 4294967200 + 95 = 4294967295, which fits in 32 bits, while
// 42949673.00 would pass it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseIdentityTest,
    ::testing::Values(IdentityCase{"QP 1.26", 1, 7, 126, 1}, IdentityCase{"qp 1.26", 1, 7, 126, 1},
                      IdentityCase{"QP 1.2", 1, 7, 120, 1},
                      // "%1d" skips white space before each digit.
                      IdentityCase{"QP 1. 2 6", 1, 7, 126, 1}, IdentityCase{"QP 12.345", 1, 7, 1234, 1},
                      IdentityCase{"  QP\t1.26 SN 4711", 1, 7, 126, 1},
                      IdentityCase{"QP 1.", -30, -1, 0, 0}, IdentityCase{"QP x.26", -30, -1, 0, 0},
                      IdentityCase{"QP126", -30, -1, 0, 0}, IdentityCase{"QP", -30, -1, 0, 0},
                      IdentityCase{"   ", -30, -1, 0, 0},
                      // A negative major would pass for a very new firmware.
                      IdentityCase{"QP -1.26", -30, -1, 0, 0}, IdentityCase{"QP 99999999999.26", -30, -1, 0, 0},
                      // The version must fit its 32 bits, not wrap to a small one.
                      IdentityCase{"QP 42949672.95", 1, 7, 4294967295u, 1}, IdentityCase{"QP 42949673.00", -30, -1, 0, 0},
                      IdentityCase{"UNKNOWN 1.00", -30, 0, 100, 0}, IdentityCase{"FOO 1.00", -30, 0, 100, 0},
                      IdentityCase{"VS4QLS 2.05", 1, 22, 205, 1}, IdentityCase{"VS4 2.05", 1, 15, 205, 1},
                      IdentityCase{"LM60 1.49", 1, 8, 149, 0}, IdentityCase{"LM60 1.50", 1, 8, 150, 1},
                      IdentityCase{"LM 1.00", 1, 9, 100, 1}, IdentityCase{"RK70 1.02", 1, 3, 102, 0},
                      IdentityCase{"RK70 1.03", 1, 3, 103, 1}, IdentityCase{"TAV3N-KR 3.56", 1, 10, 356, 1},
                      IdentityCase{"RK7 2.00", 1, 1, 200, 0},
                      // Longer than the identification field: cut, never overrun.
                      IdentityCase{"QP 1.26 with a long tail of text", 1, 7, 126, 1},
                      IdentityCase{"QPQPQPQPQPQPQPQPQPQPQPQPQPQPQPQPQPQPQPQP 1.26", -30, 0, 126, 0}),
    // Named by row and line, so a failing row says which line it read.
    [](const ::testing::TestParamInfo<IdentityCase>& info) {
      // A test name may hold only letters, digits and underscores, so every other character
      // becomes an underscore. The name stops growing at 40 characters, and the row index keeps
      // the names unique.
      std::string name = "row" + std::to_string(info.index) + "_";
      for (const char* p = info.param.line; *p && name.size() < 40; ++p)
        name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A null line, an empty line and a null record each give -10.
TEST(ParseIdentity, RefusesMissingArgumentsAndEmptyText) {
  InstrumentInfo info{};
  EXPECT_EQ(ParseIdentity(nullptr, &info), -10);
  EXPECT_EQ(ParseIdentity("", &info), -10);
  EXPECT_EQ(ParseIdentity("QP 1.26", nullptr), -10);
}

// A known line fills the record from type 7's table row: display name, restart wait, step flags,
// memory layout, loader baud and version window.
TEST(ParseIdentity, FillsBuildTypeRecord) {
  InstrumentInfo info{};
  ASSERT_EQ(ParseIdentity("QP 1.26", &info), 1);
  EXPECT_STREQ(info.displayName, "QT7 Pro");
  EXPECT_EQ(info.restartWaitMs, 7000u);
  EXPECT_EQ(info.saveSettings, 1);
  EXPECT_EQ(info.eraseData, 1);
  EXPECT_EQ(info.checkBattery, 1);
  EXPECT_EQ(info.needsLogin, 0);
  EXPECT_EQ(info.setClock, 1);
  EXPECT_EQ(info.postInit, 0);
  EXPECT_EQ(info.address20, 0);
  EXPECT_EQ(info.flashStart, 0x1100u);
  EXPECT_EQ(info.flashEnd, 0xF9FFu);
  EXPECT_EQ(info.infoStart, 0x1000u);
  EXPECT_EQ(info.infoCount, 2u);
  EXPECT_EQ(info.infoSegmentSize, 128u);
  EXPECT_EQ(info.loaderBaud, 9600u);
  EXPECT_EQ(info.versionWindow, 0);
}

// Even with -30, the unknown word leaves a type 0 record that keeps the whole line as its
// identification.
TEST(ParseIdentity, UnknownWordFillsTypeZero) {
  InstrumentInfo info{};
  EXPECT_EQ(ParseIdentity("UNKNOWN 1.00", &info), -30);
  EXPECT_STREQ(info.displayName, "UNKNOWN");
  EXPECT_STREQ(info.identification, "UNKNOWN 1.00");
}

struct SupportCase {
  int type;
  uint32_t version;
  int supported;
};

// Each case is a type, a version and the expected support flag. The 0x33 fill shows that every
// checked field is written, legacyType is set only for type 1, and types below 0 or above 24 take
// type 0's name and restart wait.
TEST(FillInstrumentInfo, SupportRules) {
  const SupportCase cases[] = {
      {0, 100, 0},   {1, 999, 0},   {2, 0, 1},     {3, 102, 0},   {3, 103, 1},  {4, 104, 0},  {4, 105, 1},
      {5, 999, 0},   {6, 117, 0},   {6, 118, 1},   {7, 0, 1},     {7, 999, 1},  {8, 149, 0},  {8, 150, 1},
      {9, 1, 1},     {10, 0, 1},    {11, 1, 1},    {12, 350, 0},  {12, 351, 1}, {13, 1, 1},   {14, 1, 1},
      {15, 201, 1},  {16, 1, 1},    {17, 1, 1},    {18, 1, 1},    {19, 1, 1},   {20, 1, 1},   {21, 1, 1},
      {22, 1, 1},    {23, 1, 1},    {24, 1, 1},    {25, 126, 0},  {-1, 126, 0}, {127, 126, 0}};
  for (const auto& c : cases) {
    InstrumentInfo info;
    memset(&info, 0x33, sizeof info);
    FillInstrumentInfo(static_cast<int8_t>(c.type), c.version, &info);
    EXPECT_EQ(info.supported, c.supported) << "type " << c.type << " version " << c.version;
    EXPECT_EQ(info.legacyType, c.type == 1 ? 1 : 0) << "type " << c.type;
    EXPECT_EQ(info.firmwareVersion, c.version);
    if (c.type < 0 || c.type > 24) {
      EXPECT_EQ(info.type, 0);
      EXPECT_STREQ(info.displayName, "UNKNOWN");
      EXPECT_EQ(info.restartWaitMs, 7000u);
    }
    EXPECT_EQ(info.identification[0], '\0') << "cleared first";
  }
  FillInstrumentInfo(7, 126, nullptr);  // ignored
}

TEST(FillInstrumentInfo, LayoutOverridesAndWindows) {
  InstrumentInfo info{};
  // Type 14's row holds row 0's layout; the record gets its own.
  FillInstrumentInfo(14, 200, &info);
  EXPECT_EQ(InstrumentTypeTable[14].address20Flag, 0);
  EXPECT_EQ(info.address20, 1);
  EXPECT_EQ(info.flashStart, 0x2100u);
  EXPECT_EQ(info.flashEnd, 0x1FF00u);
  EXPECT_EQ(info.infoCount, 3u);
  EXPECT_EQ(info.infoSegmentSize, 64u);
  EXPECT_EQ(info.loaderBaud, 57600u);

  // Type 15's record carries a version window from 202 to 999 and needs a login.
  FillInstrumentInfo(15, 201, &info);
  EXPECT_EQ(info.versionWindow, 1);
  EXPECT_EQ(info.minVersion, 202u);
  EXPECT_EQ(info.maxVersion, 999u);
  EXPECT_EQ(info.needsLogin, 1);

  // Type 10's record carries sensor code 262, which SensorTypeName below names HLX Family.
  FillInstrumentInfo(10, 356, &info);
  EXPECT_EQ(info.sensorCode, 262u);
  EXPECT_EQ(info.flashStart, 0x8000u);
  EXPECT_EQ(info.flashEnd, 0xF9FFu);
  EXPECT_EQ(info.infoCount, 3u);
  EXPECT_EQ(info.infoSegmentSize, 64u);
  EXPECT_STREQ(info.displayName, "Digital Sensor");

  // The same record is passed again each time, so each check also shows that the call overwrites
  // what the previous type left behind.
  FillInstrumentInfo(16, 1, &info);
  EXPECT_EQ(info.flashStart, 0x5C00u);
  EXPECT_EQ(info.flashEnd, 0x3BFFFu);
  EXPECT_EQ(info.infoStart, 0x1800u);
  FillInstrumentInfo(22, 1, &info);
  EXPECT_EQ(info.vectorAddress, 0xFFCAu);
  EXPECT_EQ(info.loaderBaud, 57600u);
  FillInstrumentInfo(24, 1, &info);
  EXPECT_EQ(info.flashStart, 0x8000u);
  EXPECT_EQ(info.loaderBaud, 9600u);
}

// LookupShortName is case-sensitive and gives 0 for a word it does not know. The loop checks that
// every short name from type 1 up maps back to its own index, so no two rows share one.
TEST(InstrumentTypeTable, BuildTypeColumnsAndShortNames) {
  EXPECT_STREQ(InstrumentTypeTable[7].shortName, "QP");
  EXPECT_EQ(InstrumentTypeTable[7].storesDataFlag, 1);
  EXPECT_STREQ(InstrumentTypeTable[7].versionFinderPath, "/versionfinder/qt7pro-firmware.html");
  // Exact matches only: no short name is taken for a prefix of another.
  EXPECT_EQ(LookupShortName("VS4"), 15);
  EXPECT_EQ(LookupShortName("VS4QLS"), 22);
  EXPECT_EQ(LookupShortName("RK7"), 1);
  EXPECT_EQ(LookupShortName("RK7B"), 2);
  EXPECT_EQ(LookupShortName("RK70"), 3);
  EXPECT_EQ(LookupShortName("UNKNOWN"), 0);
  EXPECT_EQ(LookupShortName("qp"), 0);
  for (int t = 1; t < kInstrumentTypeCount; ++t) EXPECT_EQ(LookupShortName(InstrumentTypeTable[t].shortName), t);
}

// Printable characters and numbers above 255 are both codes; |, ~ and 127 share one name. An
// unknown code puts its number into the text, cut so that the text and its terminator fit
// kSensorNameSize.
TEST(SensorTypeName, NamesAndUnknownCodes) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {{'^', "ZUB-4 Rain Gauge"}, {'_', "WN-3 Anemometer"}, {'t', "HLX Sensor"}, {'|', "TAV3N-KR Sensor"},
               {'~', "TAV3N-KR Sensor"},  {127, "TAV3N-KR Sensor"},   {'}', "RL-KV Sensor"}, {260, "QLM Family"},
               {261, "TWX-2 or TWX-6"},    {262, "HLX Family"},        {'{', "Unknown Sensor (type 123)"},
               {0, "Unknown Sensor (type 0)"},
               // Cut to the 32-character buffer.
               {4000000000u, "Unknown Sensor (type 4000000000"}};
  for (const auto& c : cases) {
    char buffer[kSensorNameSize + 8];
    // The # fill shows any write at or past kSensorNameSize.
    memset(buffer, '#', sizeof buffer);
    SensorTypeName(c.code, buffer);
    EXPECT_STREQ(buffer, c.name) << c.code;
    EXPECT_EQ(buffer[kSensorNameSize], '#') << "wrote past the buffer";
  }
}

}  // namespace
