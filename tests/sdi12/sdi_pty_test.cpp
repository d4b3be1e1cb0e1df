// The save and restore of a digital sensor over a real pseudo-terminal, in real time.
#include <gtest/gtest.h>

#include "host_link/serial.h"
#include "host_link/serial_backend.h"
#include "sdi12/sdi12.h"
#include "sim/core/pty_runner.h"
#include "sim/sdi12/sdi_sensor.h"

namespace tarn {
namespace {

using sim::SdiSensor;

TEST(SdiPty, ReadAllThenWriteAllRestoresTheSensor) {
  sim::SdiSensorState before = SdiSensor::Model(kSdiSkyla41, "372");
  before.address = '3';
  before.serialNumber = "SK-4107";
  before.calibration = "0.001 1.5 -2.25";
  before.calibration2 = "1 1.2 1.4 1.6 1.8";
  before.calibration3 = "3 5 7";
  SdiSensor sensor(before);
  // The retry without the wake meets the LF of the address query's reply on a real line.
  sensor.MissOnce("X4");
  sim::PtyRunner runner(&sensor);
  ASSERT_EQ(runner.Start(), 0);

  SerialLink link;
  link.backend = &PlatformSerialBackend();
  ASSERT_EQ(TSOpen(link, runner.Path().c_str(), kDefaultBaud), 1);
  SdiChannel channel(nullptr, &link);
  channel.timeoutMs = 500;  // the simulated sensor answers within 20 ms; keeps the miss short
  ASSERT_EQ(SDIReadAll(channel), 1);
  EXPECT_EQ(channel.address, '3');
  EXPECT_EQ(channel.sensorVersion, 372u);

  // New firmware: everything back to the factory state.
  runner.WithDevice([](sim::Device& device) {
    auto& fresh = static_cast<SdiSensor&>(device).State();
    fresh = SdiSensor::Model(kSdiSkyla41, "380");
  });
  EXPECT_EQ(SDIWriteAll(channel), 1);
  TSClose(link);
  runner.Stop();

  const sim::SdiSensorState& after = sensor.State();
  EXPECT_EQ(after.address, before.address);
  EXPECT_EQ(after.serialNumber, before.serialNumber);
  EXPECT_EQ(after.calibration, before.calibration);
  EXPECT_EQ(after.calibration2, before.calibration2);
  EXPECT_EQ(after.calibration3, before.calibration3);
}

}  // namespace
}  // namespace tarn
