// The type-3 logger road of the instrument protocol object: identified as a logger type, its
// settings carried through the logger settings transfer, its clock and its data erase through the
// device connection.
#include "instrument_fixture.h"

namespace {

class LoggerRoad : public InstrumentFixture {
 protected:
  halvsim::TypedLoggerSim& StartLogger() {
    peer.Stop();
    logger = std::make_unique<halvsim::TypedLoggerSim>();
    peer.Start(logger->MakeBehaviour());
    return *logger;
  }
  void TearDown() override {
    proto.reset();
    peer.Stop();
    logger.reset();
    InstrumentFixture::TearDown();
  }
  std::unique_ptr<halvsim::TypedLoggerSim> logger;
};

TEST_F(LoggerRoad, AnUpdateOfATypeThreeLogger) {
  auto& s = StartLogger();
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(info.type, 3);
  EXPECT_EQ(proto->connectedType, 3);
  EXPECT_EQ(proto->deviceInfo.classCode, 3);
  EXPECT_EQ(proto->deviceInfo.firmwareNumber, 205);
  int percent = 0;
  EXPECT_EQ(HPCheckBattery(proto.get(), &percent), 1);
  EXPECT_EQ(percent, 77);

  // What the save reads (type 3's logger mask), then new firmware that lost it.
  const std::string site = s.Setting("site"), sn = s.Setting("sn");
  uint32_t mask = 0x7FFEFFF;
  ASSERT_GE(DeviceSettings(proto->connection, &proto->deviceInfo, &mask, kGet), 1);
  ASSERT_TRUE(mask & devinfo::kSite);
  s.SetSetting("site", "factory");
  s.SetSetting("sn", "");
  ASSERT_EQ(HPDisconnect(proto.get(), kKeepLoggedIn), 1);

  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(HPCheckFirmware(proto.get(), info.postInit), 1);
  EXPECT_EQ(s.CountLines("post -init"), 1u);
  proto->deviceInfo.validMask = mask & ~devinfo::kVersion;
  uint32_t setMask = proto->deviceInfo.validMask;
  EXPECT_GE(DeviceSettings(proto->connection, &proto->deviceInfo, &setMask, kSet), 1);
  EXPECT_EQ(s.Setting("site"), site);
  EXPECT_EQ(s.Setting("sn"), sn);

  EXPECT_EQ(HPSetTime(proto.get()), 1);
  EXPECT_TRUE(s.ClockWasSet());
  EXPECT_EQ(HPEraseData(proto.get()), 1);
  EXPECT_EQ(s.EraseCount(), 1);
  EXPECT_EQ(HPDisconnect(proto.get(), kSendLogout), 1);
  EXPECT_EQ(s.CountLines("logout"), 0u);  // a logger type needs no instrument login
}

TEST_F(LoggerRoad, CorruptCodeAfterTheSelfTest) {
  StartLogger().SetPostVerdict("Code Corrupt!");
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(HPCheckFirmware(proto.get(), info.postInit), halv::kNotSupported);
}

}  // namespace
