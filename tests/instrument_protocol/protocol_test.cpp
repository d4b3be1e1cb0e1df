// Connect, login, the firmware check, data erase, battery, clock and the reply-parsing queries,
// against simulated instruments and scripted replies.
#include <gtest/gtest.h>

#include <cstring>

#include "host_link/result_codes.h"
#include "instrument_fixture.h"
#include "instrument_protocol/calendar.h"

namespace tarn {
namespace {

TEST_F(InstrumentTest, ConnectIdentifiesAHydrel4) {
  Plug(15, 214);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(identity.type, 15);
  EXPECT_EQ(identity.version, 214u);
  EXPECT_STREQ(identity.versionText, "HS4 2.14");
  EXPECT_TRUE(identity.needsLogin);
  EXPECT_EQ(protocol.type, 15);
  // Connect copies the identity it reports into protocol.identity byte for byte, and fills the
  // snapshot with the same version and text.
  EXPECT_EQ(std::memcmp(&protocol.identity, &identity, sizeof identity), 0);
  EXPECT_EQ(protocol.snapshot.version, 214);
  EXPECT_STREQ(protocol.snapshot.versionText, "HS4 2.14");
  EXPECT_NE(LogText().find("TPConnect successfully connected to device"), std::string::npos);
  EXPECT_EQ(TPLogout(protocol, false), 1);
}

TEST_F(InstrumentTest, ConnectRefusesWhatThisUpdaterCannotUpdate) {
  struct Case {
    int type, version;
    const char* entry;
  } cases[] = {
      {3, 102, "TPConnect this firmware version is not supported"},  // Vk20 below 1.03
      {1, 300, "TPConnect this firmware version is not supported"},  // Vk2 never
  };
  // Each case replugs the device and logs out, so the port left open by one case does not carry
  // into the next connect.
  for (const Case& c : cases) {
    Plug(c.type, c.version);
    EXPECT_EQ(Connect(), kUnsupportedDevice);
    EXPECT_NE(LogText().find(c.entry), std::string::npos);
    TPLogout(protocol, false);
  }
  // An answer naming no known type is refused as well, and it leaves the identity at type 0 with
  // the display name UNKNOWN.
  auto& unknown = Own<sim::ScriptedDevice>();
  unknown.Always("get -ver", "\rXYZ 1.00\r>");
  PlugDevice(&unknown);
  EXPECT_EQ(Connect(), kUnsupportedDevice);
  EXPECT_NE(LogText().find("TPConnect this device must not be supported"), std::string::npos);
  EXPECT_EQ(identity.type, 0);
  EXPECT_STREQ(identity.displayName, "UNKNOWN");
}

TEST_F(InstrumentTest, ConnectReportsSilenceAndArguments) {
  // A silent simulator makes Connect give kNothingAnswered; the argument checks that follow need
  // no device to answer.
  Plug(15, 214).SetSilent(true);
  EXPECT_EQ(Connect(), kNothingAnswered);
  EXPECT_NE(LogText().find("TPConnect couldn't connect."), std::string::npos);
  EXPECT_EQ(TPConnect(protocol, "", 2, 3, &identity), kMissingArgument);
  EXPECT_EQ(TPConnect(protocol, kPort, 2, 3, nullptr), kMissingArgument);
  EXPECT_EQ(TPConnect(protocol, kPort, 2, 13, &identity), kBadArgument);  // tries above 12
}

TEST_F(InstrumentTest, LoginWithTheAccessCodeUnlocksSettings) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPLogin(protocol), 1);
  EXPECT_TRUE(hs4.LoggedIn());
  // The login line puts the access code behind "login *", and it is followed on the wire by CRLF
  // and a bare CR.
  EXPECT_NE(Wire().find(std::string("login *") + kAccessCode + "\r\n\r"), std::string::npos);
  // "logout" goes out only when asked for and the type logs in.
  EXPECT_EQ(TPLogout(protocol, true), 1);
  EXPECT_FALSE(hs4.LoggedIn());
}

