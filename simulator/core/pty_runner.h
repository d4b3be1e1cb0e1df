// Plays a simulated Device on a pseudo-terminal, in real time, on a thread of its own: the host
// opens PtyRunner::Path() as it would open /dev/ttyUSB0. Used by the end-to-end tests, the
// benchmark and tarnbsl-sim. The device is called only from the runner's thread; inspect it after
// Stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/core/device.h"

namespace tarn::sim {

class PtyRunner {
 public:
  explicit PtyRunner(Device* device);
  ~PtyRunner();
  PtyRunner(const PtyRunner&) = delete;
  PtyRunner& operator=(const PtyRunner&) = delete;

  // Creates the pseudo-terminal and starts the thread. Returns 0 or a negated errno.
  int Start();
  void Stop();

  // The slave's path, for example /dev/pts/3.
  const std::string& Path() const { return path_; }

  // Every byte costs 10 / baud seconds in each direction (off by default; set before Start). The
  // line carries one chunk after another, and a device's answer is timed from the arrival of the
  // last byte it answers, not from when the runner's thread got round to it.
  void SetLineTiming(bool on) { lineTiming_ = on; }

  // The cable is pulled: the host's end hangs up. The runner stops.
  void PullCable();

  // Runs fn on the runner's thread while the device is not being called (for fault switches).
  template <typename Fn>
  void WithDevice(Fn fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    fn(*device_);
  }

  class PtyLine;

 private:
  void Run();

  Device* device_;
  int master_ = -1;
  int slaveKeep_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool lineTiming_ = false;
};

}  // namespace tarn::sim
