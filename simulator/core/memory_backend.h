// In-memory serial ports for unit tests: the driver talks to a simulated Device through the same
// backend seam as a real port, on the current clock (usually a VirtualClock, so waits cost
// nothing). Scripted exchanges are a Device too (ScriptedDevice).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_link/serial_backend.h"
#include "sim/core/device.h"

namespace tarn::sim {

class MemoryBackend : public SerialBackend {
 public:
  // Devices are not owned. A name that has no device gives kNoSuchPort.
  void Attach(const std::string& portName, Device* device);
  void Detach(const std::string& portName);

  // Makes the named port give kPortBusy to Open.
  void SetBusy(const std::string& portName, bool busy);

  // The cable is pulled: every read and write of the open port fails as a vanished adapter does.
  void PullCable(const std::string& portName);

  // Every byte costs 10 / baud seconds in each direction (off by default).
  void SetLineTiming(bool on) { lineTiming_ = on; }

  // Everything the host wrote to the named port since it was attached, in order.
  const std::string& Written(const std::string& portName);

  int Open(const std::string& name, std::unique_ptr<SerialPort>* out) override;

  struct PortState;

 private:
  std::map<std::string, std::shared_ptr<PortState>> ports_;
  bool lineTiming_ = false;
};

// A device that follows a script: each step expects some bytes from the host (a substring of
// what arrived since the last step) and answers with its reply after a delay. Steps with an empty
// expectation answer whatever arrives next. Bytes that match no step are ignored.
class ScriptedDevice : public Device {
 public:
  struct Step {
    std::string expect;
    std::string reply;
    uint32_t delayMs = 0;
  };

  ScriptedDevice& Expect(std::string expect, std::string reply, uint32_t delayMs = 0);
  // Answer this reply to every line that contains expect, for as long as the script runs.
  ScriptedDevice& Always(std::string expect, std::string reply, uint32_t delayMs = 0);

  void OnReceive(std::string_view bytes, Line& line) override;
  int32_t DeviceBaud() const override { return baud_; }
  void SetDeviceBaud(int32_t baud) { baud_ = baud; }

  bool Finished() const { return steps_.empty(); }
  size_t Remaining() const { return steps_.size(); }
  const std::string& Received() const { return received_; }

 private:
  std::deque<Step> steps_;
  std::vector<Step> always_;
  std::string pending_;
  std::string received_;
  int32_t baud_ = 9600;
};

}  // namespace tarn::sim
