// A device between the pseudo-terminal and the simulated instrument that notes every byte on the
// line, each at the rate in force when it crossed, and the time the device itself took before each
// answer. Traffic of the connected loader (the framed commands) is kept apart from the hand-over
// (boot request, "$" and "#"), whose answers arrive inside the fixed pauses of the loader engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "sim/core/device.h"
#include "sim/loader/resident_loader.h"

namespace tarn::bench {

struct Traffic {
  uint64_t bytesToDevice = 0;
  uint64_t bytesToHost = 0;
  double wireSeconds = 0;    // every byte at 10 / baud seconds
  double deviceSeconds = 0;  // the device's own time before its answers
  uint64_t answers = 0;
};

class WireMeter : public sim::Device {
 public:
  WireMeter(sim::Device& port, const sim::ResidentLoader& loader) : port_(port), loader_(loader) {}

  void OnReceive(std::string_view bytes, sim::Line& line) override;
  void OnOpen(sim::Line& line) override { port_.OnOpen(line); }
  void OnClose(sim::Line& line) override { port_.OnClose(line); }
  int32_t DeviceBaud() const override { return port_.DeviceBaud(); }

  // Only touch these while the runner is stopped or through PtyRunner::WithDevice.
  const Traffic& Framed() const { return framed_; }
  const Traffic& Handover() const { return handover_; }
  // When the last framed command reached the device: the end of the loader phase as the line
  // sees it.
  std::chrono::steady_clock::time_point LastFramed() const { return lastFramed_; }
  void Reset() { framed_ = handover_ = Traffic{}; }

 private:
  sim::Device& port_;
  const sim::ResidentLoader& loader_;
  Traffic framed_;
  Traffic handover_;
  std::chrono::steady_clock::time_point lastFramed_{};
};

}  // namespace tarn::bench
