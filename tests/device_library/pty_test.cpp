// End to end: the library over a real pseudo-terminal against a simulated logger, in real time.
#include <gtest/gtest.h>

#include <cstring>

#include "device_library/connect.h"
#include "device_library/device_settings.h"
#include "device_library/device_types.h"
#include "sim/core/pty_runner.h"
#include "sim/logger/sim_logger.h"

namespace tarn {
namespace {

// Drives the whole path through a real pseudo-terminal: connect, read four settings and
// disconnect. At the end the simulated logger must no longer be logged in.
TEST(LoggerOverPty, ConnectSnapshotAndDisconnect) {
  sim::SimLogger logger(sim::LoggerModel::kVk20, 202, "PTYLOG");
  sim::PtyRunner runner(&logger);
  ASSERT_EQ(runner.Start(), 0);
  DeviceLink link;
  ASSERT_EQ(InitDeviceLink(link, nullptr), 1);
  ConnectRequest request{};
  // Keeps the strcpy below within portName if the pty path is long.
  ASSERT_LT(runner.Path().size(), sizeof request.portName);
  std::strcpy(request.portName, runner.Path().c_str());
  request.linkKind = kLinkSerial;
  // Connecting with baud code 2 leaves the link at 9600, as checked after the connect.
  request.baudCode = 2;
  ASSERT_EQ(ConnectDevice(link, &request), 1);
  EXPECT_EQ(link.settings.typeCode, kTypeVk20);
  EXPECT_EQ(link.baud, 9600);

  LoggerSettings record{};
  uint32_t selector = kSelName | kSelSite | kSelTrait | kSelRadioChannel;
  // Only the four selected settings are read, and their values come from the simulator's defaults.
  EXPECT_EQ(DeviceSettings(link, &record, &selector, 0), 1);
  EXPECT_STREQ(record.deviceName, "PTYLOG");
  EXPECT_STREQ(record.site, "Lake Tarn");
  EXPECT_EQ(record.radioChannel, 3);

  EXPECT_EQ(DisconnectDevice(link, false), 1);
  FreeDeviceLink(&link, false);
  runner.Stop();
  // LoggedIn is checked after Stop, so it shows that DisconnectDevice logged the device out.
  EXPECT_FALSE(logger.LoggedIn());
}

}  // namespace
}  // namespace tarn
