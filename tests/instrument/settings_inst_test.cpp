// The instrument and digital-sensor variants of the settings file through the protocol object:
// exact bytes, round trips of every type's saved settings, and damaged files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codes.h"
#include "comm/halv_sdi12.h"
#include "comm/halvlog.h"
#include "instrument/halv_protocol.h"
#include "instrument/instrument_settings.h"
#include "instrument/record_set.h"
#include "instrument/save_restore.h"
#include "instrument/settings_file.h"
#include "tests/support/test_files.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

using namespace instset;

const std::string kHead = "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

class SettingsInst : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.Dir();
    path_ = folder_.Path("QT7 Pro.settings.txt");
  }
  // A protocol object as after HPConnect identified type, with a sensor object of its own.
  std::unique_ptr<Halv_protocol> Proto(int8_t type) {
    auto p = std::make_unique<Halv_protocol>(nullptr);
    p->connectedType = type;
    if (!p->sdi12) {
      sensors_.push_back(std::make_unique<HalvSDI12>(nullptr, p->connection));
      p->sdi12 = sensors_.back().get();
    }
    return p;
  }
  void Release(Halv_protocol* p) {
    for (auto& own : sensors_)
      if (p->sdi12 == own.get()) p->sdi12 = nullptr;
  }
  testsupport::TempFolder folder_{"halv_inst_"};
  std::string dir_, path_;
  std::vector<std::unique_ptr<HalvSDI12>> sensors_;
};

template <size_t N>
void Put(char (&field)[N], const char* text) {
  memset(field, 0, N);
  strncpy(field, text, N - 1);
}

void Fill(RecordSet* set, int n, char seed) {
  ASSERT_EQ(AllocateRecords(set, n), 1);
  for (int i = 0; i < n; ++i) {
    // Full length: every one of the 100 characters must come back.
    for (uint32_t k = 0; k < kRecordValueMax; ++k)
      set->entries[i].value[k] = static_cast<char>(k == 0 ? seed + i % 20 : "a?> =\xE9~"[k % 7]);
    set->entries[i].value[kRecordValueMax] = '\0';
  }
  set->count = n;
}

