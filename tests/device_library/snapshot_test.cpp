/*
 * Tests DeviceSettings, which reads or writes the logger settings picked by a selector bit mask,
 * along with DeviceTime and EraseData, against the simulated logger. The selector is both input
 * and output: on return it holds the bits actually handled, with kSelIdentity added. kPartlyDone
 * marks that some requested bits were dropped. Commands takes the logger's received lines after a
 * mark set once the connect is done, so tests can check which queries were sent and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_library/device_codes.h"
#include "device_library/device_settings.h"
#include "device_library/device_types.h"
#include "host_link/result_codes.h"
#include "link_fixture.h"
#include "sim/logger/sim_logger.h"

namespace tarn {
namespace {

using sim::LoggerModel;
using sim::SimLogger;

class SnapshotTest : public LinkTest {
 protected:
  SimLogger& Logger(LoggerModel model = LoggerModel::kVk20, int32_t version = 202) {
    // Every logger here is named VK20A, the name the erase tests compare with
    // link.settings.deviceName.
    auto& logger = Make<SimLogger>(model, version, "VK20A");
    EXPECT_EQ(Connect(logger), 1);
    return logger;
  }
  // The commands of the snapshot, in order, after the connect.
  static std::vector<std::string> Commands(const SimLogger& logger, size_t from) {
    // from must not exceed Lines().size(); the cast gives the signed offset that iterator
    // arithmetic takes.
    return {logger.Lines().begin() + static_cast<long>(from), logger.Lines().end()};
  }
};

TEST_F(SnapshotTest, ReadsEverythingInItsOrder) {
  SimLogger& logger = Logger();
  size_t from = logger.Lines().size();
  LoggerSettings record{};
  // 0x0FFFFFFF asks for every setting. All bits come back handled and valid, and the 27 queries
  // follow a fixed order.
  uint32_t selector = 0x0FFFFFFF;
  int rc = DeviceSettings(link, &record, &selector, 0);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(selector, 0x0FFFFFFFu);
  EXPECT_EQ(record.validMask, 0x0FFFFFFFu);
  EXPECT_STREQ(record.deviceName, "VK20A");
  EXPECT_STREQ(record.site, "Lake Tarn");
  EXPECT_EQ(record.trait, 0x4009u);
  EXPECT_EQ(record.measurementInterval, 60);
  EXPECT_STREQ(record.radioVersion, "1A2B");
  EXPECT_STREQ(record.host, "data.example.net");
  std::vector<std::string> expected = {
      "get -i",       "get -devid", "get -report", "get -depth", "get -lat",  "get -long",
      "get -tz",      "get -site",  "get -sn",     "get -w",     "get -padc", "get -ports",
      "get -trait",   "get -r",     "get -rver",   "get -rch",   "get -rsch", "get -data",
      "get -build",   "get -adc30", "get -adc15",  "get -apn",   "get -user", "get -passwd",
      "get -authkey", "get -host",  "get -ipport"};
  EXPECT_EQ(Commands(logger, from), expected);
}

TEST_F(SnapshotTest, EmptySelector) {
  auto& logger = Make<SimLogger>(LoggerModel::kVk20, 202, "VK20A");
  OpenOnly(logger);
  LoggerSettings record{};
  uint32_t selector = 0;
  // Even without a login, an empty selector reads identity and fills version.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), 1);
  EXPECT_EQ(selector, kSelIdentity);
  EXPECT_EQ(record.version, 202);

  size_t lines = logger.Lines().size();
  selector = 0;
  // A second empty call writes no line to the logger yet still reports kSelIdentity.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), 1);
  EXPECT_EQ(selector, kSelIdentity);
  EXPECT_EQ(logger.Lines().size(), lines);  // nothing sent
}

TEST_F(SnapshotTest, MissingCapabilityAndMissingRadioArePartial) {
  SimLogger& logger = Logger(LoggerModel::kVk20, 119);  // no site information yet
  logger.values["trait"] = "255";                       // no options fitted
  LoggerSettings record{};
  uint32_t selector = kSelSite | kSelName | kSelRadioChannel | kSelRadioSubChannel;
  // Version 119 lacks the site capability and trait 255 fits no options, so site and both radio
  // channel bits are dropped and the result is kPartlyDone. kSelTrait comes back although it was
  // not asked for.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), kPartlyDone);
  EXPECT_EQ(selector, kSelName | kSelIdentity | kSelTrait);
  EXPECT_EQ(record.validMask & (kSelSite | 0x1C00), 0u);
}

TEST_F(SnapshotTest, ReconnectsAfterALostAnswerAndRepeatsTheStep) {
  SimLogger& logger = Logger();
  // Each of the three tries of the next command gets no answer. DeviceSettings reconnects, repeats
  // that step and still returns 1 with the interval read.
  logger.DropAnswers(3);  // every try of the next command is lost
  LoggerSettings record{};
  uint32_t selector = kSelMeasurementInterval | kSelPadc;
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), 1);
  EXPECT_EQ(selector, kSelMeasurementInterval | kSelPadc | kSelIdentity);
  EXPECT_EQ(record.measurementInterval, 60);
  EXPECT_TRUE(Logged("******: DeviceSettings re-connected to device"));
}

TEST_F(SnapshotTest, LostDeviceEndsTheSnapshotWithThePartialRecord) {
  SimLogger& logger = Logger();
  LoggerSettings record{};
  uint32_t selector = kSelName;
  ASSERT_EQ(DeviceSettings(link, &record, &selector, 0), 1);
  logger.SetSilent(true);
  selector = kSelName | kSelMeasurementInterval;
  // A silent logger ends the call with kNoAnswer, yet the record keeps the name from the earlier
  // call.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), kNoAnswer);
  EXPECT_STREQ(record.deviceName, "VK20A");  // read before, handed back
}

TEST_F(SnapshotTest, WriteUsesTheCallersRecordAndGates) {
  SimLogger& logger = Logger(LoggerModel::kVk20, 200);  // no latitude before 2.02
  // The copy of link.settings keeps the unselected fields as they are. With write set to 1, the
  // values sent come from this record.
  LoggerSettings record = link.settings;
  std::strcpy(record.site, "Upper Pond");
  record.latitude = 10.5;
  record.measurementInterval = 300;
  uint32_t selector = kSelSite | kSelLatitude | kSelMeasurementInterval;
  // Latitude is dropped for lack of the capability. Only site and interval are written, and no set
  // -lat appears in the output.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 1), kPartlyDone);
  EXPECT_EQ(selector, kSelSite | kSelMeasurementInterval);
  EXPECT_EQ(logger.values["site"], "Upper Pond");
  EXPECT_EQ(logger.values["w"], "300");
  EXPECT_EQ(Written().find("set -lat"), std::string::npos);
}

TEST_F(SnapshotTest, OldFirmwareTakesNameIntervalAndModeFromTheStatusReport) {
  auto& old = Make<SimLogger>(LoggerModel::kOldVk2, 170, "OLDVK2");
  ASSERT_EQ(Connect(old), 1);
  LoggerSettings record{};
  uint32_t selector = kSelName | kSelMeasurementInterval | kSelRadioMode;
  // Old VK2 firmware at 170 still returns the name, interval and radio mode, and the radio mode
  // comes back as 2.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), 1);
  EXPECT_EQ(selector, kSelName | kSelMeasurementInterval | kSelRadioMode | kSelIdentity);
  EXPECT_STREQ(record.deviceName, "OLDVK2");
  EXPECT_EQ(record.radioMode, 2u);
}

TEST_F(SnapshotTest, StopsWhenTheProgressHookSaysSo) {
  Logger();
  link.options.progressHook = 1;
  int calls = 0;
  // The hook returns false on its third call in phase 1. That stops the snapshot with
  // kStoppedByUser, and the log counts 3 of 4 settings.
  link.progress = [&](uint32_t, uint32_t, int phase) { return phase != 1 || ++calls < 3; };
  LoggerSettings record{};
  uint32_t selector = kSelName | kSelSite | kSelMeasurementInterval | kSelPadc;
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), kStoppedByUser);
  EXPECT_TRUE(Logged("DeviceSettings canceled by user after getting 3 of 4 settings"));
}

class ClockTest : public SnapshotTest {};

TEST_F(ClockTest, DateAndTimeAnswerAsTarnSeconds) {
  SimLogger& logger = Logger();
  struct Case {
    const char* tz;
    int64_t deviceClock;  // the device's own wall clock
  } cases[] = {
      {"UTC0", 541919167},            // 2017-03-04 05:06:07
      {"Europe/Berlin", 541919167},   // winter
      {"Europe/Berlin", 552272400},   // 2017-07-02 01:00:00, summer
      {"Europe/Berlin", 543983400},   // 2017-03-26 02:30:00, inside the spring gap
      {"America/Denver", 562469400},  // 2017-10-29 01:30:00
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    // The device clock is given in Tarn seconds. DeviceTime must read back the same value in every
    // listed zone, including a time inside the spring gap.
    logger.SetClock(c.deviceClock);
    int32_t value = 0;
    EXPECT_EQ(DeviceTime(link, &value, false), 1) << c.tz;
    EXPECT_EQ(value, c.deviceClock) << c.tz << " " << c.deviceClock;
  }
  logger.InjectAnswer("\rDate\\Time: 2017-13-04 05:06:07\r>");
  int32_t value = 5;
  // Month 13 gives kNotUnderstood, sets value to -1 and logs error -30.
  EXPECT_EQ(DeviceTime(link, &value, false), kNotUnderstood);
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(Logged("DeviceTime failed with error -30"));
}

TEST_F(ClockTest, SetsTimeThenDate) {
  SimLogger& logger = Logger();
  int32_t value = 541919167;
  EXPECT_EQ(DeviceTime(link, &value, true), 1);
  // The time is set before the date, and neither has zero padding.
  EXPECT_NE(Written().find("set -t 5:6:7\rset -d 2017-3-4\r"), std::string::npos);
  EXPECT_EQ(logger.Clock(), 541919167);

  ScopedTimeZone zone("<+02>-2");
  int32_t now = 0;
  // A value of 0 sends the PC clock: the PC's time plus the zone's 7200 seconds, shifted by
  // kTarnEpochOffset, within 2 seconds. The result is written back into now.
  EXPECT_EQ(DeviceTime(link, &now, true), 1);
  int64_t expected = static_cast<int64_t>(std::time(nullptr)) + 7200 - kTarnEpochOffset;
  EXPECT_NEAR(now, expected, 2);
  EXPECT_NEAR(logger.Clock(), now, 2);
}

TEST_F(ClockTest, SecondsClockAndMissingClock) {
  SimLogger& logger = Logger();
  link.settings.capabilities |= kCapSecondsClock;
  int32_t value = 1;
  // With kCapSecondsClock, the time is set as a plain seconds count through set -sec.
  EXPECT_EQ(DeviceTime(link, &value, true), 1);
  EXPECT_NE(Written().find("set -sec 1\r"), std::string::npos);
  logger.values["sec"] = "x";
  logger.InjectAnswer("\r4294967295\r>");
  // The injected 4294967295 is not accepted and value becomes -1. Once kCapClock is removed, the
  // call is refused.
  EXPECT_EQ(DeviceTime(link, &value, false), kNotUnderstood);
  EXPECT_EQ(value, -1);
  link.settings.capabilities &= ~kCapClock;
  EXPECT_EQ(DeviceTime(link, &value, false), kRefused);
}

TEST_F(SnapshotTest, EraseChecksTheNameFirst) {
  SimLogger& logger = Logger();
  std::strcpy(link.settings.deviceName, "VK20B");
  // The name in link.settings must match the device's name before erasing. On a mismatch no yes is
  // sent, and the log names both.
  EXPECT_EQ(EraseData(link), kIdentityMismatch);
  EXPECT_TRUE(Logged("EraseData: Identity mismatch. Class: VK20B, Device: VK20A"));
  EXPECT_EQ(Written().find("yes\r"), std::string::npos);

  std::strcpy(link.settings.deviceName, "VK20A");
  EXPECT_EQ(EraseData(link), 1);
  EXPECT_EQ(logger.Erasures(), 1);
  logger.SetDataFlashBroken(true);
  // Once the data flash is broken, the erase reports kDataMemoryBroken.
  EXPECT_EQ(EraseData(link), kDataMemoryBroken);
}

TEST_F(SnapshotTest, OldFirmwareEraseWaitsForTheExclamationMark) {
  auto& old = Make<SimLogger>(LoggerModel::kOldVk2, 170, "OLDVK2");
  ASSERT_EQ(Connect(old), 1);
  std::strcpy(link.settings.deviceName, "OLDVK2");
  // The erase also completes on the older model, and one erasure is recorded.
  EXPECT_EQ(EraseData(link), 1);
  EXPECT_EQ(old.Erasures(), 1);
}

}  // namespace
}  // namespace tarn
