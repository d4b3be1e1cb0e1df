// Timing helpers shared by every protocol layer. All time is read through a replaceable clock so
// that protocol tests run on virtual time: a 14-second reboot wait costs a unit test nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarn {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

// Steady real time.
class RealClock : public Clock {
 public:
  uint64_t NowMs() override;
  void SleepMs(uint32_t ms) override;
};

// Time that only moves when someone sleeps on it (or advances it). Safe to share between threads,
// though updates that run side by side usually get one each (SetThreadClock).
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(uint64_t startMs = 1'000'000) : now_(startMs) {}
  uint64_t NowMs() override { return now_.load(std::memory_order_relaxed); }
  void SleepMs(uint32_t ms) override { now_.fetch_add(ms, std::memory_order_relaxed); }
  void Advance(uint64_t ms) { now_.fetch_add(ms, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> now_;
};

// The clock in use: the calling thread's own when it has one, else the process's; a null
// argument restores real time.
Clock& CurrentClock();
void SetClock(Clock* clock);
// A clock for the calling thread alone, ahead of the process's: several updates on threads of one
// process each run on their own virtual time. Null takes it away again.
void SetThreadClock(Clock* clock);

// Installs a virtual clock for the lifetime of the object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) { SetClock(clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// Installs a clock for the calling thread for the lifetime of the object.
class ScopedThreadClock {
 public:
  explicit ScopedThreadClock(Clock* clock) { SetThreadClock(clock); }
  ~ScopedThreadClock() { SetThreadClock(nullptr); }
  ScopedThreadClock(const ScopedThreadClock&) = delete;
  ScopedThreadClock& operator=(const ScopedThreadClock&) = delete;
};

// Milliseconds of the current clock, wrapping at 32 bits like every tick in the system.
uint32_t MsTick();

// Waits ms milliseconds on the current clock; always returns 0. The update runs on a thread of its
// own, so a wait never holds up the window.
int SleepPumping(uint32_t ms);

// The local zone's offset from UTC in seconds, east positive, daylight saving included.
int32_t UtcOffsetSeconds();

// Phases reported to the progress hooks of the logger library and the loader engine.
constexpr int kProgressRunning = 1;
constexpr int kProgressFinished = 2;

// The logger library's progress/cancel hook (always "go on") and traffic hook (does nothing).
bool LibraryProgressHook(uint32_t total, uint32_t done, int phase);
void LibraryTrafficHook(const char* text);

}  // namespace tarn
