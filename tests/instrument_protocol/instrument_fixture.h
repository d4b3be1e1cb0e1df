// A protocol object on an in-memory port to a simulated instrument, on virtual time: the long
// waits of login, erase and the firmware check cost nothing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_link/error_log.h"
#include "host_link/timing.h"
#include "instrument_protocol/tarn_protocol.h"
#include "sim/core/memory_backend.h"
#include "sim/instrument/sim_instrument.h"
#include "test_support/test_support.h"

namespace tarn {

class InstrumentTest : public ::testing::Test {
 protected:
  static constexpr char kPort[] = "INST";

  // Puts a simulated instrument of this type and version on the port.
  sim::SimInstrument& Plug(int type, int version) {
    device = std::make_unique<sim::SimInstrument>(type, version);
    backend.Detach(kPort);
    backend.Attach(kPort, device.get());
    return *device;
  }
  // A device that lives as long as the fixture, so that it outlives the protocol's link (which
  // closes the port when it goes).
  template <class T, class... Args>
  T& Own(Args&&... args) {
    auto device = std::make_shared<T>(std::forward<Args>(args)...);
    owned.push_back(device);
    return *device;
  }
  // Puts any device (a scripted one) on the port.
  void PlugDevice(sim::Device* other) {
    backend.Detach(kPort);
    backend.Attach(kPort, other);
  }

  int Connect() { return TPConnect(protocol, kPort, 2, 3, &identity); }

  // Opens the port without identifying anything (for scripted exchanges).
  void OpenOnly(int type) {
    ASSERT_EQ(TSOpen(protocol.link, kPort, 9600), 1);
    protocol.type = static_cast<InstrumentType>(type);
    SetIdentity(type, 999, &protocol.identity);
  }

  const std::string& Wire() { return backend.Written(kPort); }
  std::string LogText() const { return test::ReadFile(logPath); }

  VirtualClock clock;
  ScopedClock useClock{&clock};
  test::TempDir dir;
  std::string logPath = dir.File("protocol.log");
  ErrorLog log{logPath.c_str(), kLogVerbose, true};
  sim::MemoryBackend backend;
  std::unique_ptr<sim::SimInstrument> device;
  std::vector<std::shared_ptr<void>> owned;
  TarnProtocol protocol{&log};
  InstrumentIdentity identity{};

  void SetUp() override { protocol.link.backend = &backend; }
};

}  // namespace tarn