TEST_F(InstrumentTest, LoginAcceptsTheCodeInTheReplyAndGivesUpAfterThreeRefusals) {
  auto& echoCode = Own<sim::ScriptedDevice>();
  // The reply contains the access code, and that alone is enough for TPLogin to report success.
  echoCode.Expect("\r\n\r", std::string("\rWelcome ") + kAccessCode + "\r>");
  PlugDevice(&echoCode);
  OpenOnly(15);
  EXPECT_EQ(TPLogin(protocol), 1);
  TSClose(protocol.link);

  auto& refuses = Own<sim::ScriptedDevice>();
  // Always answers every repeat the same way, so all the tries are refused; the log entry quotes
  // the reply with its control characters.
  refuses.Always("\r\n\r", "\rNope\r>");
  PlugDevice(&refuses);
  OpenOnly(15);
  EXPECT_EQ(TPLogin(protocol), kLoginRefused);
  EXPECT_NE(LogText().find("TPConnect couldn't log into the device"), std::string::npos);
  EXPECT_NE(LogText().find("heard \"\rNope\r>\""), std::string::npos);
}

TEST_F(InstrumentTest, FirmwareCheckVerdicts) {
  auto& second = Own<sim::ScriptedDevice>();
  // The first post answer is no verdict, so the check pauses and sends post again; the second
  // answer gives success after a single pause.
  second.Expect("post\r", "\rTesting...\r>").Expect("post\r", "\rCode Good!\r>");
  PlugDevice(&second);
  OpenOnly(15);
  // On the virtual clock the elapsed time counts the pauses without any real waiting.
  uint64_t start = clock.NowMs();
  EXPECT_EQ(TPCheckFirmware(protocol, false), 1);
  EXPECT_GE(clock.NowMs() - start, 1000u);
  EXPECT_LT(clock.NowMs() - start, 2000u);  // one pause only
  TSClose(protocol.link);

  auto& vague = Own<sim::ScriptedDevice>();
  // With postInit true the command is "post -init"; an answer that is neither verdict is retried
  // and ends in kNotUnderstood.
  vague.Always("post -init\r", "\rHmm\r>");
  PlugDevice(&vague);
  OpenOnly(4);
  start = clock.NowMs();
  EXPECT_EQ(TPCheckFirmware(protocol, true), kNotUnderstood);
  EXPECT_GE(clock.NowMs() - start, 3000u);  // a pause after each of the three
  TSClose(protocol.link);

  // The simulator with corrupt firmware answers with a rejection, which comes back as kRefused
  // rather than kNotUnderstood.
  Plug(15, 214).SetCorruptFirmware(true);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPCheckFirmware(protocol, false), kRefused);
}

TEST_F(InstrumentTest, DataErase) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPEraseData(protocol), 1);
  EXPECT_EQ(hs4.dataRecords, 0);
  // A broken data flash turns the same erase into kDataMemoryBroken, and it is logged with an
  // entry of its own.
  hs4.SetBrokenDataFlash(true);
  EXPECT_EQ(TPEraseData(protocol), kDataMemoryBroken);
  EXPECT_NE(LogText().find("TPEraseData failed due to a broken DataFlash"), std::string::npos);
  TPLogout(protocol, false);

  // A Hydrel Lite has no data erase: nothing is sent.
  Plug(6, 120);
  ASSERT_EQ(Connect(), 1);
  // The wire length is taken before the call to prove that an unsupported erase sends no bytes at
  // all.
  size_t sent = Wire().size();
  EXPECT_EQ(TPEraseData(protocol), kNotSupported);
  EXPECT_EQ(Wire().size(), sent);
}

TEST_F(InstrumentTest, BatteryLevel) {
  auto& device = Own<sim::ScriptedDevice>();
  device.Expect("get -batt\r", "\r\n87\r\n>").Expect("get -batt\r", "\r\nabc\r\n>");
  PlugDevice(&device);
  OpenOnly(7);
  // Starting at 5 shows whether the call wrote percent; the failed parse below leaves the last
  // good 87 in place.
  int percent = 5;
  EXPECT_EQ(TPCheckBattery(protocol, &percent), 1);
  EXPECT_EQ(percent, 87);
  EXPECT_EQ(TPCheckBattery(protocol, &percent), kNotUnderstood);
  EXPECT_EQ(percent, 87);
  EXPECT_EQ(TPCheckBattery(protocol, nullptr), kMissingArgument);
}

