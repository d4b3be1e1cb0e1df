/*
 * Tests the separate get and set commands for logger settings against a simulated logger reached
 * through the fixture's connect. Each test connects with Logger, then changes the simulator's
 * values or injects a raw answer to steer what the next command reads. It checks the result code
 * and, through Sent, how often a command string appears in all bytes written to the port. Commands
 * refused by a capability or trait check are expected to write nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "device_library/device_codes.h"
#include "device_library/device_settings.h"
#include "device_library/device_types.h"
#include "device_library/settings_commands.h"
#include "host_link/result_codes.h"
#include "link_fixture.h"
#include "sim/logger/sim_logger.h"

namespace tarn {
namespace {

using sim::LoggerModel;
using sim::SimLogger;

class SettingsTest : public LinkTest {
 protected:
  SimLogger& Logger(LoggerModel model = LoggerModel::kVk20, int32_t version = 202,
                    const char* name = "VK20A") {
    // Make keeps the logger alive past TearDown. The connect result is only checked, so the logger
    // is returned even when the connect fails.
    auto& logger = Make<SimLogger>(model, version, name);
    EXPECT_EQ(Connect(logger), 1);
    return logger;
  }
  size_t Sent(const std::string& command) {
    std::string w = Written();
    size_t n = 0;
    // Counts occurrences, overlapping ones included, by restarting the search one byte past each
    // hit.
    for (size_t at = w.find(command); at != std::string::npos; at = w.find(command, at + 1)) ++n;
    return n;
  }
};

TEST_F(SettingsTest, SiteLimitsAndEmptyValue) {
  SimLogger& logger = Logger();
  char site[32] = "unchanged";
  // An answer of blanks between carriage returns counts as empty and leaves site untouched.
  logger.InjectAnswer("\r  \r>");
  EXPECT_EQ(SiteCommand(link, site, false), kEmptyAnswer);
  EXPECT_STREQ(site, "unchanged");
  // A 30-character site is read back cut to 25 characters.
  logger.values["site"] = std::string(30, 'S');
  EXPECT_EQ(SiteCommand(link, site, false), 1);
  EXPECT_EQ(std::string(site), std::string(25, 'S'));

  std::strcpy(site, "North\rset -i X");  // would send a second command
  // A carriage return inside the value is refused before anything is sent, as the zero count of
  // set -site shows.
  EXPECT_EQ(SiteCommand(link, site, true), kBadArgument);
  EXPECT_EQ(Sent("set -site"), 0u);
  std::strcpy(site, "North Shore");
  EXPECT_EQ(SiteCommand(link, site, true), 1);
  EXPECT_EQ(logger.values["site"], "North Shore");
  EXPECT_TRUE(Logged("SiteCommand set site to \"North Shore\""));
}

TEST_F(SettingsTest, LatitudeIsSignedWithFiveDecimalsAndZeroClears) {
  SimLogger& logger = Logger();
  double lat = 0.0;
  // Zero is sent as set -lat with no value after it.
  EXPECT_EQ(LatitudeCommand(link, &lat, true), 1);
  EXPECT_EQ(Sent("set -lat \r"), 1u);
  lat = -12.345678;
  // The value is rounded to five decimals, so -12.345678 goes out as -12.34568.
  EXPECT_EQ(LatitudeCommand(link, &lat, true), 1);
  EXPECT_EQ(Sent("set -lat -12.34568\r"), 1u);
  lat = 91.0;
  EXPECT_EQ(LatitudeCommand(link, &lat, true), kBadArgument);
  logger.values["long"] = "nonsense";
  double lon = 7.0;
  // An unparsable longitude answer gives kEmptyAnswer and leaves lon at 7.0.
  EXPECT_EQ(LongitudeCommand(link, &lon, false), kEmptyAnswer);
  EXPECT_EQ(lon, 7.0);
}

TEST_F(SettingsTest, TimeZoneOfThePc) {
  struct Case {
    const char* tz;
    int32_t zone;
  } cases[] = {{"<+01>-1", 4}, {"<-07>7", -28}, {"<+0530>-5:30", 22}};
  Logger();
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    int32_t value = -2;
    // Starting from -2, the call writes the PC's offset back into value and sends that offset.
    EXPECT_EQ(TimeZoneCommand(link, &value, true), 1) << c.tz;
    EXPECT_EQ(value, c.zone) << c.tz;
    EXPECT_EQ(Sent("set -tz " + std::to_string(c.zone) + "\r"), 1u) << c.tz;
  }
  // A null value gives kMissingArgument, and 200 is outside the accepted range.
  EXPECT_EQ(TimeZoneCommand(link, nullptr, true), kMissingArgument);
  int32_t far = 200;
  EXPECT_EQ(TimeZoneCommand(link, &far, true), kBadArgument);
}

TEST_F(SettingsTest, DepthsNeedFiveValuesAndClampAt255) {
  SimLogger& logger = Logger();
  uint8_t depths[5] = {1, 1, 1, 1, 1};
  logger.values["depth"] = "1 2 3 4";
  // Four values where five are needed give kNotUnderstood and are logged.
  EXPECT_EQ(DepthCommand(link, depths, false), kNotUnderstood);
  EXPECT_TRUE(Logged("DepthCommand only found 4 of 5 port depths"));
  // Both 300 and -4 come back as 255, so out-of-range values in either direction become 255.
  logger.values["depth"] = "300 -4 3 4 5";
  EXPECT_EQ(DepthCommand(link, depths, false), 1);
  EXPECT_EQ(depths[0], 255);
  EXPECT_EQ(depths[1], 255);
  EXPECT_EQ(depths[4], 5);
}

TEST_F(SettingsTest, TraitIsKeptInvertedOnTheDevice) {
  SimLogger& logger = Logger();
  logger.values["trait"] = "254";
  uint32_t trait = 0;
  EXPECT_EQ(TraitCommand(link, &trait, false), 1);
  // The device answer 254 becomes 0x4001 here, and writing that trait sends 254 again. Likewise
  // 0x4009 maps to 246, so the low byte is stored complemented.
  EXPECT_EQ(trait, 0x4001u);
  EXPECT_EQ(TraitCommand(link, &trait, true), 1);
  EXPECT_EQ(Sent("set -trait 254\r"), 1u);
  uint32_t invalid = 0x1;
  // 0x1, without the bit that both valid traits carry, is refused.
  EXPECT_EQ(TraitCommand(link, &invalid, true), kBadArgument);
  EXPECT_EQ(TraitToDevice(0x4009), 246);
  EXPECT_EQ(TraitFromDevice(246), 0x4009u);
}

TEST_F(SettingsTest, CellularGateFollowsTypeAndTrait) {
  Logger();
  char apn[kApnMax + 1] = "";
  link.settings.trait = 0;
  // Trait 0 and trait 0x4001 are refused, and only 0x4009 reads the APN. The single get -apn in
  // the output shows that the refused calls wrote nothing.
  EXPECT_EQ(APNCommand(link, apn, false), kRefused);
  link.settings.trait = 0x4001;  // radio, no modem
  EXPECT_EQ(APNCommand(link, apn, false), kRefused);
  link.settings.trait = 0x4009;
  EXPECT_EQ(APNCommand(link, apn, false), 1);
  EXPECT_STREQ(apn, "internet");
  // With the type switched to MQ7, CellularModemState gives 0 even with trait 0x4009, so the gate
  // depends on the type as well.
  link.settings.typeCode = kTypeMq7;
  EXPECT_EQ(CellularModemState(link.settings), 0);
  EXPECT_EQ(Sent("get -apn"), 1u);
}

TEST_F(SettingsTest, LongCalibrationChecksum) {
  SimLogger& logger = Logger();
  uint8_t first[5] = {10, 10, 10, 10, 10};
  uint8_t second[5] = {20, 20, 20, 20, 20};
  EXPECT_EQ(ADCcalCommand(link, 1, first, second, true), 1);
  // Slot 1 uses -adc30. The two arrays are sent interleaved, first then second, followed by their
  // sum: 5×10 + 5×20 = 150.
  EXPECT_EQ(Sent("set -adc30 10 20 10 20 10 20 10 20 10 20 150\r"), 1u);
  logger.values["adc15"] = "0 20 10 20 10 20 10 20 10 20 140";
  // Slot 2 reads -adc15. This answer's last number, 140, does equal the sum of its ten values, yet
  // it is refused and logged as not valid.
  EXPECT_EQ(ADCcalCommand(link, 2, first, second, false), kRefused);
  EXPECT_TRUE(Logged("ADCcalCommand found (not valid) -adc15 0 20"));
  // Slot 3 is not accepted.
  EXPECT_EQ(ADCcalCommand(link, 3, first, second, false), kBadArgument);
}

TEST_F(SettingsTest, AuthKeyMustBeThirtyTwoHexDigits) {
  Logger();
  link.settings.trait = 0x4009;
  char key[kAuthKeyLength + 8] = "0123456789ABCDEF0123456789ABCDE";  // 31
  EXPECT_EQ(AuthKeyCommand(link, key, true), kBadArgument);
  std::strcpy(key, "0123456789ABCDEF0123456789ABCDEF7");  // 33
  // 33 hex digits are accepted and only the first 32 are sent.
  EXPECT_EQ(AuthKeyCommand(link, key, true), 1);
  EXPECT_EQ(Sent("set -authkey 0123456789ABCDEF0123456789ABCDEF\r"), 1u);
}

TEST_F(SettingsTest, MissingCapabilitySendsNothing) {
  Logger(LoggerModel::kVk20, 100);  // no site information before 2.00
  size_t before = Written().size();
  char site[32] = "";
  uint8_t ports[5] = {9, 9, 9, 9, 9};
  // Clearing kCapPorts makes PortsCommand refuse as well. It still zeroes ports[0], and neither
  // refused command writes a byte.
  link.settings.capabilities &= ~kCapPorts;
  EXPECT_EQ(SiteCommand(link, site, false), kRefused);
  EXPECT_EQ(PortsCommand(link, ports, false), kRefused);
  EXPECT_EQ(ports[0], 0);
  EXPECT_EQ(Written().size(), before);
}

TEST_F(SettingsTest, Mq7IsAlwaysRadioMode16) {
  Logger(LoggerModel::kMq7, 310, "MQ7A");
  size_t before = Written().size();
  uint32_t mode = 0;
  // For MQ7 the radio mode comes back as 16 without any byte being written.
  EXPECT_EQ(RmodeCommand(link, &mode, false), 1);
  EXPECT_EQ(mode, 16u);
  EXPECT_EQ(Written().size(), before);
}

TEST_F(SettingsTest, RadioChannelsAndMissingRadio) {
  SimLogger& logger = Logger();
  int32_t channel = 0, sub = 0;
  char version[9] = "";
  uint32_t mask = kRadioChannelBit | kRadioSubChannelBit | kRadioVersionBit;
  // The mask selects which radio fields to read and comes back holding the ones obtained.
  EXPECT_EQ(MSRadioCommand(link, &channel, &sub, version, false, &mask), 1);
  EXPECT_EQ(mask, kRadioChannelBit | kRadioSubChannelBit | kRadioVersionBit);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(sub, 0x1F);
  EXPECT_STREQ(version, "1A2B");

  channel = 6;
  mask = kRadioChannelBit;
  // Setting only the channel passes null for the sub-channel and version.
  EXPECT_EQ(MSRadioCommand(link, &channel, nullptr, nullptr, true, &mask), 1);
  EXPECT_EQ(logger.Radio().channel, 6);

  logger.SetRadioFitted(false);
  mask = kRadioChannelBit;
  // Without a radio the call returns kNoRadioFitted, clears the mask to 0 and logs it.
  EXPECT_EQ(MSRadioCommand(link, &channel, nullptr, nullptr, false, &mask), kNoRadioFitted);
  EXPECT_EQ(mask, 0u);
  EXPECT_TRUE(Logged("MSRadioCommand couldn't find a radio"));
}

TEST_F(SettingsTest, NamesAndNumbersFromTheDeviceAreChecked) {
  SimLogger& logger = Logger();
  char name[kDeviceNameMax + 1] = "";
  EXPECT_EQ(NameCommand(link, name, false), 1);
  EXPECT_STREQ(name, "VK20A");
  char bad[kDeviceNameMax + 1] = "A;B";
  // A name from the caller goes through the name rules before sending. ';' gives kNameBadSymbol,
  // logged with error -51.
  EXPECT_EQ(NameCommand(link, bad, true), kNameBadSymbol);
  EXPECT_TRUE(Logged("NameCommand: \"A;B\" is an illegal device name (error -51)"));
  // A name field filled to its end without a terminator is refused without reading past it.
  auto full = std::make_unique<char[]>(kDeviceNameMax + 1);
  std::memset(full.get(), 'A', kDeviceNameMax + 1);
  const size_t sentBefore = Written().size();
  // The unterminated field gives kNameTooLong. The log shows (too long) in place of the contents,
  // and nothing is written.
  EXPECT_EQ(NameCommand(link, full.get(), true), kNameTooLong);
  EXPECT_TRUE(Logged("NameCommand: \"(too long)\" is an illegal device name (error -54)"));
  EXPECT_EQ(Written().size(), sentBefore);
  logger.InjectAnswer("\r\r>");
  // An empty answer to the name query gives kNoLoggerName rather than kEmptyAnswer.
  EXPECT_EQ(NameCommand(link, name, false), kNoLoggerName);

  link.settings.trait = 0x4009;
  int32_t port = 1;
  // An 11-digit port answer is treated as empty and port keeps 1. Setting 70000 is refused.
  logger.values["ipport"] = "99999999999";
  EXPECT_EQ(IPPortCommand(link, &port, false), kEmptyAnswer);
  EXPECT_EQ(port, 1);
  port = 70000;
  EXPECT_EQ(IPPortCommand(link, &port, true), kBadArgument);
  int32_t interval = -5;
  // A negative wake interval is refused, and the refusal is logged with code -11.
  EXPECT_EQ(WakeCommand(link, &interval, true), kBadArgument);
  EXPECT_TRUE(Logged("WakeCommand failed with error -11"));
}

TEST_F(SettingsTest, SerialNumberIsAskedAgainUntilItArrives) {
  SimLogger& logger = Logger();
  // The simulator withholds the serial number for two queries, so SNCommand asks again and
  // succeeds on the third get -sn.
  logger.SetSerialNumberLate(2);
  char sn[kSerialNumberMax + 1] = "";
  EXPECT_EQ(SNCommand(link, sn, false), 1);
  EXPECT_STREQ(sn, "SN40021");
  EXPECT_EQ(Sent("get -sn\r"), 3u);
}

}  // namespace
}  // namespace tarn
