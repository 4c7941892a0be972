// The settings block: its fields in order with their widths and setting bits, and whole-block
// copies in and out of a connection.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "comm/device_info.h"
#include "comm/tav3n_protocol.h"

namespace {

// Each row gives a field's name, its setting bit (0 means the field is not a setting) and its size
// in bytes, in block order. Several fields share a bit: the five version fields use 0x4, and each
// ADC slope and offset pair shares one bit.
TEST(DeviceInfoBlock, FieldsWidthsAndBits) {
  const struct {
    const char* name;
    uint32_t bit;
    size_t size;
  } expected[] = {
      {"validMask", 0, 4},         {"capabilities", 0, 4},     {"classCode", 0x4, 1},
      {"className", 0x4, 31},      {"newFirmware", 0x4, 1},    {"deviceid", 0x80, 9},
      {"name", 0x1, 9},            {"sn", 0x2, 16},            {"versionLine", 0x4, 23},
      {"firmwareNumber", 0x4, 4},  {"trait", 0x8, 4},          {"HalvBuild", 0x8000000, 17},
      {"wake", 0x10, 4},           {"ports", 0x20, 5},         {"depth", 0x2000, 5},
      {"padc", 0x40, 4},           {"classConstant", 0, 4},    {"site", 0x4000, 26},
      {"lat", 0x8000, 8},          {"lon", 0x10000, 8},        {"timezone", 0x20000, 4},
      {"adc30Slopes", 0x2000000, 5}, {"adc30Offsets", 0x2000000, 5}, {"adc15Slopes", 0x4000000, 5},
      {"adc15Offsets", 0x4000000, 5}, {"data", 0x100, 4},      {"report", 0x1000000, 4},
      {"rmode", 0x200, 4},         {"rch", 0x400, 4},          {"rsch", 0x800, 4},
      {"rver", 0x1000, 9},         {"apn", 0x40000, 36},       {"user", 0x80000, 36},
      {"passwd", 0x100000, 36},    {"authkey", 0x400000, 33},  {"host", 0x200000, 64},
      {"ipport", 0x800000, 4},
  };
  ASSERT_EQ(devinfo::kFieldCount, sizeof expected / sizeof expected[0]);
  uint32_t bits = 0;
  size_t end = 0;
  for (size_t i = 0; i < devinfo::kFieldCount; ++i) {
    const devinfo::Field& f = devinfo::kFields[i];
    SCOPED_TRACE(f.name);
    EXPECT_STREQ(f.name, expected[i].name);
    EXPECT_EQ(f.bit, expected[i].bit);
    EXPECT_EQ(f.size, expected[i].size);
    // Offsets must rise with no overlap, and the last field must end within sizeof(DeviceInfo).
    EXPECT_GE(f.offset, end);  // in the block's order, without overlap
    end = f.offset + f.size;
    bits |= f.bit;
  }
  EXPECT_LE(end, sizeof(DeviceInfo));
  // Every setting bit selects a field, and only the 28 setting bits do.
  EXPECT_EQ(bits, devinfo::kAllSettings);
  // SettingName names exactly bits 0 through 27 and returns null for the four higher bits.
  for (int i = 0; i < 32; ++i) {
    const char* name = devinfo::SettingName(1u << i);
    EXPECT_EQ(name != nullptr, i < 28) << i;
  }
  EXPECT_STREQ(devinfo::SettingName(0x4), "version");
  EXPECT_STREQ(devinfo::SettingName(0x100000), "passwd");
  EXPECT_STREQ(devinfo::SettingName(0x8000000), "HalvBuild");
}

// Text is cut to one less than the field's width to leave room for the terminator. The 26-byte
// site field keeps 25 characters of the 34-character text, "A site name that is longe". A null
// text gives an empty field.
TEST(DeviceInfoBlock, TextIsCutToItsWidth) {
  DeviceInfo d{};
  SetDeviceText(d.site, "A site name that is longer than 25");
  EXPECT_EQ(std::string(d.site), "A site name that is longe");
  SetDeviceText(d.name, "LOGGER1");
  EXPECT_STREQ(d.name, "LOGGER1");
  SetDeviceText(d.name, nullptr);
  EXPECT_STREQ(d.name, "");
}

// A connection without a log is enough to exercise the copies.
TEST(DeviceInfoBlock, WholeBlockInAndOut) {
  TAV3N_Protocol conn(nullptr);
  DeviceInfo in{};
  in.validMask = 0x4005;
  in.capabilities = 0x7737;
  in.classCode = 3;
  SetDeviceText(in.name, "LOGGER1");
  SetDeviceText(in.passwd, "pw");
  in.lat = -12.5;
  in.depth[4] = 255;
  ASSERT_EQ(CopyDeviceInfoIn(&conn, &in), 1);
  // Every later test of the connection sees the caller's values.
  EXPECT_EQ(conn.deviceInfo.capabilities, 0x7737u);
  DeviceInfo out;
  // The output is pre-filled with 0xAB, so byte equality with the input proves every byte was
  // written.
  memset(&out, 0xAB, sizeof out);
  ASSERT_EQ(CopyDeviceInfoOut(&conn, &out), 1);
  EXPECT_EQ(memcmp(&in, &out, sizeof in), 0);
  ClearDeviceInfo(&out);
  DeviceInfo zero{};
  EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0);
  EXPECT_EQ(CopyDeviceInfoIn(&conn, nullptr), -10);
  EXPECT_EQ(CopyDeviceInfoOut(&conn, nullptr), -10);
}

}  // namespace
