// The lock that holds a port for a whole update: other holders in this process and other live
// processes are kept out, stale locks are taken over, and planted links are never followed.
#include "host_link/port_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "host_link/result_codes.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

class PortLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before = PortLockFolder();
    SetPortLockFolder(dir.path().string());
  }
  void TearDown() override { SetPortLockFolder(before); }
  std::string LockFile() const { return dir.File("LCK..ttyLOCKTEST0"); }

  test::TempDir dir;
  std::string before;
};

TEST_F(PortLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  PortLock first, second;
  ASSERT_EQ(first.Acquire("ttyLOCKTEST0"), 1);
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(test::ReadFile(LockFile()), std::string(10 - std::to_string(getpid()).size(), ' ') +
                                            std::to_string(getpid()) + "\n");
  EXPECT_EQ(second.Acquire("/dev/ttyLOCKTEST0"), kPortBusy);
  first.Release();
  EXPECT_FALSE(std::filesystem::exists(LockFile()));
  EXPECT_EQ(second.Acquire("ttyLOCKTEST0"), 1);
}

TEST_F(PortLockTest, ALiveProcessesLockCountsAndADeadOnesDoesNot) {
  // The parent (the test runner) lives; a child that has exited does not.
  test::WriteFile(LockFile(), "     " + std::to_string(getppid()) + "\n");
  PortLock lock;
  EXPECT_EQ(lock.Acquire("ttyLOCKTEST0"), kPortBusy);

  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  test::WriteFile(LockFile(), std::to_string(child) + "\n");
  EXPECT_EQ(lock.Acquire("ttyLOCKTEST0"), 1);
}

TEST_F(PortLockTest, APlantedLinkIsNotFollowed) {
  const std::string target = dir.File("precious");
  test::WriteFile(target, "keep me");
  std::filesystem::create_symlink(target, LockFile());
  PortLock lock;
  EXPECT_EQ(lock.Acquire("ttyLOCKTEST0"), kPortBusy);
  EXPECT_EQ(test::ReadFile(target), "keep me");
}

TEST(PortLockName, NamesTheDeviceBehindTheLink) {
  test::TempDir dir;
  EXPECT_EQ(PortLockName("ttyUSB7"), "LCK..ttyUSB7");
  EXPECT_EQ(PortLockName("/dev/pts/4242"), "LCK..pts_4242");
  const std::string link = dir.File("hydrel4");
  std::filesystem::create_symlink("/dev/null", link);
  EXPECT_EQ(PortLockName(link), "LCK..null");
}

}  // namespace
}  // namespace tarn
