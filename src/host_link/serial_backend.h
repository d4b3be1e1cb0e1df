// The seam under the serial driver: one implementation per platform (serial_posix.cpp now), and
// in-memory ports for tests and simulated devices. The driver sees ports only through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarn {

// One open port. Failures are negative codes: kNoSuchPort, kPortBusy, kPortNoPermission, or a
// negated errno.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Where Configure failed, so the driver can name the step in its log.
  enum class ConfigStep { kNone, kRead, kApply, kTimeouts };

  // Applies 8N1, raw mode, no flow control, DTR and RTS raised, at baud.
  virtual int Configure(int32_t baud, ConfigStep* failedStep) = 0;
  virtual int SetBaud(int32_t baud) = 0;

  // Returns at once with everything waiting (at most max bytes); when nothing waits, waits up to
  // timeoutMs for the first byte and returns as soon as something arrives. 0 means nothing came;
  // a negative result means the line is gone (cable pulled, adapter unplugged).
  virtual int Read(uint8_t* dest, size_t max, uint32_t timeoutMs) = 0;

  // Writes all bytes in one call. Returns the count written or a negative code.
  virtual int Write(const uint8_t* src, size_t len) = 0;

  // Discards whatever the driver holds in its receive queue.
  virtual void PurgeInput() = 0;

  // Drops DTR and closes. 0 or a negative code; the port counts as closed either way.
  virtual int Close() = 0;

  // A number that names the port in log entries (the file descriptor on POSIX).
  virtual int Handle() const = 0;
};

class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  // Opens the named port for exclusive use. 0 and *out set, or kNoSuchPort, kPortBusy,
  // kPortNoPermission, -errno.
  virtual int Open(const std::string& name, std::unique_ptr<SerialPort>* out) = 0;
};

// The platform's backend (POSIX ttys here).
SerialBackend& PlatformSerialBackend();

// How the platform's backend reports a failed open, from the system's error number: a missing
// port, a port another program holds and a port the user may not use each get their own code,
// because the user is told something different for each.
int PortOpenError(int systemError);

// The name under which the platform's backend finds a port given by its bare name: a device path
// on POSIX (ttyUSB0 is /dev/ttyUSB0, a path stays as it is); on Windows the name itself in upper
// case, without a "\\.\" prefix (COM5).
std::string PortDevicePath(const std::string& name);

// The group that owns the named port's device node, whose members may use the port; empty when
// it cannot be told, or when it is the administrator's own group (joining that is no remedy).
std::string PortOwnerGroup(const std::string& name);

// The backend that links without one of their own use; null restores the platform's.
SerialBackend& DefaultSerialBackend();
void SetDefaultSerialBackend(SerialBackend* backend);

}  // namespace tarn