TEST_F(SettingsInst, Type7ExactBytes) {
  auto p = Proto(7);
  InstrumentSettings& s = p->instSettings;
  Put(s.sn, "QP-01234");
  s.contr = 12;
  s.units = 1;
  Put(s.adc, "51.23");
  Put(s.sample, "10 60 1");
  s.settingMask = InstrumentSaveMask(7, 126, 126);
  s.lang = 3;  // not read: no line
  s.tau = 9;
  ASSERT_EQ(WriteInfoFile(p.get(), path_.c_str()), 1);
  EXPECT_EQ(ReadFile(path_), kHead +
                              "type=\"QP\"\r\n"
                              "name=\"\"\r\n"
                              "sn=\"QP-01234\"\r\n"
                              "HalvBuild=\"\"\r\n"
                              "contr=\"12\"\r\n"
                              "config=\"\"\r\n"
                              "fvals=\"\"\r\n"
                              "uvals=\"\"\r\n"
                              "units=\"1\"\r\n"
                              "adc=\"51.23\"\r\n"
                              "adccal=\"\"\r\n"
                              "calprefs=\"\"\r\n"
                              "ZRUnits=\"\"\r\n"
                              "sample=\"10 60 1\"\r\n"
                              "usage=\"\"\r\n"
                              "adc15=\"\"\r\n"
                              "adc30=\"\"\r\n"
                              "location=\"\"\r\n"
                              "chai=\"\"\r\n"
                              "extCal=\"\"\r\n"
                              "tadj=\"\"\r\n"
                              "hadj=\"\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = Proto(7);
  ASSERT_EQ(ReadInfoFile(back.get(), path_.c_str()), 1);
  EXPECT_EQ(back->instSettings.settingMask, 0x4u | 0x100192u);
  EXPECT_EQ(back->instSettings.settingsType, 7);
  EXPECT_EQ(back->instSettings.lang, 0);
  EXPECT_STREQ(back->instSettings.adc, "51.23");
  Release(p.get());
  Release(back.get());
}

// Type 14 writes its calibration entries up to the first empty one; the records follow as held;
// type 11's own settings have lines of their own, written only when read.
TEST_F(SettingsInst, ConditionalLinesExactBytes) {
  auto p = Proto(14);
  InstrumentSettings& s = p->instSettings;
  Put(s.name, "ZR1");
  Put(s.cal[0], "1.0 2.0");
  Put(s.cal[1], "x");
  Put(s.cal[3], "after a gap");
  s.settingMask = kName | kCal;
  ASSERT_EQ(AllocateRecords(&p->userRecords, 2), 1);
  Put(p->userRecords.entries[0].value, "dXNlcg==");
  p->userRecords.count = 2;  // the second is empty: the lines end there
  ASSERT_EQ(AllocateRecords(&p->eqnRecords, 1), 1);
  Put(p->eqnRecords.entries[0].value, "T_1 x>5");
  p->eqnRecords.count = 1;
  ASSERT_EQ(WriteInfoFile(p.get(), path_.c_str()), 1);
  const std::string text = ReadFile(path_);
  EXPECT_NE(text.find("hadj=\"\"\r\ncal00=\"1.0 2.0\"\r\ncal01=\"x\"\r\nuser00=\"dXNlcg==\"\r\n"
                      "eqn00=\"T_1 x>5\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("cal03"), std::string::npos);
  EXPECT_EQ(text.find("user01"), std::string::npos);
  EXPECT_EQ(text.find("wtoffset"), std::string::npos);

  auto dv = Proto(11);
  Put(dv->instSettings.wtoffset, "1.5");
  Put(dv->instSettings.sys, "A B");
  dv->instSettings.settingMask = kWtoffset | kSys;
  ASSERT_EQ(WriteInfoFile(dv.get(), path_.c_str()), 1);
  EXPECT_NE(ReadFile(path_).find("hadj=\"\"\r\nwtoffset=\"1.5\"\r\nsys=\"A B\"\r\n"), std::string::npos);

  auto t21 = Proto(21);
  Put(t21->instSettings.cal[0], "c1");
  Put(t21->instSettings.cal[1], "c2");
  ASSERT_EQ(WriteInfoFile(t21.get(), path_.c_str()), 1);
  EXPECT_NE(ReadFile(path_).find("cal01=\"c1\"\r\ncal02=\"c2\"\r\n"), std::string::npos);
  Release(p.get());
  Release(dv.get());
  Release(t21.get());
}

// Every setting a type's save reads comes back from the file, awkward values and full lengths
// included, with the save's mask and the type marker; nothing else is marked.
TEST_F(SettingsInst, EveryTypeRoundTrips) {
  for (int8_t type : {6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24}) {
    SCOPED_TRACE(testing::Message() << "type " << int{type});
    const uint32_t mask = InstrumentFileMask(type);
    ASSERT_NE(mask, 0u);
    auto p = Proto(type);
    InstrumentSettings& s = p->instSettings;
    int i = 0;
    for (size_t r = 0; r < kSettingCount; ++r, ++i) {
      const Setting& row = kSettings[r];
      if (char* t = TextField(&s, row)) {
        for (uint32_t k = 0; k < row.width; ++k)
          t[k] = static_cast<char>("?> Z\xE9\xFF=-"[(k + i) % 8]);
        t[row.width] = '\0';
      } else if (int32_t* n = NumberField(&s, row)) {
        *n = i % 2 ? -2147483647 - 1 : 2147483647 - i;
      }
    }
    for (int c = 0; c < kCalEntryCount; ++c) {
      memset(s.cal[c], 'a' + c, kCalEntrySize - 1);
      s.cal[c][kCalEntrySize - 1] = '\0';
    }
    if (mask & kUserRecords) Fill(&p->userRecords, 3, 'u');
    if (mask & kEqnRecords) Fill(&p->eqnRecords, 100, 'e');
    s.settingMask = mask;
    HalvLog log((dir_ + "/log.txt").c_str(), kLogError, true);
    p->log = &log;
    ASSERT_EQ(WriteInfoFile(p.get(), path_.c_str()), 1) << ReadFile(dir_ + "/log.txt");
    p->log = nullptr;

    auto back = Proto(type);
    ASSERT_EQ(ReadInfoFile(back.get(), path_.c_str()), 1);
    const InstrumentSettings& b = back->instSettings;
    EXPECT_EQ(b.settingMask, mask | kSettingsType);
    for (size_t r = 0; r < kSettingCount; ++r) {
      const Setting& row = kSettings[r];
      if (!(mask & row.bit) || (row.kind == Kind::kPValues && type != 16 && row.field[0] == 'u'))
        continue;
      if (const char* t = TextField(&s, row)) {
        EXPECT_STREQ(TextField(&b, row), t) << row.field;
      }
      if (const int32_t* n = NumberField(&s, row)) {
        EXPECT_EQ(*NumberField(&b, row), *n) << row.field;
      }
    }
    if (mask & kCal) {
      for (int c = 0; c < kCalEntryCount; ++c) EXPECT_STREQ(b.cal[c], s.cal[c]);
    }
    for (auto sets : {std::make_pair(&p->userRecords, &back->userRecords),
                      std::make_pair(&p->eqnRecords, &back->eqnRecords)}) {
      ASSERT_EQ(sets.second->count, sets.first->count);
      for (int32_t e = 0; e < sets.first->count; ++e)
        EXPECT_STREQ(sets.second->entries[e].value, sets.first->entries[e].value);
    }
    Release(p.get());
    Release(back.get());
  }
}

struct ReadCase {
  const char* what;
  int8_t type;
  std::string lines;
  int result;
  uint32_t mask;
};

class InstRead : public SettingsInst, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(InstRead, Reads) {
  const ReadCase& c = GetParam();
  auto p = Proto(c.type);
  Put(p->instSettings.hadj, "kept");
  Put(p->instSettings.name, "old");
  WriteFile(path_, kHead + c.lines);
  const InstrumentSettings before = p->instSettings;
  EXPECT_EQ(ReadInfoFile(p.get(), path_.c_str()), c.result);
  EXPECT_EQ(p->instSettings.settingMask, c.mask);
  if (c.result <= 0) {
    EXPECT_EQ(memcmp(&before, &p->instSettings, sizeof before), 0);
  }
  Release(p.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstRead,
    ::testing::Values(
        ReadCase{"vs4qls_for_15", 15, "type=\"VS4QLS\"\r\n", halv::kUnexpectedReply, 0},
        ReadCase{"vs4_for_22", 22, "type=\"VS4\"\r\nsn=\"1\"\r\n", halv::kUnexpectedReply, 0},
        ReadCase{"vs4_with_sn", 15, "type=\"VS4\"\r\nsn=\"S1\"\r\nconfig=\"c\"\r\n", 1, 0x806},
        ReadCase{"cal_gap", 14, "type=\"ZR\"\r\ncal00=\"a\"\r\ncal01=\"b\"\r\ncal03=\"d\"\r\n", 1,
                 0x200004},
        ReadCase{"empty_name", 14, "type=\"ZR\"\r\nname=\"\"\r\nsn=\"Z\"\r\n", 1, 0x6},
        ReadCase{"tau_missing", 6, "type=\"VLITE\"\r\nhadj=\"h\"\r\n", 1, 0x4},
        ReadCase{"flowmate_sn_only", 24, "type=\"FLOWMATE\"\r\nsn=\"F\"\r\ncontr=\"1\"\r\n", 1,
                 0x6},
        ReadCase{"empty_number", 7, "type=\"QP\"\r\ncontr=\"\"\r\nunits=\"x\"\r\n", 1, 0x4},
        ReadCase{"plinvet_usage", 21, "type=\"PLINVET\"\r\nusage=\"u\"\r\ncal01=\"c\"\r\n", 1,
                 0x8004},
        ReadCase{"cut_short", 7, "type=\"QP\"\r\nsn=\"QP-1", halv::kUnexpectedReply, 0},
        ReadCase{"key_twice", 7, "type=\"QP\"\r\nsn=\"A\"\r\nsn=\"B\"\r\n", halv::kUnexpectedReply,
                 0},
        ReadCase{"value_across_lines", 7, "type=\"QP\"\r\nsample=\"1\r\nsn=\"X\"\r\n",
                 halv::kUnexpectedReply, 0},
        ReadCase{"wrong_type_key", 7, "type=\"LM\"\r\nsn=\"X\"\r\n", halv::kUnexpectedReply, 0},
        ReadCase{"logger_file", 7, "type=\"Rk70\"\r\nsn=\"X\"\r\n", halv::kUnexpectedReply, 0},
        ReadCase{"quote_in_value", 7, "type=\"QP\"\r\nsn=\"a\"b\"\r\n", 1, 0x6},
        ReadCase{"tab_in_value", 7, "type=\"QP\"\r\nsn=\"a\tb\"\r\n", 1, 0x6},
        ReadCase{"lone_cr_in_value", 7, "type=\"QP\"\r\nsn=\"a\rb\"\r\n", halv::kOutOfRange, 0},
        ReadCase{"nul_in_value", 7, std::string("type=\"QP\"\r\nsn=\"a\0b\"\r\n", 21),
                 halv::kOutOfRange, 0},
        ReadCase{"type_0", 0, "type=\"UNKNOWN\"\r\n", halv::kNotForThisType, 0},
        ReadCase{"type_5", 5, "type=\"LH\"\r\n", halv::kNotForThisType, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SettingsInst, RecordKeys) {
  auto p = Proto(15);
  const std::string text = kHead + "eqn00=\"a\"\r\neqn01=\"b\"\r\neqn03=\"d\"\r\nuser00=\"u\"\r\n"
                                   "user01=\"\"\r\nuser02=\"w\"\r\nxeqn02=\"x\"\r\n";
  EXPECT_EQ(GetRecords_File(p.get(), &p->eqnRecords, kRecordsEqn, text.c_str()), 1);
  EXPECT_EQ(p->eqnRecords.count, 2);
  EXPECT_EQ(GetRecords_File(p.get(), &p->userRecords, kRecordsUser, text.c_str()), 1);
  EXPECT_EQ(p->userRecords.count, 1);
  // Refilled: the old entries go.
  EXPECT_EQ(GetRecords_File(p.get(), &p->eqnRecords, kRecordsEqn, "user00=\"u\"\r\n"), 0);
  EXPECT_EQ(p->eqnRecords.count, 0);
  EXPECT_EQ(GetRecords_File(p.get(), &p->eqnRecords, 3, text.c_str()), halv::kOutOfRange);
  Release(p.get());
}

TEST_F(SettingsInst, MissingFileAndRefusedValues) {
  auto p = Proto(7);
  EXPECT_EQ(ReadInfoFile(p.get(), path_.c_str()), halv::kSettingsFileMissing);
  EXPECT_EQ(ReadInfoFile(p.get(), ""), halv::kMissingArgument);
  EXPECT_EQ(WriteInfoFile(p.get(), nullptr), halv::kMissingArgument);
  WriteFile(path_, "old");
  Put(p->instSettings.sample, "1\r2");
  EXPECT_EQ(WriteInfoFile(p.get(), path_.c_str()), halv::kOutOfRange);
  Put(p->instSettings.sample, "1\n2");
  EXPECT_EQ(WriteInfoFile(p.get(), path_.c_str()), halv::kOutOfRange);
  EXPECT_EQ(ReadFile(path_), "old");
  // A quote and a TAB are held as they are.
  Put(p->instSettings.sample, "1\t\"2\"");
  p->instSettings.settingMask = 0x100000;
  ASSERT_EQ(WriteInfoFile(p.get(), path_.c_str()), 1);
  Put(p->instSettings.sample, "");
  p->instSettings.settingMask = 0;
  ASSERT_EQ(ReadInfoFile(p.get(), path_.c_str()), 1);
  EXPECT_STREQ(p->instSettings.sample, "1\t\"2\"");
  Release(p.get());
}

TEST_F(SettingsInst, SensorExactBytesAndRoundTrip) {
  auto p = Proto(10);
  HalvSDI12& s = *p->sdi12;
  s.address = '0';
  Put(s.identity, "13HALVORN TAV3N-KR356");
  Put(s.calibration, "1.0 2.0 ?>");
  Put(s.calibration2, "");
  std::string sn(kSdiSerialSize - 1, '7');
  Put(s.sn, sn.c_str());
  ASSERT_EQ(WriteInfoFile(p.get(), path_.c_str()), 1);
  EXPECT_EQ(ReadFile(path_), kHead +
                              "type=\"Digital Sensor\"\r\n"
                              "identity=\"13HALVORN TAV3N-KR356\"\r\n"
                              "address=\"0\"\r\n"
                              "addressInt=\"48\"\r\n"
                              "calibration=\"1.0 2.0 ?>\"\r\n"
                              "calibration2=\"\"\r\n"
                              "sn=\"" + sn + "\"\r\n");
  auto back = Proto(10);
  back->sdi12->address = 'x';
  ASSERT_EQ(ReadInfoFile(back.get(), path_.c_str()), 1);
  EXPECT_EQ(back->sdi12->address, '0');
  EXPECT_STREQ(back->sdi12->calibration, "1.0 2.0 ?>");
  EXPECT_STREQ(back->sdi12->sn, sn.c_str());  // all 32 characters
  EXPECT_STREQ(back->sdi12->identity, "");     // not read back
  auto other = Proto(7);
  EXPECT_EQ(ReadInfoFile(other.get(), path_.c_str()), halv::kUnexpectedReply);
  Release(p.get());
  Release(back.get());
  Release(other.get());
}

}  // namespace
