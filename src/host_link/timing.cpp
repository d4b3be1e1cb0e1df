#include "host_link/timing.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "host_link/platform.h"

namespace tarn {
namespace {

// Set by tests before any update starts; read by every update thread.
std::atomic<Clock*> gClock{nullptr};
thread_local Clock* tThreadClock = nullptr;

}  // namespace

uint64_t RealClock::NowMs() {
  return SteadyMs();
}

void RealClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock& CurrentClock() {
  static RealClock real;  // keeps no state: any number of threads may share it
  if (tThreadClock) return *tThreadClock;
  Clock* shared = gClock.load(std::memory_order_acquire);
  return shared ? *shared : real;
}

void SetClock(Clock* clock) {
  gClock.store(clock, std::memory_order_release);
}

void SetThreadClock(Clock* clock) {
  tThreadClock = clock;
}

uint32_t MsTick() {
  return static_cast<uint32_t>(CurrentClock().NowMs());
}

int SleepPumping(uint32_t ms) {
  CurrentClock().SleepMs(ms);
  return 0;
}

int32_t UtcOffsetSeconds() {
  std::time_t now = std::time(nullptr);
  std::tm utc = UtcTime(now);
  const std::tm local = LocalTime(now);
  // Read the UTC broken-down time as if it were local standard time.
  utc.tm_isdst = 0;
  std::time_t asLocal = std::mktime(&utc);
  int32_t offset = static_cast<int32_t>(now - asLocal);
  if (local.tm_isdst > 0) offset += 3600;
  return offset;
}

bool LibraryProgressHook(uint32_t, uint32_t, int) {
  return true;
}
void LibraryTrafficHook(const char*) {}

}  // namespace tarn
