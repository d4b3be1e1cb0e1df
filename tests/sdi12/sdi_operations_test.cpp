/*
 * Exercises the sensor-level operations built on the exchange: SDIReadAll, which saves address,
 * type, version, identity, serial number and up to three calibrations into the channel, and
 * SDIWriteAll, which puts them back, along with the single reads and writes they use. Each case
 * swaps in a simulated sensor and checks the channel fields, the commands the sensor received, the
 * return codes and the log. A parameterised suite then runs one WPT-2 through a save and a restore
 * under faulty replies.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdi12/sdi_parse.h"
#include "sdi_fixture.h"

namespace tarn {
namespace {

using sim::SdiSensor;

class SdiOperations : public SdiTest {
 protected:
  // Assigning replaces the sensor in place, so the backend, attached to &sensor in SetUp, keeps
  // reaching it. Its command log starts empty, but the channel keeps whatever earlier steps stored
  // in it.
  void UseSensor(sim::SdiSensorState state) { sensor = SdiSensor(std::move(state)); }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
};

// Reading everything from each kind of sensor: which calibrations come back and which defaults
// are put in.
TEST_F(SdiOperations, ReadAllBySensorType) {
  // The expected defaults are built from the library's own constants: default A is its tail
  // without the first character, and B and C are the values inside the stored default replies.
  const std::string defaultA(kSdiDefaultATail.substr(1));
  const std::string defaultB = SdiReplyValue(kSdiDefaultCalibrationB).data();
  const std::string defaultC = SdiReplyValue(kSdiDefaultCalibrationC).data();
  struct Case {
    const char* name;
    uint8_t type;
    const char* version;
    std::optional<std::string> xa;  // nullopt: the sensor answers "ERROR" to "Xa"
    std::string calibration;        // expected
    std::string calibration2;       // expected
    bool hasCalibration3;
  };
  const std::string cal = "0.000123 1.25 -0.5";
  const std::string cal2 = "1 1.5 2.0 2.5 3.0";
  const Case cases[] = {
      {"SKYLA 41", kSdiSkyla41, "356", cal2, cal, cal2, true},
      {"PG-1", kSdiPg1, "356", std::nullopt, "", "", false},
      {"VANTA 12", kSdiVanta12, "356", cal2, cal, cal2, false},
      {"WPT-6", kSdiWpt6, "356", cal2, cal, cal2, false},
      {"WPT-2 without Xa default", kSdiWpt2, "300", "1 2", cal, "1 2", false},
      {"RV-TM has no Xa", kSdiRvTm, "356", std::nullopt, cal, "", false},
      {"Q4E 380 still default A", kSdiQ4e, "380", " " + defaultA, cal, defaultB, false},
      {"Q4E 380 own Xa", kSdiQ4e, "380", cal2, cal, cal2, false},
      {"Q4E 350 no Xa", kSdiQ4e, "350", std::nullopt, cal, defaultA, false},
      {"Q4M 420 no Xa", kSdiQ4m, "420", std::nullopt, cal, "", false},
      {"JN3 300 no Xa", kSdiJn3, "300", std::nullopt, cal, defaultA, false},
      {"JN3 380 no Xa", kSdiJn3, "380", std::nullopt, cal, defaultC, false},
      {"CTD 339 old calibration", kSdiCtd, "339", std::nullopt,
       "1.000 -2.000000e+02 2.000000e+00 0.000000e+00 15.0 25.0", "", false},
      {"Z3 340 keeps it", kSdiZ3, "340", std::nullopt, "1 100 600 0 10 20 0 0 25", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SdiSensorState state = SdiSensor::Model(c.type, c.version);
    state.address = '4';
    // CTD and Z3 get the old nine-number calibration. The CTD at version 339 has it converted,
    // while the Z3 at 340 keeps it as is.
    if (c.type == kSdiCtd || c.type == kSdiZ3) state.calibration = "1 100 600 0 10 20 0 0 25";
    state.hasCalibration2 = c.xa.has_value();
    // A leading space in xa only marks the row where the sensor holds default A. The space is
    // stripped before the sensor stores it, and for that Q4E row the expected second calibration
    // is default B.
    if (c.xa) state.calibration2 = c.xa->front() == ' ' ? c.xa->substr(1) : *c.xa;
    UseSensor(state);

    ASSERT_EQ(SDIReadAll(channel), 1);
    EXPECT_EQ(channel.address, '4');
    EXPECT_EQ(channel.sensorType, c.type);
    // The version comes back as a number, for example "356" becomes 356.
    EXPECT_EQ(channel.sensorVersion, static_cast<uint32_t>(std::stoi(c.version)));
    // The stored identity is the identification reply without its first three characters.
    EXPECT_EQ(std::string(channel.identity), sensor.Identification().substr(3));
    EXPECT_EQ(std::string(channel.serialNumber), state.serialNumber);
    EXPECT_EQ(std::string(channel.calibration), c.calibration);
    EXPECT_EQ(std::string(channel.calibration2), c.calibration2);
    EXPECT_EQ(channel.hasCalibration3, c.hasCalibration3);
    EXPECT_EQ(std::string(channel.calibration3), c.hasCalibration3 ? state.calibration3 : "");
  }
}

TEST_F(SdiOperations, Q4eCalibrationLosesItsMinusOnes) {
  sim::SdiSensorState state = SdiSensor::Model(kSdiQ4e, "350");
  state.calibration = "-1 0.5 -1";
  UseSensor(state);
  ASSERT_EQ(SDIReadAll(channel), 1);
  // On a Q4E each "-1" in the main calibration is replaced by "+0", so "-1 0.5 -1" becomes "+0 0.5
  // +0".
  EXPECT_STREQ(channel.calibration, "+0 0.5 +0");
  EXPECT_TRUE(Logged("SDIGetSensorCalibration updated X4 to remove '-1'"));

  // Other sensors keep theirs.
  state.model = "WPT-2";
  state.type = kSdiWpt2;
  // knowsType lets the sensor report its type itself, so the same calibration on a WPT-2 comes
  // back unchanged.
  state.knowsType = true;
  UseSensor(state);
  ASSERT_EQ(SDIReadAll(channel), 1);
  EXPECT_STREQ(channel.calibration, "-1 0.5 -1");
}

// Replies that do not hold what is read from them stop the save with a code that says so.
TEST_F(SdiOperations, ReadAllRefusesReplyItCannotUse) {
  const struct {
    const char* name;
    std::string command;
    std::string reply;
    int result;
  } cases[] = {
      {"five-character identification", "?I!", "013AB\r", kSdiNotUnderstood},
      {"version not digits", "?I!", "013HALVERN WPT-2 3a6\r", kSdiNotUnderstood},
      {"empty X4", "?X4!", "0\r", kSdiEmptyReply},
      {"X4 ERROR", "?X4!", "0ERROR\r", kSdiSensorError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseSensor(SdiSensor::Model(kSdiWpt2));
    sensor.Override(c.command, c.reply);
    EXPECT_EQ(SDIReadAll(channel), c.result);
    // After a reply it cannot use, SDIReadAll sends nothing more, so the offending command is the
    // last one the sensor saw.
    EXPECT_EQ(sensor.Commands().back(), c.command);  // nothing more asked after it
  }
  EXPECT_TRUE(Logged("SDIGetSensorVersion could not read the identification \"013AB\r\""));
}

TEST_F(SdiOperations, ReadAllStopsWhenTheWpt2SecondCalibrationFails) {
  UseSensor(SdiSensor::Model(kSdiWpt2));
  sensor.FailWith("Xa");
  // An ERROR to Xa on a WPT-2 fails the whole read, whereas an ERROR to Xg on a SKYLA 41 only
  // leaves the third calibration absent.
  EXPECT_EQ(SDIReadAll(channel), kSdiSensorError);
  EXPECT_TRUE(Logged("SDIGetSensorCalibration recieved \"ERROR\" response looking for Xa"));
}

TEST_F(SdiOperations, MissingThirdCalibrationIsNoFailure) {
  UseSensor(SdiSensor::Model(kSdiSkyla41));
  sensor.FailWith("Xg");
  EXPECT_EQ(SDIReadAll(channel), 1);
  EXPECT_FALSE(channel.hasCalibration3);
  EXPECT_STREQ(channel.calibration3, "");
  EXPECT_TRUE(Logged("SDIGetSensorCalibration recieved \"ERROR\" response looking for Xg"));
}

TEST_F(SdiOperations, SilentSensorFailsTheSave) {
  sensor.SetMode(SdiSensor::Mode::kSilent);
  EXPECT_EQ(SDIReadAll(channel), kSdiNoAnswer);
  EXPECT_TRUE(Logged("SDIGetSensorVersion recieved error -21"));
}

TEST_F(SdiOperations, SensorTypeFromX8OrFromTheModel) {
  const struct {
    const char* name;
    uint8_t type;
    bool knowsType;
    bool typeAsNumber;
    bool x8Error;
    int result;
    uint8_t expected;
  } cases[] = {
      {"character", kSdiSkyla41, true, false, false, 1, kSdiSkyla41},
      {"number", kSdiRvTe, true, true, false, 1, kSdiRvTe},
      {"Q4E by model", kSdiQ4e, false, false, false, 1, kSdiQ4e},
      {"RV-TE by model after ERROR", kSdiRvTe, true, false, true, 1, kSdiRvTe},
      {"unknown model", 55, false, false, false, kSdiTypeUnknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SdiSensorState state = SdiSensor::Model(c.type);
    state.knowsType = c.knowsType;
    state.typeAsNumber = c.typeAsNumber;
    UseSensor(state);
    if (c.x8Error) sensor.FailWith("X8");
    // The identity is cleared before each call so a model stored in an earlier case cannot decide
    // this one.
    channel.identity[0] = '\0';
    EXPECT_EQ(SDIGetSensorType(channel), c.result);
    // The type comes from X8, sent as a character or as a number, or from the model when X8 is not
    // known or answers ERROR. An unknown model gives kSdiTypeUnknown and type 0.
    EXPECT_EQ(channel.sensorType, c.expected);
  }
  EXPECT_TRUE(Logged("SDIGetSensorType found sensor type as \"122\""));
  EXPECT_TRUE(Logged("SDIGetSensorType couldn't detirmine sensor type"));
}

TEST_F(SdiOperations, SerialNumberAbsentOrRefused) {
  sensor.Override("?X#!", "0\r\n");
  // An empty serial-number reply counts as no serial number and returns 0, while ERROR returns
  // kSdiSensorError. In both cases the stored number stays empty.
  EXPECT_EQ(SDIGetSensorSN(channel), 0);
  EXPECT_STREQ(channel.serialNumber, "");

  UseSensor(SdiSensor::Model(kSdiWpt2));
  sensor.FailWith("X#");
  EXPECT_EQ(SDIGetSensorSN(channel), kSdiSensorError);
  EXPECT_STREQ(channel.serialNumber, "");

  // Nothing to write back then.
  EXPECT_EQ(SDISetSensorSN(channel), 0);
  EXPECT_TRUE(Logged("SDISetSensorSN didn't find a valid serial number"));
}

TEST_F(SdiOperations, WritingSerialNumberAndAddress) {
  CopyText(channel.serialNumber, "SN-77");
  EXPECT_EQ(SDISetSensorSN(channel), 1);
  EXPECT_EQ(sensor.State().serialNumber, "SN-77");
  EXPECT_TRUE(Logged("SDISetSensorSN successfully set sensor serial number to \"SN-77\""));

  EXPECT_EQ(SDISetSensorAddress(channel, '7'), 1);
  EXPECT_EQ(sensor.State().address, '7');
  // The address change is sent to '0', as "0A7!" shows. After it the sensor answers at '7', so the
  // next change to '3' gets no reply.
  EXPECT_EQ(sensor.Commands().back(), "0A7!");

  // Only a sensor at '0' hears the change.
  EXPECT_EQ(SDISetSensorAddress(channel, '3'), kSdiNoReply);

  UseSensor(SdiSensor::Model(kSdiWpt2));
  // A reply that does not carry the new address is kSdiNotUnderstood.
  sensor.Override("0A5!", "0\r");
  EXPECT_EQ(SDISetSensorAddress(channel, '5'), kSdiNotUnderstood);
  EXPECT_TRUE(Logged("SDISetSensorAddress could not set sensor address to '5'"));

  // A character that is no address is not sent at all.
  UseSensor(SdiSensor::Model(kSdiWpt2));
  EXPECT_EQ(SDISetSensorAddress(channel, '\0'), kSdiBadAddress);
  EXPECT_EQ(SDISetSensorAddress(channel, '?'), kSdiBadAddress);
  // Addresses '\0' and '?' are rejected before anything reaches the sensor.
  EXPECT_TRUE(sensor.Commands().empty());

  sensor.FailWith("X#");
  // The channel still holds "SN-77", so this failure is the write itself being refused.
  EXPECT_EQ(SDISetSensorSN(channel), kSdiSensorError);
}

TEST_F(SdiOperations, CalibrationWritesByType) {
  const struct {
    const char* name;
    uint8_t type;
    bool hasCalibration3;
    std::vector<std::string> commands;
  } cases[] = {
      {"SKYLA 41", kSdiSkyla41, true, {"?X5c1!", "?Xbc2!", "?Xgc3!"}},
      {"SKYLA 41 without Xg", kSdiSkyla41, false, {"?X5c1!", "?Xbc2!"}},
      {"Q4E", kSdiQ4e, false, {"?X5c1!", "?Xbc2!"}},
      {"WPT-6 keeps Xb", kSdiWpt6, false, {"?X5c1!"}},
      {"Z3", kSdiZ3, false, {"?X5c1!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseSensor(SdiSensor::Model(c.type));
    // The writes are chosen from the channel's sensorType and nothing is asked of the sensor
    // first, as each expected list holds only writes. X5 carries the main calibration, Xb the
    // second where the type has one, and Xg the third only when hasCalibration3 is set.
    channel.sensorType = c.type;
    CopyText(channel.calibration, "c1");
    CopyText(channel.calibration2, "c2");
    CopyText(channel.calibration3, "c3");
    channel.hasCalibration3 = c.hasCalibration3;
    EXPECT_EQ(SDISetSensorCalibration(channel, nullptr), 1);
    EXPECT_EQ(sensor.Commands(), c.commands);
  }
  EXPECT_TRUE(Logged("SDISetSensorCalibration successfully set sensor Xg calibration to \"c3\""));

  // A calibration given by the caller goes in place of the channel's.
  UseSensor(SdiSensor::Model(kSdiZ3));
  EXPECT_EQ(SDISetSensorCalibration(channel, "given"), 1);
  EXPECT_EQ(sensor.State().calibration, "given");
}

TEST_F(SdiOperations, CalibrationWriteNothingToDoOrRefused) {
  // A rain gauge has no calibration: nothing goes on the wire.
  UseSensor(SdiSensor::Model(kSdiPg1));
  channel.sensorType = kSdiPg1;
  CopyText(channel.calibration, "c1");
  // Return 0 means there was nothing to write: a type without calibration, or an empty main
  // calibration. The wire stays empty in both cases.
  EXPECT_EQ(SDISetSensorCalibration(channel, nullptr), 0);
  EXPECT_EQ(Wire(), "");

  channel.sensorType = kSdiZ3;
  channel.calibration[0] = '\0';
  EXPECT_EQ(SDISetSensorCalibration(channel, nullptr), 0);
  EXPECT_EQ(Wire(), "");

  // "ERROR" on every attempt.
  UseSensor(SdiSensor::Model(kSdiZ3));
  sensor.FailWith("X5");
  CopyText(channel.calibration, "c1");
  EXPECT_EQ(SDISetSensorCalibration(channel, nullptr), kSdiSensorError);
  // An ERROR is retried on every try, so the sensor sees X5 exactly kSdiTries times.
  EXPECT_EQ(sensor.Commands().size(), kSdiTries);
  EXPECT_TRUE(Logged("SDISetSensorCalibration did not set sensor calibration"));

  // The main calibration confirmed but the second never answered: not a success.
  UseSensor(SdiSensor::Model(kSdiJn3));
  // The channel still holds "c1" from before, so X5 succeeds. The empty reply to Xb then makes the
  // whole write kSdiNoReply even though the main calibration was set.
  sensor.Override("?Xbc2!", "0\r");
  channel.sensorType = kSdiJn3;
  CopyText(channel.calibration2, "c2");
  EXPECT_EQ(SDISetSensorCalibration(channel, nullptr), kSdiNoReply);
  EXPECT_EQ(sensor.State().calibration, "c1");
}

TEST_F(SdiOperations, WriteAllTriesEveryWriteAndReportsTheFailure) {
  UseSensor(SdiSensor::Model(kSdiSkyla41));
  sensor.FailWith("X5");
  channel.sensorType = kSdiSkyla41;
  channel.address = '2';
  CopyText(channel.serialNumber, "SN-9");
  CopyText(channel.calibration, "c1");
  CopyText(channel.calibration2, "c2");
  // SDIWriteAll goes on after the failed X5: serial number, address and second calibration are all
  // written, and the failure is still returned.
  EXPECT_EQ(SDIWriteAll(channel), kSdiSensorError);
  EXPECT_EQ(sensor.State().serialNumber, "SN-9");
  EXPECT_EQ(sensor.State().address, '2');
  EXPECT_EQ(sensor.State().calibration2, "c2");
}

TEST_F(SdiOperations, ConvertOldCalibrationOnlyBelowVersion340) {
  CopyText(channel.calibration, "1 100 600 0 10 20 0 0 25");
  channel.sensorVersion = 340;
  EXPECT_EQ(ConvertOldCalibration(channel), 0);
  EXPECT_STREQ(channel.calibration, "1 100 600 0 10 20 0 0 25");
  channel.sensorVersion = 339;
  // The cut-off is version 340: 340 is left alone and returns 0, while 339 is rewritten into the
  // six-value form and returns 1.
  EXPECT_EQ(ConvertOldCalibration(channel), 1);
  EXPECT_STREQ(channel.calibration, "1.000 -2.000000e+02 2.000000e+00 0.000000e+00 15.0 25.0");
}

// The save of a WPT-2 (two calibrations), new firmware, then the restore, with one odd reply on
// the way. The sensor ends its replies with CR LF as real sensors do. A calibration is either
// kept whole or the step that met it fails: nothing is stored or written back in part.
struct ReplyCase {
  const char* name;
  size_t calibrationLength;                       // of the sensor's main calibration
  std::function<void(SdiSensor&)> beforeSave;     // may be empty
  std::function<void(SdiSensor&)> beforeRestore;  // may be empty
  // saved is the expected result of SDIReadAll and restored that of SDIWriteAll. Below zero for
  // saved means the test stops right after checking that nothing was stored.
  int saved;
  int restored;  // when the save succeeded
};

std::string Calibration(size_t length) {
  std::string text = "0.5";
  while (text.size() < length) text += " " + std::to_string(text.size());
  text.resize(length);
  // Builds a calibration of exactly length characters that never ends in a space. For 18 the loop
  // reaches "0.5 3 5 7 9 11 14 17", which is cut to "0.5 3 5 7 9 11 14 "; the trailing space then
  // becomes '9', giving "0.5 3 5 7 9 11 149".
  if (text.back() == ' ') text.back() = '9';
  return text;
}

// gtest prints a parameter through this, so failures name the case instead of dumping its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

class SdiReplyTest : public SdiTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SdiReplyTest, SaveAndRestoreKeepCalibrationsWholeOrFail) {
  const ReplyCase& c = GetParam();
  sim::SdiSensorState before = SdiSensor::Model(kSdiWpt2);
  before.address = '3';
  before.calibration = Calibration(c.calibrationLength);
  before.calibration2 = Calibration(kSdiCalibrationMax);
  sensor = SdiSensor(before);
  if (c.beforeSave) c.beforeSave(sensor);

  ASSERT_EQ(SDIReadAll(channel), c.saved);
  if (c.saved < 0) {
    // A failed save must leave the main calibration empty, not partly filled.
    EXPECT_STREQ(channel.calibration, "");
    return;
  }
  EXPECT_EQ(channel.calibration, before.calibration);
  EXPECT_EQ(channel.calibration2, before.calibration2);

  // Replacing the whole state returns address and calibrations to the model's factory values, so a
  // passing restore proves SDIWriteAll put each one back.
  sensor.State() = SdiSensor::Model(kSdiWpt2);  // new firmware: factory settings
  if (c.beforeRestore) c.beforeRestore(sensor);
  EXPECT_EQ(SDIWriteAll(channel), c.restored);
  if (c.restored == 1) {
    EXPECT_EQ(sensor.State().address, before.address);
    EXPECT_EQ(sensor.State().calibration, before.calibration);
    EXPECT_EQ(sensor.State().calibration2, before.calibration2);
  }
}

// The overrides below use the same 18-character text as the sensor's calibration, so the
// overridden X4 reply and X5 command are exactly what the save and the restore exchange.
const std::string kShortCalibration = Calibration(18);

// Cases cover a missed command at each step, a calibration exactly kSdiCalibrationMax long, one
// character over, twice that length, and a reply with no CR in the save or in the restore. Each
// test is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Replies, SdiReplyTest,
    ::testing::Values(
        ReplyCase{"Plain", 18, {}, {}, 1, 1},
        // The retry after a missed command goes without the wake; the LF of the reply to the
        // address query is still on its way and must not be taken for the answer.
        ReplyCase{"MissedIdentification", 18, [](SdiSensor& s) { s.MissOnce("I"); }, {}, 1, 1},
        ReplyCase{"MissedCalibrationRead", 18, [](SdiSensor& s) { s.MissOnce("X4"); }, {}, 1, 1},
        ReplyCase{"MissedAddressChange", 18, {}, [](SdiSensor& s) { s.MissOnce("A"); }, 1, 1},
        ReplyCase{"MissedCalibrationWrite", 18, {}, [](SdiSensor& s) { s.MissOnce("X5"); }, 1, 1},
        ReplyCase{"LongestCalibration", kSdiCalibrationMax, {}, {}, 1, 1},
        ReplyCase{"CalibrationTooLongToKeep", kSdiCalibrationMax + 1, {}, {}, kSdiNotUnderstood, 0},
        ReplyCase{
            "CalibrationLongerThanAnyReply", 2 * kSdiCalibrationMax, {}, {}, kSdiNotUnderstood, 0},
        ReplyCase{"CalibrationWithoutCr",
                  18,
                  [](SdiSensor& s) { s.Override("?X4!", "3 " + kShortCalibration); },
                  {},
                  kSdiNotUnderstood,
                  0},
        ReplyCase{"ConfirmationWithoutCr",
                  18,
                  {},
                  [](SdiSensor& s) { s.Override("?X5" + kShortCalibration + "!", "0OK"); },
                  1,
                  kSdiNotUnderstood}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarn
