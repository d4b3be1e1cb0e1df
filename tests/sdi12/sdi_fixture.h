// A channel on an in-memory port to a simulated sensor, on virtual time: a 2000 ms reply
// time-out costs nothing.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host_link/error_log.h"
#include "host_link/serial.h"
#include "host_link/timing.h"
#include "sdi12/sdi12.h"
#include "sim/core/memory_backend.h"
#include "sim/sdi12/sdi_sensor.h"

namespace tarn {

class SdiTest : public ::testing::Test {
 protected:
  static constexpr char kPort[] = "SDI";

  void SetUp() override {
    std::remove(logPath_.c_str());
    backend.Attach(kPort, &sensor);
    link.backend = &backend;
    ASSERT_EQ(TSOpen(link, kPort, kDefaultBaud), 1);
  }
  void TearDown() override {
    TSClose(link);
    std::remove(logPath_.c_str());
  }

  // Everything the host wrote to the reader.
  const std::string& Wire() { return backend.Written(kPort); }

  std::string LogText() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  VirtualClock clock;
  ScopedClock useClock{&clock};
  std::string logPath_ = ::testing::TempDir() + "sdi12_test_" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
  ErrorLog log{logPath_.c_str(), kLogVerbose, true};
  sim::SdiSensor sensor;
  sim::MemoryBackend backend;
  SerialLink link;
  SdiChannel channel{&log, &link};
};

}  // namespace tarn
