#include "host_link/serial_backend.h"

#include <atomic>

namespace tarn {
namespace {
// Set by tests before the updates start, read by every update thread.
std::atomic<SerialBackend*> gDefaultBackend{nullptr};
}  // namespace

SerialBackend& DefaultSerialBackend() {
  SerialBackend* backend = gDefaultBackend.load();
  return backend ? *backend : PlatformSerialBackend();
}

void SetDefaultSerialBackend(SerialBackend* backend) {
  gDefaultBackend = backend;
}

}  // namespace tarn
