// The POSIX port backend over real pseudo-terminals.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/memory_backend.h"
#include "core/pty_runner.h"
#include "host_link/result_codes.h"
#include "host_link/serial.h"

namespace tarn {
namespace {

TEST(SerialPtyTest, ExchangeAndExclusiveUse) {
  sim::ScriptedDevice device;
  device.Always("ping\r", "\r\npong\r\n>");
  sim::PtyRunner runner(&device);
  ASSERT_EQ(runner.Start(), 0);

  SerialLink link;
  ASSERT_EQ(TSOpen(link, runner.Path().c_str(), 9600), 1);
  SerialLink second;
  EXPECT_EQ(TSOpen(second, runner.Path().c_str(), 9600), kPortBusy);

  for (int i = 0; i < 2; ++i) {
    TSFlush(link, 1);
    size_t n = 0;
    ASSERT_EQ(TSWrite(link, "ping\r", 5, &n), 5);
    ASSERT_EQ(TSWait(link, 1000, '>'), '>');
    char reply[32] = {};
    ASSERT_EQ(TSRead(link, reply, sizeof reply - 1, &n), 9);
    EXPECT_STREQ(reply, "\r\npong\r\n>");
  }

  EXPECT_EQ(TSClose(link), 1);
  EXPECT_EQ(TSOpen(second, runner.Path().c_str(), 57600), 1);  // released on close
  EXPECT_EQ(TSClose(second), 1);
  runner.Stop();
}

TEST(SerialPtyTest, MissingAndNonTerminalPortsAreNotPorts) {
  SerialLink link;
  EXPECT_EQ(TSOpen(link, "ttyTARNMISSING", 9600), kNoSuchPort);  // looked up under /dev
  EXPECT_EQ(TSOpen(link, "null", 9600), kNoSuchPort);            // /dev/null is no tty
  EXPECT_FALSE(link.IsOpen());
}

TEST(SerialPtyTest, PulledCableEndsAWaitAtOnce) {
  sim::ScriptedDevice device;
  sim::PtyRunner runner(&device);
  ASSERT_EQ(runner.Start(), 0);
  SerialLink link;
  ASSERT_EQ(TSOpen(link, runner.Path().c_str(), 9600), 1);
  runner.PullCable();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TSWait(link, 5000, '>'), kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  size_t n = 0;
  EXPECT_EQ(TSWrite(link, "x", 1, &n), kNoAnswer);
  EXPECT_EQ(TSClose(link), 1);
}

// On a timed line every byte costs 10 / baud seconds once in each direction, also when the host's
// write reaches the device in two pieces: the second piece waits for the first to be on the line.
TEST(SerialPtyTest, LineTimingChargesEveryByteOnceEachWay) {
  constexpr int32_t kBaud = 57600;
  constexpr uint32_t kDeviceMs = 10;
  sim::ScriptedDevice device;
  device.SetDeviceBaud(kBaud);
  device.Always("\r", "+\r", kDeviceMs);
  sim::PtyRunner runner(&device);
  runner.SetLineTiming(true);
  ASSERT_EQ(runner.Start(), 0);
  SerialLink link;
  ASSERT_EQ(TSOpen(link, runner.Path().c_str(), kBaud), 1);

  const std::string first(300, 'A');
  const std::string second = std::string(299, 'A') + "\r";
  size_t n = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(TSWrite(link, first.data(), first.size(), &n), 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(TSWrite(link, second.data(), second.size(), &n), 300);
  ASSERT_EQ(TSWait(link, 1000, '\r'), '\r');
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  const double line = (600 + 2) * 10'000.0 / kBaud + kDeviceMs;  // 114.5 ms
  EXPECT_GE(ms, line - 0.5);
  EXPECT_LT(ms, line + 40);  // a loaded machine wakes threads late, but not by much
  EXPECT_EQ(TSClose(link), 1);
  runner.Stop();
}

}  // namespace
}  // namespace tarn