TEST_F(InstrumentTest, ClockOfASecondsInstrumentIsSetToLocalWallTime) {
  test::ScopedTimeZone zone("UTC0");
  // 2026-12-07 09:00:00 local (UTC here).
  SetCalendarSource([] { return static_cast<std::time_t>(1796634000); });
  sim::SimInstrument& hs4 = Plug(15, 214);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPSetTime(protocol), 1);
  // Restores the normal calendar source once the time has been sent.
  SetCalendarSource(nullptr);
  EXPECT_NE(Wire().find("set -sec 849949200\r"), std::string::npos);
  EXPECT_NE(LogText().find("TPSetTime set the time to: 849949200"), std::string::npos);
  (void)hs4;
  TPLogout(protocol, false);

  // A type whose row does not set the clock refuses.
  Plug(6, 120);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPSetTime(protocol), kNotSupported);
}

TEST_F(InstrumentTest, ClockOfOtherInstrumentsIsSetAsTimeAndDate) {
  test::ScopedTimeZone zone("UTC0");
  sim::SimInstrument& tq9 = Plug(7, 100);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPSetTime(protocol), 1);
  // This type is sent "set -t " instead of "set -sec", and the simulator ends up holding a date
  // value.
  EXPECT_NE(Wire().find("set -t "), std::string::npos);
  EXPECT_FALSE(tq9.values["date"].empty());
}

TEST_F(InstrumentTest, ClockSetFollowsTheLocalZone) {
  test::ScopedTimeZone zone("EST5");  // five hours behind UTC
  SetCalendarSource([] { return static_cast<std::time_t>(1796634000); });
  Plug(22, 105);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPSetTime(protocol), 1);
  SetCalendarSource(nullptr);
  // EST5 puts local wall time 18000 seconds behind the UTC case, so 849949200 becomes 849931200.
  EXPECT_NE(Wire().find("set -sec 849931200\r"), std::string::npos);
}

TEST_F(InstrumentTest, GetValueStringTakesTheFirstLine) {
  auto& device = Own<sim::ScriptedDevice>();
  // Scripted answers are used in order for each command: two for get -sn, three bare prompts for
  // get -x, and an error and then a value for get -y.
  device.Expect("get -sn\r", "\r\nABC123\r\n>")
      .Expect("get -sn\r", "\r\nABCDEFGHIJKLMNOPQRS\r\n>")
      .Expect("get -x\r", "\r>")
      .Expect("get -x\r", "\r>")
      .Expect("get -x\r", "\r>")
      .Expect("get -y\r", "\rError: no y\r>")
      .Expect("get -y\r", "\r\nY1\r\n>");
  PlugDevice(&device);
  OpenOnly(15);
  char value[16];
  // The 15 caps the characters that are copied; the buffer holds 16 so that the terminator fits
  // after a cut.
  EXPECT_EQ(GetValueString(protocol, "get -sn", 2000, value, 15), 1);
  EXPECT_STREQ(value, "ABC123");
  EXPECT_EQ(GetValueString(protocol, "get -sn", 2000, value, 15), 1);
  EXPECT_STREQ(value, "ABCDEFGHIJKLMNO");  // cut to 15
  // A reply that begins with the prompt carries no value line; the script gives all three tries
  // that reply before kNotUnderstood.
  EXPECT_EQ(GetValueString(protocol, "get -x", 2000, value, 15), kNotUnderstood);
  EXPECT_NE(LogText().find("GetValueString found a leading prompt character executing command "
                           "\"get -x\""),
            std::string::npos);
  EXPECT_EQ(GetValueString(protocol, "get -y", 2000, value, 15), 1);  // "Error" is tried again
  EXPECT_STREQ(value, "Y1");
}

