// The simulator framework: every simulated device (resident loader, data loggers, instruments,
// SDI-12 sensors behind the handheld reader) is a Device. A Device never sees a file descriptor;
// it is plugged into a line that is either in memory (unit tests on virtual time, see
// memory_backend.h) or a pseudo-terminal (end-to-end tests and tarnbsl-sim, see pty_runner.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarn::sim {

// The device's end of the line.
class Line {
 public:
  virtual ~Line() = default;
  // Milliseconds of the line's clock (virtual in memory, steady real time on a pty).
  virtual uint64_t NowMs() = 0;
  // Sends bytes to the host, starting delayMs from now. Sends keep their order.
  virtual void Send(std::string_view bytes, uint32_t delayMs = 0) = 0;
  // The baud rate the host has set on its end.
  virtual int32_t HostBaud() = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  // Bytes that arrived from the host. A device that needs whole lines or frames keeps its own
  // partial input between calls; bytes may arrive in any split.
  virtual void OnReceive(std::string_view bytes, Line& line) = 0;

  // The host opened the port (DTR raised) or closed it (DTR dropped).
  virtual void OnOpen(Line& line) { (void)line; }
  virtual void OnClose(Line& line) { (void)line; }

  // The rate the device listens at. When it differs from the host's, the bytes in both
  // directions arrive garbled, as on a real line.
  virtual int32_t DeviceBaud() const { return 9600; }
};

// Turns bytes into what a receiver at the wrong rate would see.
std::string Garble(std::string_view bytes);

// What stands on the line between the host and a device: a relay box, a long cable, a converter.
// With nothing switched on it passes every byte through unchanged, in both directions.
class LineFaults : public Device {
 public:
  explicit LineFaults(Device& device) : device_(device) {}

  // An echoing relay: every byte from the host comes straight back to it, ahead of the answer.
  void SetEcho(bool on) { echo_ = on; }
  // Noise: these bytes reach the host ahead of every nth answer of the device (0: never).
  void SetNoiseToHost(std::string bytes, int everyNth) {
    noiseToHost_ = std::move(bytes);
    noiseToHostEvery_ = everyNth;
  }
  // Noise: these bytes reach the device ahead of every nth write of the host (0: never).
  void SetNoiseToDevice(std::string bytes, int everyNth) {
    noiseToDevice_ = std::move(bytes);
    noiseToDeviceEvery_ = everyNth;
  }
  // A slow device: every answer leaves this many milliseconds later than the device sends it.
  void SetAnswerDelay(uint32_t ms) { answerDelayMs_ = ms; }
  // Sees every write of the host before the device does; returning false loses the bytes (the
  // cable was pulled as they went out).
  void SetTap(std::function<bool(std::string_view)> tap) { tap_ = std::move(tap); }
  // Called once the device has seen the host close the port (the cable can go now).
  void SetCloseTap(std::function<void()> tap) { closeTap_ = std::move(tap); }
  // Everything off again (the cable is back, the relay is gone).
  void Clear();

  void OnReceive(std::string_view bytes, Line& line) override;
  void OnOpen(Line& line) override;
  void OnClose(Line& line) override;
  int32_t DeviceBaud() const override { return device_.DeviceBaud(); }

 private:
  class Relay;

  Device& device_;
  bool echo_ = false;
  std::string noiseToHost_;
  int noiseToHostEvery_ = 0;
  int answers_ = 0;
  std::string noiseToDevice_;
  int noiseToDeviceEvery_ = 0;
  int writes_ = 0;
  uint32_t answerDelayMs_ = 0;
  std::function<bool(std::string_view)> tap_;
  std::function<void()> closeTap_;
};

}  // namespace tarn::sim
