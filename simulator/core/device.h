// The simulator framework: every simulated device (resident loader, data loggers, instruments,
// SDI-12 sensors behind the handheld reader) is a Device. A Device never sees a file descriptor;
// it is plugged into a line that is either in memory (unit tests on virtual time, see
// memory_backend.h) or a pseudo-terminal (end-to-end tests and tarnbsl-sim, see pty_runner.h).
#pragma once

#include <cstdint>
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

}  // namespace tarn::sim