TEST_F(InstrumentTest, GetValueLongReadsASignedNumber) {
  auto& device = Own<sim::ScriptedDevice>();
  // -5 checks that the sign is parsed; "bright" is not a number, so the stored value stays -5.
  device.Expect("get -lang\r", "\r\n-5\r\n>").Always("get -contr\r", "\r\nbright\r\n>");
  PlugDevice(&device);
  OpenOnly(6);
  long value = 0;
  EXPECT_EQ(GetValueLong(protocol, "get -lang", 2000, &value), 1);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(GetValueLong(protocol, "get -contr", 2000, &value), kNotUnderstood);
  EXPECT_EQ(value, -5);
}

TEST_F(InstrumentTest, CollectorAndRestorerTakeTheSerialNumberFirst) {
  sim::SimInstrument& px = Plug(17, 110);
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(TPLogin(protocol), 1);
  // Positions are compared only within the bytes sent by this call, so traffic from connect and
  // login cannot satisfy the order check.
  size_t from = Wire().size();
  EXPECT_EQ(GetInstInfo(protocol, 0x802), 1);
  std::string sent = Wire().substr(from);
  EXPECT_LT(sent.find("get -sn\r"), sent.find("get -config\r"));
  EXPECT_STREQ(protocol.settings.serialNumber, px.values["sn"].c_str());
  EXPECT_EQ(protocol.settings.collectedMask, 0x802u);

  from = Wire().size();
  EXPECT_EQ(SetInstInfo(protocol, 0x802), 1);
  sent = Wire().substr(from);
  EXPECT_LT(sent.find("set -sn "), sent.find("set -config "));
}

TEST_F(InstrumentTest, SerialNumberReadAsOkIsReadAgain) {
  auto& device = Own<sim::ScriptedDevice>();
  // A first reply of "OK" is not taken as a serial number; the collector asks again and keeps the
  // second answer.
  device.Expect("get -sn\r", "\r\nOK\r\n>").Expect("get -sn\r", "\r\nQ-17\r\n>");
  PlugDevice(&device);
  OpenOnly(24);
  EXPECT_EQ(GetInstInfo(protocol, kInstSelSerialNumber), 1);
  EXPECT_STREQ(protocol.settings.serialNumber, "Q-17");
}

TEST_F(InstrumentTest, CalibrationListEndsAtTheFirstMissingSlot) {
  sim::SimInstrument& qb = Plug(14, 120);
  ASSERT_EQ(Connect(), 1);
  // Slot 3 is queried, comes back missing and is left empty; that first gap ends the list, so slot
  // 4 is never requested.
  EXPECT_EQ(GetInstInfo(protocol, kInstSelCalList), 1);
  EXPECT_STREQ(protocol.settings.valueSlots[2], qb.values["cal 2"].c_str());
  EXPECT_EQ(protocol.settings.valueSlots[3][0], '\0');
  EXPECT_NE(Wire().find("get -cal 3\r"), std::string::npos);
  EXPECT_EQ(Wire().find("get -cal 4\r"), std::string::npos);
}

TEST_F(InstrumentTest, RestorerSendsNothingForBitsThatNameNoSetting) {
  Plug(15, 214);
  ASSERT_EQ(Connect(), 1);
  size_t sent = Wire().size();
  // 0x10200 names no setting for this type, so nothing is written; a selector of 0 gives 0 in both
  // directions.
  EXPECT_EQ(SetInstInfo(protocol, 0x10200), kNotUnderstood);
  EXPECT_EQ(Wire().size(), sent);
  EXPECT_EQ(SetInstInfo(protocol, 0), 0);
  EXPECT_EQ(GetInstInfo(protocol, 0), 0);
}

TEST_F(InstrumentTest, FailedSettingsDoNotStopTheOthers) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(TPLogin(protocol), 1);
  ASSERT_EQ(GetInstInfo(protocol, 0x20000842), 1);
  // With config refused, the other selected settings are still written, so the result is
  // kPartlyDone and tadj gets its collected value back over "old".
  hs4.RefuseSet("config");
  hs4.values["tadj"] = "old";
  EXPECT_EQ(SetInstInfo(protocol, 0x20000842), kPartlyDone);
  EXPECT_EQ(hs4.values["tadj"], protocol.settings.tadj);
}

}  // namespace
}  // namespace tarn
