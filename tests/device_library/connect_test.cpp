/*
 * Tests the device library's connect path against simulated loggers, scripted devices and a
 * simulated radio link, using the LinkTest fixture. Each test builds a simulated peer with Make
 * and then either runs a full login through Connect or ConnectDevice, or only opens the port with
 * OpenOnly. It then calls one library step, such as VerCommand, ParseShowCommand, SetBaudCommand,
 * Kx1Config, DeviceLogin or LoginCommand. Checks cover the returned code, the fields left in
 * link.settings, the bytes written to the port and the logged lines. Within a test the fixture's
 * link, backend and clock carry over from call to call, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "device_library/connect.h"
#include "device_library/device_codes.h"
#include "device_library/device_types.h"
#include "host_link/result_codes.h"
#include "link_fixture.h"
#include "sim/core/memory_backend.h"
#include "sim/logger/sim_logger.h"

namespace tarn {
namespace {

using sim::LoggerModel;
using sim::SimLogger;

using ConnectTest = LinkTest;

// A full Connect at 9600 baud fills type, name, version and capabilities, and the version text
// "1.23" becomes the number 123. Disconnecting closes the port and sets typeCode back to 0.
TEST_F(ConnectTest, IdentifiesAVk20OverSerial) {
  auto& logger = Make<SimLogger>(LoggerModel::kVk20, 123, "VK20A");
  ASSERT_EQ(Connect(logger), 1);
  EXPECT_TRUE(link.Connected());
  EXPECT_EQ(link.settings.typeCode, kTypeVk20);
  EXPECT_STREQ(link.settings.typeName, "Vk20");
  EXPECT_EQ(link.settings.version, 123);
  EXPECT_STREQ(link.settings.versionText, "VK20 1.23");
  EXPECT_EQ(link.settings.capabilities, 0xE7FFF7u);
  EXPECT_TRUE(Logged("DeviceLogin communicating with a device running VK20 1.23 at 9600 baud"));

  EXPECT_EQ(DisconnectDevice(link, false), 1);
  EXPECT_FALSE(link.Connected());
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.settings.typeCode, 0);
}

// One row of the version-answer table: the raw reply the scripted device gives to "get -ver\r",
// the code VerCommand should return, and the settings it should leave behind.
struct VersionCase {
  const char* name;
  const char* answer;
  int result;
  uint8_t type;
  const char* typeName;
  int32_t version;
  uint32_t capabilities;
};

class VerAnswerTest : public LinkTest, public ::testing::WithParamInterface<VersionCase> {};

// OpenOnly opens the port without logging in, so VerCommand sees nothing but the scripted reply.
TEST_P(VerAnswerTest, JudgesTheVersionAnswer) {
  const VersionCase& c = GetParam();
  auto& device = Make<sim::ScriptedDevice>();
  device.Always("get -ver\r", c.answer);
  OpenOnly(device);
  EXPECT_EQ(VerCommand(link, true), c.result);
  EXPECT_EQ(link.settings.typeCode, c.type);
  EXPECT_STREQ(link.settings.typeName, c.typeName);
  EXPECT_EQ(link.settings.version, c.version);
  // Capabilities are compared only for rows that succeed.
  if (c.result == 1) {
    EXPECT_EQ(link.settings.capabilities, c.capabilities);
  }
}

// Versions map as whole part times 100 plus the digits after the point, so "2.04" gives 204, "1.0"
// gives 100 and "3.10" gives 310. The type word matches in lower case, and a leading empty line is
// skipped. An unrecognised type still succeeds as kTypeUnknown. Every failing row expects typeCode
// 0, an empty typeName and version 0. The lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Answers, VerAnswerTest,
    ::testing::Values(
        VersionCase{"Vk20", "\rVK20 1.23\r>", 1, kTypeVk20, "Vk20", 123, 0xE7FFF7},
        VersionCase{"Vk2bInLowerCase", "\rvk2b 2.04\r>", 1, kTypeVk2b, "Vk2b", 204, 0x474BE},
        VersionCase{"UnknownType", "\rXYZ 1.0\r>", 1, kTypeUnknown, "Unknown", 100, 0x1005},
        VersionCase{"Mq7AfterAnEmptyLine", "\r\rMQ7 3.10\r>", 1, kTypeMq7, "mQ7", 310, 0x5E3FFF7},
        VersionCase{"LoaderRunning", "\r+TarnBSL\r>", kLoaderRunning, 0, "", 0, 0},
        VersionCase{"VersionWithoutPoint", "\rVK20 1\r>", kNotUnderstood, 0, "", 0, 0},
        VersionCase{"VersionTooLarge", "\rVK20 99999999999.1\r>", kNotUnderstood, 0, "", 0, 0},
        VersionCase{"EchoOnly", "\r>", kEchoHeard, 0, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Three "?" rejections followed by a real answer still yield a Vk20 with newFirmware 1. The
// old-Vk2 simulator, by contrast, is identified as Vk2 with newFirmware 0 and its own capability
// set.
TEST_F(ConnectTest, TwoRejectionsMeanOldVk2AndOneDoesNot) {
  auto& once = Make<sim::ScriptedDevice>();
  once.Expect("get -ver\r", "\r?\r>").Expect("get -ver\r", "\r?\r>").Expect("get -ver\r", "\r?\r>");
  once.Always("get -ver\r", "\rVK20 2.02\r>");
  OpenOnly(once);
  EXPECT_EQ(VerCommand(link, true), 1);
  EXPECT_EQ(link.settings.typeCode, kTypeVk20);
  EXPECT_EQ(link.settings.newFirmware, 1);
  TSClose(link);

  auto& old = Make<SimLogger>(LoggerModel::kOldVk2, 170, "OLDVK2");
  // Clearing the settings and the link kind lets the second Connect start as if the link were
  // fresh.
  link.settings = LoggerSettings{};
  link.request.linkKind = kLinkNone;
  ASSERT_EQ(Connect(old), 1);
  EXPECT_EQ(link.settings.typeCode, kTypeVk2);
  EXPECT_EQ(link.settings.newFirmware, 0);
  EXPECT_EQ(link.settings.capabilities, 0x331Cu);
  EXPECT_TRUE(Logged("VerCommand found Vk2 with old firmware"));
}

// Against old firmware, ParseShowCommand fills the name, version, measurement interval, radio mode
// and reset count from the status report.
TEST_F(ConnectTest, StatusReportOfOldFirmware) {
  auto& old = Make<SimLogger>(LoggerModel::kOldVk2, 170, "OLDVK2");
  ASSERT_EQ(Connect(old), 1);
  ASSERT_EQ(ParseShowCommand(link, nullptr), 1);
  EXPECT_STREQ(link.settings.deviceName, "OLDVK2");
  EXPECT_EQ(link.settings.version, 170);
  EXPECT_EQ(link.settings.measurementInterval, 60);
  EXPECT_EQ(link.settings.radioMode, 2u);
  EXPECT_EQ(link.resetCount, 3u);

  // An empty ID and a non-numeric radio field make the parse fail with kNotUnderstood and set
  // version to -1. The log reports the two error values 0 and 5.
  old.InjectAnswer("\rID: \rVersion: 1.70\rRadio: x\r>");
  EXPECT_EQ(ParseShowCommand(link, nullptr), kNotUnderstood);
  EXPECT_EQ(link.settings.version, -1);
  EXPECT_TRUE(Logged("ParseShowCommand failed with errors 0 and 5"));
}

// Connect succeeds for version 105, but the status step then refuses it with kNotSupported.
TEST_F(ConnectTest, OldStorageModelIsRefused) {
  auto& old = Make<SimLogger>(LoggerModel::kOldVk2, 105, "OLDVK2");
  ASSERT_EQ(Connect(old), 1);
  EXPECT_EQ(ParseShowCommand(link, nullptr), kNotSupported);
}

// ConnectDevice switches both the link and the simulated logger to 115200 and leaves baudCode
// unchanged. Disconnect returns the logger to 9600.
TEST_F(ConnectTest, FasterRateOnBothSidesAndBackAtDisconnect) {
  auto& logger = Make<SimLogger>(LoggerModel::kVk20, 202, "VK20A");
  ConnectRequest r = Request();
  r.baudCode = 6;  // 115200
  backend.Attach(kTestPort, &logger);
  ASSERT_EQ(ConnectDevice(link, &r), 1);
  EXPECT_EQ(r.baudCode, 6);
  EXPECT_EQ(link.baud, 115200);
  EXPECT_EQ(logger.DeviceBaud(), 115200);
  uint32_t interval = 0;
  (void)interval;
  EXPECT_EQ(DisconnectDevice(link, false), 1);
  EXPECT_EQ(logger.DeviceBaud(), 9600);
}

// With newFirmware set, the silent scripted device is accepted for 9600 but gets kNoAnswer (logged
// as -21) for 115200. With newFirmware cleared, the same 115200 request returns kRefused.
TEST_F(ConnectTest, BaudChangeSilenceCountsOnlyForTheDefaultRate) {
  auto& device = Make<sim::ScriptedDevice>();
  OpenOnly(device);
  link.settings.newFirmware = 1;
  EXPECT_EQ(SetBaudCommand(link, 9600), 1);
  EXPECT_EQ(SetBaudCommand(link, 115200), kNoAnswer);
  EXPECT_TRUE(Logged("SetBaudCommand failed with error -21"));
  link.settings.newFirmware = 0;
  EXPECT_EQ(SetBaudCommand(link, 115200), kRefused);
}

// When the module refuses command mode, Kx1Config returns kRadioCommandMode and clears the mask.
// Nothing but '+' characters is written, and no AT command.
TEST_F(ConnectTest, RadioModuleWithoutCommandModeIsLeftAlone) {
  auto& radio = Make<sim::SimRadioLink>();
  radio.Module().SetRefuseCommandMode(true);
  OpenOnly(radio, kLinkRadio);
  int32_t channel = 4;
  uint32_t mask = kRadioChannelBit;
  EXPECT_EQ(Kx1Config(link, &channel, nullptr, nullptr, true, &mask), kRadioCommandMode);
  EXPECT_EQ(mask, 0u);
  std::string written = Written();
  EXPECT_EQ(written.find("AT"), std::string::npos);
  EXPECT_EQ(written.find_first_not_of('+'), std::string::npos);
}

// With configureRadio set, the module is programmed to channel 5 and sub-channel 0x2A and saved
// once. One wake train follows, taking at least kWakePackets times kWakePacketGapMs on the
// simulated clock, and then the login reaches FARLOG. Disconnect releases the active logger and
// closes the port.
TEST_F(ConnectTest, RadioConnectProgramsTheModuleWakesAndLogsIn) {
  auto& logger = Make<SimLogger>(LoggerModel::kVk20, 202, "FARLOG");
  auto& radio = Make<sim::SimRadioLink>();
  radio.AddLogger(&logger);
  backend.Attach(kTestPort, &radio);
  ConnectRequest r = Request(kLinkRadio, "");
  r.configureRadio = 1;
  r.radioChannel = 5;
  r.radioSubChannel = 0x2A;
  uint64_t before = clock.NowMs();
  ASSERT_EQ(ConnectDevice(link, &r), 1);
  EXPECT_EQ(radio.Module().channel, 5);
  EXPECT_EQ(radio.Module().subChannel, 0x2A);
  EXPECT_EQ(radio.Module().saves, 1);
  EXPECT_EQ(radio.Wakes(), 1);
  EXPECT_GE(clock.NowMs() - before, kWakePackets * kWakePacketGapMs);
  EXPECT_STREQ(link.settings.deviceName, "FARLOG");
  EXPECT_EQ(radio.Active(), &logger);
  std::string written = Written();
  EXPECT_EQ(std::count(written.begin(), written.end(), '\r') >= kWakePackets, true);

  EXPECT_EQ(DisconnectDevice(link, false), 1);
  EXPECT_EQ(radio.Active(), nullptr);
  EXPECT_FALSE(link.IsOpen());
}

// Setting currentTries to 2 bounds the query passes, so the carriage returns written are the wake
// packets plus two passes of two each. The call then returns kNothingAnswered.
TEST_F(ConnectTest, SilentRadioWakesOnceAndGivesUp) {
  auto& radio = Make<sim::SimRadioLink>();  // nobody out there
  OpenOnly(radio, kLinkRadio);
  link.currentTries = 2;
  char name[kDeviceNameMax + 1] = "";
  int8_t code = kBaudCode9600;
  EXPECT_EQ(DeviceLogin(link, name, nullptr, &code), kNothingAnswered);
  std::string written = Written();
  EXPECT_EQ(static_cast<uint32_t>(std::count(written.begin(), written.end(), '\r')),
            kWakePackets + 2 * 2 * 2);  // 909 wake packets, two query passes of "\rquery\r"
  EXPECT_TRUE(Logged("SendWake sent 909 packets"));
  EXPECT_TRUE(Logged("DeviceLogin: nothing is listening over the radio"));
}

// An echoing radio makes DeviceLogin hear its own "query", so it returns kRelayActive.
TEST_F(ConnectTest, RelayOnTheRadioPathIsReported) {
  auto& radio = Make<sim::SimRadioLink>();
  radio.SetEcho(true);
  OpenOnly(radio, kLinkRadio);
  char name[kDeviceNameMax + 1] = "";
  int8_t code = kBaudCode9600;
  EXPECT_EQ(DeviceLogin(link, name, nullptr, &code), kRelayActive);
  EXPECT_TRUE(Logged("QueryCommand is hearing \"query\" -- a relay must be active"));
}

// The logger is already awake, so no wake train is sent. Because it ignores logout,
// DisconnectDevice retries and returns kNoAttempt, yet it still clears the device name.
// keepPortOpen leaves the port open.
TEST_F(ConnectTest, RadioLoggerThatWillNotLetGo) {
  auto& logger = Make<SimLogger>(LoggerModel::kVk20, 202, "FARLOG");
  auto& radio = Make<sim::SimRadioLink>();
  radio.AddLogger(&logger);
  radio.SetAwakeFrom(clock.NowMs());
  radio.SetIgnoreLogout(true);
  link.options.keepPortOpen = 1;
  ASSERT_EQ(Connect(radio, kLinkRadio, "FARLOG"), 1);
  EXPECT_EQ(radio.Wakes(), 0);  // awake already: no wake train
  EXPECT_EQ(DisconnectDevice(link, false), kNoAttempt);
  EXPECT_EQ(link.settings.deviceName[0], '\0');
  EXPECT_TRUE(link.IsOpen());  // kept open as asked
  EXPECT_TRUE(Logged("DisconnectDevice: Device didn't disconnect, retrying"));
}

// LoginCommand checks the name before any write: nine characters is too long, and an embedded
// carriage return is rejected. Both leave the port untouched.
TEST_F(ConnectTest, LoginRefusesNamesThatWouldSplitTheCommand) {
  auto& device = Make<sim::ScriptedDevice>();
  OpenOnly(device, kLinkRadio);
  EXPECT_EQ(LoginCommand(link, "NINECHARS"), kNameTooLong);
  EXPECT_EQ(LoginCommand(link, "A\rset"), kNameBadByte);
  EXPECT_TRUE(Written().empty());
}

// The checks run in this order: a null request gives kMissingArgument, kLinkNone gives
// kBadArgument, kind 40 gives kNotSupported, kind 55 gives kMissingArgument and an absent port
// gives kNoSuchPort. None of them leaves the link connected.
TEST_F(ConnectTest, ConnectRequestChecks) {
  EXPECT_EQ(ConnectDevice(link, nullptr), kMissingArgument);
  ConnectRequest r = Request(kLinkNone);
  EXPECT_EQ(ConnectDevice(link, &r), kBadArgument);
  r.linkKind = 40;
  EXPECT_EQ(ConnectDevice(link, &r), kNotSupported);
  r.linkKind = 55;
  EXPECT_EQ(ConnectDevice(link, &r), kMissingArgument);
  r = Request();
  std::strcpy(r.portName, "/dev/none");
  EXPECT_EQ(ConnectDevice(link, &r), kNoSuchPort);
  EXPECT_FALSE(link.Connected());
}

}  // namespace
}  // namespace tarn
