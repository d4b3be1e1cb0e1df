// The POSIX port backend over real pseudo-terminals.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "host_link/result_codes.h"
#include "host_link/serial.h"
#include "sim/core/memory_backend.h"
#include "sim/core/pty_runner.h"
#include "test_support/test_support.h"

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
    TSFlush(link, FlushMode::kDiscardInput);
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

// A failed open as the user is told of it. A user outside the port's group (EACCES, EPERM) is
// told to join it; a port held by another program (its exclusive mode: EBUSY; its lock:
// EWOULDBLOCK) is in use. Tests run as root, whom no device mode keeps out, so the system's error
// is handed in here rather than provoked.
struct OpenErrorCase {
  const char* name;
  int systemError;
  int result;
};

class PortOpenErrorTest : public ::testing::TestWithParam<OpenErrorCase> {};

TEST_P(PortOpenErrorTest, TellsTheCauseApart) {
  EXPECT_EQ(PortOpenError(GetParam().systemError), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Errno, PortOpenErrorTest,
                         ::testing::Values(OpenErrorCase{"NotInGroup", EACCES, kPortNoPermission},
                                           OpenErrorCase{"NotPermitted", EPERM, kPortNoPermission},
                                           OpenErrorCase{"HeldExclusive", EBUSY, kPortBusy},
                                           OpenErrorCase{"Locked", EWOULDBLOCK, kPortBusy},
                                           OpenErrorCase{"Missing", ENOENT, kNoSuchPort},
                                           OpenErrorCase{"NoUart", EIO, kNoSuchPort},
                                           OpenErrorCase{"Other", EINVAL, -EINVAL}),
                         [](const auto& info) { return std::string(info.param.name); });

// The group named in the remedy is the one that owns the device node.
TEST(PortOwnerGroupTest, NamesTheDeviceNodesGroup) {
  test::TempDir dir;
  std::string node = dir.File("ttyUSB0");
  test::WriteFile(node, "");
  EXPECT_EQ(PortOwnerGroup(dir.File("ttyUSB9")), "") << "no such node";
  if (chown(node.c_str(), static_cast<uid_t>(-1), 0) == 0) {
    EXPECT_EQ(PortOwnerGroup(node), "") << "root's group is no remedy";
  }

  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr || chown(node.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) != 0)
    GTEST_SKIP() << "no \"dialout\" group to give the node";
  EXPECT_EQ(PortOwnerGroup(node), "dialout");
}

}  // namespace
}  // namespace tarn
