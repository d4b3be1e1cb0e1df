#include "host_link/serial_backend.h"

namespace tarn {
namespace {
SerialBackend* gDefaultBackend = nullptr;
}

SerialBackend& DefaultSerialBackend() {
  return gDefaultBackend ? *gDefaultBackend : PlatformSerialBackend();
}

void SetDefaultSerialBackend(SerialBackend* backend) {
  gDefaultBackend = backend;
}

}  // namespace tarn
