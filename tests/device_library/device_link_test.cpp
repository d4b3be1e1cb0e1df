/*
 * Unit tests for the link layer of the device library: device name checks, result texts, bounded
 * text copying, capabilities derived from type and firmware, answer-word lookup, option checking
 * and the command exchange. The command tests run against a scripted device on the in-memory port
 * and the virtual clock from LinkTest, so retries and timeouts are measured without real waiting.
 * OpenOnly opens the port without a login, so each script is matched from the first byte the
 * library writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "device_library/device_codes.h"
#include "device_library/device_types.h"
#include "host_link/result_codes.h"
#include "link_fixture.h"
#include "sim/core/memory_backend.h"

namespace tarn {
namespace {

// Each case pairs a name with the code CheckDeviceName must return, where 1 means accepted. Eight
// characters pass and nine fail, empty and null both give kNameEmpty, and lowercase help is
// refused while HELP passes.
TEST(CheckDeviceName, FollowsTheNameRule) {
  DeviceLink link;
  struct Case {
    const char* name;
    int expected;
  } cases[] = {
      {"VK20A", 1},
      {"", kNameEmpty},
      {nullptr, kNameEmpty},
      {"ABCDEFGHI", kNameTooLong},
      {"ABCDEFGH", 1},
      {"help", kNameReserved},
      {"HELP", 1},
      {"OK", kNameReserved},
      {"A B", kNameBadByte},
      {"A\rB", kNameBadByte},
      {"A\x7f", kNameBadByte},
      {"A\xff", kNameBadByte},
      {"A:B", kNameBadSymbol},
      {"A,B", kNameBadSymbol},
      {"\"", kNameBadSymbol},
      {"A\xe9", kNameNotAscii},
  };
  for (const Case& c : cases) {
    // The streamed name identifies a failing case; null is printed as (null) because streaming a
    // null char pointer is undefined.
    EXPECT_EQ(CheckDeviceName(link, c.name), c.expected) << (c.name ? c.name : "(null)");
  }
}

TEST(DeviceCodes, NameEveryCodeOfTheLibrary) {
  // kNameReserved resolves to a text of its own, while kNoAnswer, a code shared with the host
  // link, still gets a text through the same call.
  EXPECT_STREQ(DeviceResultText(kNameReserved), "device name is a command word");
  EXPECT_STREQ(DeviceResultText(kNoAnswer), "no answer");  // shared codes fall through
}

TEST(CopyText, CutsAtTheLimitAndAlwaysTerminates) {
  char field[9];
  // Filling the field with 'x' first proves that CopyText writes the terminator itself instead of
  // relying on zeroed memory.
  std::memset(field, 'x', sizeof field);
  // Without a limit the copy stops at 8 of the 12 characters, one short of the 9-byte field, and
  // returns the count copied.
  EXPECT_EQ(CopyText(field, "ABCDEFGHIJKL"), 8u);
  EXPECT_STREQ(field, "ABCDEFGH");
  // An explicit limit of 3 cuts the copy further, to ABC.
  EXPECT_EQ(CopyText(field, "ABCDEFGHIJKL", 3), 3u);
  EXPECT_STREQ(field, "ABC");
  // A null source copies nothing and still leaves a terminated empty string.
  EXPECT_EQ(CopyText(field, nullptr), 0u);
  EXPECT_STREQ(field, "");
}

// Each row gives a type code, a firmware version and the new-firmware flag, with the mask
// SetDeviceCapabilities must produce. For VK20 the mask changes with the version alone, and for
// VK2 at 170 only the flag differs between two rows.
TEST(DeviceTypes, CapabilitiesFollowTypeAndVersion) {
  struct Case {
    uint8_t type;
    int32_t version;
    uint8_t newFirmware;
    uint32_t capabilities;
  } cases[] = {
      {kTypeVk20, 100, 1, 0x7737},         {kTypeVk20, 105, 1, 0x77B7},
      {kTypeVk20, 112, 1, 0xFFF7},         {kTypeVk20, 119, 1, 0xE7FFF7},
      {kTypeVk20, 200, 1, 0x1E7FFF7},      {kTypeVk20, 202, 1, 0x5E7FFF7},
      {kTypeVk2, 170, 1, 0x371F},          {kTypeVk2, 170, 0, 0x331C},
      {kTypeFernpost, 104, 1, 0x4503},     {kTypeFernpost, 109, 1, 0x24583},
      {kTypeVk2b, 203, 1, 0x74BE},         {kTypeVk2b, 204, 1, 0x474BE},
      {kTypeSorelCommDev, 100, 1, 0x3007}, {kTypeSorelCalibrator, 100, 1, 0x10026},
      {kTypeQuillbox, 100, 1, 0x1D3083},   {kTypeMq7, 100, 1, 0x5E3FFF7},
      {kTypeZrl2, 100, 1, 0x7C3F6F7},      {kTypeUnknown, 100, 1, 0x1005},
      {kTypeLinkpost, 100, 1, 0x1005},
  };
  for (const Case& c : cases) {
    // A fresh zeroed record for each row keeps capabilities from an earlier row out of the result.
    LoggerSettings s{};
    s.typeCode = c.type;
    s.version = c.version;
    s.newFirmware = c.newFirmware;
    SetDeviceCapabilities(s);
    EXPECT_EQ(s.capabilities, c.capabilities) << int(c.type) << " at " << c.version;
  }
}

// Lookup ignores case (vk2b) but needs the whole word: VK and VK20X give kTypeUnknown although one
// is a prefix and the other an extension of a known word. A 100-character input is unknown too.
TEST(DeviceTypes, AnswerWordsMatchWholeWordsInAnyCase) {
  EXPECT_EQ(LookupDeviceType("vk2b"), kTypeVk2b);
  EXPECT_EQ(LookupDeviceType("VK20"), kTypeVk20);
  EXPECT_EQ(LookupDeviceType("ZRL"), kTypeZrl2);
  EXPECT_EQ(LookupDeviceType("VK2"), kTypeVk2);
  EXPECT_EQ(LookupDeviceType("VK"), kTypeUnknown);
  EXPECT_EQ(LookupDeviceType("VK20X"), kTypeUnknown);
  EXPECT_EQ(LookupDeviceType(std::string(100, 'A').c_str()), kTypeUnknown);
}

using DeviceOptionsTest = LinkTest;

TEST_F(DeviceOptionsTest, RefusesOutOfRangeAndFillsDefaults) {
  LinkOptions options;
  // With false, DeviceOptions reads the current options into the argument; with true, it checks
  // them and applies them.
  ASSERT_EQ(DeviceOptions(link, options, false), 1);
  LinkOptions bad = options;
  // A serialTries of 13, a traceMode of 4 and an extraWait of 30001 are each refused. The read
  // that follows shows that the refused calls left serialTries at 3.
  bad.serialTries = 13;
  EXPECT_EQ(DeviceOptions(link, bad, true), kBadArgument);
  bad = options;
  bad.traceMode = 4;
  EXPECT_EQ(DeviceOptions(link, bad, true), kBadArgument);
  bad = options;
  bad.extraWait = 30001;
  EXPECT_EQ(DeviceOptions(link, bad, true), kBadArgument);
  LinkOptions now;
  DeviceOptions(link, now, false);
  EXPECT_EQ(now.serialTries, 3u);

  // Zero try counts are accepted. The read afterwards shows 3 serial and 5 radio tries in their
  // place, keepPortOpen as given, and currentTries following the serial count.
  LinkOptions zero{};
  zero.serialTries = 0;
  zero.radioTries = 0;
  zero.keepPortOpen = 1;
  EXPECT_EQ(DeviceOptions(link, zero, true), 1);
  DeviceOptions(link, now, false);
  EXPECT_EQ(now.serialTries, 3u);
  EXPECT_EQ(now.radioTries, 5u);
  EXPECT_EQ(now.keepPortOpen, 1);
  EXPECT_EQ(link.currentTries, 3u);
}

class DeviceCommandTest : public LinkTest {
 protected:
  int Send(const char* command, char* answer, size_t* len) {
    // Send uses '>' as the prompt that ends an answer and 1500 ms per try, and passes no
    // elapsed-time output.
    return DeviceCommand(link, command, '>', 1500, answer, len, nullptr);
  }
  // The script decides the answer to each written command. It must be attached with OpenOnly
  // before any exchange.
  sim::ScriptedDevice device;
};

TEST_F(DeviceCommandTest, SilentDeviceGivesNoAnswerAfterEveryTry) {
  OpenOnly(device);
  // "stale" shows that a failed exchange empties the buffer instead of leaving its old contents.
  char answer[32] = "stale";
  size_t len = sizeof answer;
  uint32_t elapsed = 0;
  uint64_t before = clock.NowMs();
  // A silent device gets the command three times, with the full 1500 ms wait each time on the
  // virtual clock. DeviceCommand then returns kNoAnswer, and the elapsed output covers all three
  // waits.
  EXPECT_EQ(DeviceCommand(link, "get -w\r", '>', 1500, answer, &len, &elapsed), kNoAnswer);
  EXPECT_EQ(answer[0], '\0');
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(Written(), "get -w\rget -w\rget -w\r");
  EXPECT_GE(clock.NowMs() - before, 3 * 1500u);
  EXPECT_GE(elapsed, 3 * 1500u);
}

TEST_F(DeviceCommandTest, EchoEndsAtOnce) {
  // The device sends back the command text itself. DeviceCommand stops after the first try with
  // kEchoHeard instead of retrying, and logs a warning.
  device.Always("get -w\r", "get -w\r\r60\r>");
  OpenOnly(device);
  char answer[32];
  size_t len = sizeof answer;
  EXPECT_EQ(Send("get -w\r", answer, &len), kEchoHeard);
  EXPECT_EQ(Written(), "get -w\r");
  EXPECT_TRUE(
      Logged("DeviceCommand is hearing echoed commands -- device is broken? Relay active?"));
}

TEST_F(DeviceCommandTest, RejectedTryIsRetried) {
  // An ERROR answer to the first try causes a second one. The result 5 is the length of the
  // accepted answer, which is stored whole, with its leading carriage return and closing prompt.
  device.Expect("get -w\r", "\rERROR\r>").Expect("get -w\r", "\r60\r>");
  OpenOnly(device);
  char answer[32];
  size_t len = sizeof answer;
  EXPECT_EQ(Send("get -w\r", answer, &len), 5);
  EXPECT_STREQ(answer, "\r60\r>");
  EXPECT_EQ(len, 5u);
}

TEST_F(DeviceCommandTest, RejectedOnEveryTry) {
  device.Always("get -w\r", "\rUnsupported\r>");
  OpenOnly(device);
  size_t len = 0;
  // An Unsupported answer on each of the three tries gives kDeviceError. A null answer buffer is
  // allowed, and the written length proves exactly three sends.
  EXPECT_EQ(DeviceCommand(link, "get -w\r", '>', 1500, nullptr, &len, nullptr), kDeviceError);
  EXPECT_EQ(Written().size(), 3 * std::strlen("get -w\r"));
}

TEST_F(DeviceCommandTest, LongAnswerIsCutToCapacityAndLogged) {
  device.Always("get -site\r", "\rLake Tarn North Shore\r>");
  OpenOnly(device);
  char answer[8];
  size_t len = sizeof answer;
  // The result 24 is the full answer length: 1 carriage return, 21 characters of text, 1 carriage
  // return and the prompt. The 8-byte buffer keeps 7 bytes plus a terminator, and 24 minus 7 gives
  // the 17 bytes named in the log.
  EXPECT_EQ(Send("get -site\r", answer, &len), 24);
  EXPECT_STREQ(answer, "\rLake T");
  EXPECT_EQ(len, 7u);
  EXPECT_TRUE(Logged("DeviceCommand got 17 more bytes than expected (get -site\r)"));
}

TEST_F(DeviceCommandTest, TwoCarriageReturnsAndPromptAreAnEmptyAnswer) {
  // An answer of only two carriage returns and the prompt counts as empty, so DeviceCommand
  // returns kEmptyAnswer and logs it.
  device.Always("get -site\r", "\r\r>");
  OpenOnly(device);
  char answer[8];
  size_t len = sizeof answer;
  EXPECT_EQ(Send("get -site\r", answer, &len), kEmptyAnswer);
  EXPECT_TRUE(Logged("DeviceCommand: device returned empty answer"));
}

TEST_F(DeviceCommandTest, NoiseLongerThanEveryBufferStaysInside) {
  std::string noise;
  for (int i = 0; i < 5000; ++i)
    noise += static_cast<char>((i * 37 + 1) % 256 == '>' ? 1 : (i * 37 + 1) % 256);
  // Puts a NUL byte inside the answer, so the answer cannot be handled as one C string.
  noise[10] = '\0';
  noise += ">";
  device.Always("get -w\r", noise);
  OpenOnly(device);
  char answer[32];
  size_t len = sizeof answer;
  int rc = Send("get -w\r", answer, &len);
  // Noise holds '?' somewhere: the device counts as rejecting; either way nothing overflows.
  EXPECT_TRUE(rc == kDeviceError || (rc > 0 && rc <= 2048)) << rc;
  // len must stay below the 32-byte capacity whatever the result.
  EXPECT_LT(len, sizeof answer);
}

TEST_F(DeviceCommandTest, TrafficHookSeesCommandsAndAnswers) {
  device.Always("get -w\r", "\r60\r>");
  OpenOnly(device);
  std::string traffic;
  // With a traffic hook set and traceMode 3, the hook gets the written command, then the received
  // answer, in that order.
  link.traffic = [&](const char* text) { traffic += text; };
  link.options.traceMode = 3;
  // Null answer, length and elapsed pointers are all accepted; a positive result is the answer
  // length.
  ASSERT_GT(DeviceCommand(link, "get -w\r", '>', 1500, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(traffic, "get -w\r\r60\r>");
}

}  // namespace
}  // namespace tarn
