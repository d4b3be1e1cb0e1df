// A whole firmware load over a real pseudo-terminal, in real time, against the simulated loader.
#include <gtest/gtest.h>

#include <chrono>

#include "host_link/result_codes.h"
#include "loader/host_bsl.h"
#include "sim/core/pty_runner.h"
#include "sim/loader/resident_loader.h"
#include "test_support/loader_test_support.h"

namespace tarn {
namespace {

TEST(LoaderPty, BuiltInImageIsLoadedEndToEnd) {
  sim::ResidentLoader device;
  device.SetLoaderBaud(57600);
  device.Fill(0x2100, 0xFA00, 0x00);
  sim::PtyRunner runner(&device);
  ASSERT_EQ(runner.Start(), 0);

  HostBSL link(nullptr);
  ASSERT_EQ(link.constructionError, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(BSLConnect(link, runner.Path().c_str(), 57600, true, 3), 21);
  EXPECT_GT(BSLEraseINFO(link, 0x1000, 3, 64, true), 0);
  EXPECT_GT(BSLEraseFlash(link, 0x2100, 0x1FF00, true), 0);
  EXPECT_GT(BSLSendFirmware(link, true), 0);
  EXPECT_GT(BSLSendVectors(link), 0);
  EXPECT_EQ(BSLDisconnect(link), 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  runner.Stop();

  test::ExpectFlashHoldsImage(link.image, device, true);
  EXPECT_EQ(device.BadFrames(), 0);
  EXPECT_EQ(device.Restarts(), 1);
  // About 700 exchanges: a frame is one write and a reply one read, so the pauses dominate.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

}  // namespace
}  // namespace tarn
