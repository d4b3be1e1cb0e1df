// Save and restore through the other two kinds of device: a data logger, whose settings travel
// as a logger settings record, and a digital sensor behind the handheld reader.
#include <gtest/gtest.h>

#include <string>

#include "host_link/result_codes.h"
#include "instrument_fixture.h"
#include "instrument_protocol/settings_file.h"
#include "sim/logger/sim_logger.h"
#include "sim/sdi12/sdi_sensor.h"

namespace tarn {
namespace {

TEST_F(InstrumentTest, LoggerSettingsComeBackFromTheFile) {
  // Owned by the fixture so that the scripted logger outlives the protocol's link.
  auto& logger = Own<sim::SimLogger>(sim::LoggerModel::kVk20, 202, "FIELD1");
  PlugDevice(&logger);
  const std::string path = dir.File("Vk20.settings.txt");
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(identity.type, kInstrumentVk20);
  const auto before = logger.values;
  int saved = TPSaveInfo(protocol, path.c_str());
  // A logger save may end in kPartlyDone instead of 1, and either one passes; the streamed value
  // shows the actual code when neither holds.
  ASSERT_TRUE(saved == 1 || saved == kPartlyDone) << saved;
  EXPECT_TRUE(protocol.settingsHeld);
  TPLogout(protocol, false);

  // The firmware load forgot the logger's site and interval.
  logger.values["site"] = "";
  logger.values["w"] = "1";
  // Dropping the held settings makes the restore read the file rather than what the save left in
  // memory.
  protocol.ClearSettings();
  ASSERT_EQ(Connect(), 1);
  int restored = TPRestoreInfo(protocol, path.c_str(), nullptr);
  EXPECT_TRUE(restored == 1 || restored == kPartlyDone) << restored;
  EXPECT_EQ(logger.values["site"], before.at("site"));
  EXPECT_EQ(logger.values["w"], before.at("w"));
}

TEST_F(InstrumentTest, LoggerWithoutANameIsNotSaved) {
  // Built as in the test above but with "" in place of "FIELD1"; the save then stops with
  // kNoLoggerName and holds nothing at all.
  auto& logger = Own<sim::SimLogger>(sim::LoggerModel::kVk20, 202, "");
  PlugDevice(&logger);
  const std::string path = dir.File("Vk20.settings.txt");
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(TPSaveInfo(protocol, path.c_str()), kNoLoggerName);
  EXPECT_FALSE(protocol.settingsHeld);
  EXPECT_EQ(protocol.heldMask, 0u);
}

TEST_F(InstrumentTest, DigitalSensorCalibrationsComeBackFromTheFile) {
  auto& sensor = Own<sim::SdiSensor>(sim::SdiSensor::Model('z'));
  sensor.State().calibration = "4 0.125 0.5";
  sensor.State().serialNumber = "Q4E-881";
  PlugDevice(&sensor);
  // The port is opened and the type set without any identifying exchange, so no version query
  // reaches the sensor.
  OpenOnly(kInstrumentDigitalSensor);
  const std::string path = dir.File("Digital Sensor.settings.txt");
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  // The file names its type on a quoted line that ends in CRLF.
  EXPECT_NE(test::ReadFile(path).find("type=\"Digital Sensor\"\r\n"), std::string::npos);

  sensor.State().calibration = "";
  sensor.State().serialNumber = "";
  protocol.ClearSettings();
  // Any positive result passes here; what matters is that both cleared fields come back.
  EXPECT_GT(TPRestoreInfo(protocol, path.c_str(), nullptr), 0);
  EXPECT_EQ(sensor.State().calibration, "4 0.125 0.5");
  EXPECT_EQ(sensor.State().serialNumber, "Q4E-881");
}

}  // namespace
}  // namespace tarn
