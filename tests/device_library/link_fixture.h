// A DeviceLink on an in-memory port and a virtual clock, with its log in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device_library/connect.h"
#include "device_library/device_link.h"
#include "host_link/error_log.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"

namespace tarn {

inline constexpr const char* kTestPort = "/dev/ttySIM0";

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    logPath_ = ::testing::TempDir() + "device_library_" + name + ".log";
    log_ = std::make_unique<ErrorLog>(logPath_.c_str(), kLogVerbose, true);
    ASSERT_EQ(InitDeviceLink(link, log_.get()), 1);
    link.backend = &backend;
  }
  void TearDown() override {
    FreeDeviceLink(&link, false);
    std::remove(logPath_.c_str());
  }

  ConnectRequest Request(uint8_t kind = kLinkSerial, const char* name = "") {
    ConnectRequest r{};
    std::strcpy(r.portName, kTestPort);
    r.linkKind = kind;
    r.baudCode = kBaudCode9600;
    std::strcpy(r.deviceName, name);
    return r;
  }
  int Connect(sim::Device& device, uint8_t kind = kLinkSerial, const char* name = "") {
    backend.Attach(kTestPort, &device);
    ConnectRequest r = Request(kind, name);
    return ConnectDevice(link, &r);
  }
  // Opens the port without logging in, for exchanges scripted from the first byte.
  void OpenOnly(sim::Device& device, uint8_t kind = kLinkSerial) {
    backend.Attach(kTestPort, &device);
    ASSERT_EQ(TSOpen(link, kTestPort, 9600), 1);
    link.request.linkKind = kind;
  }
  std::string Written() { return backend.Written(kTestPort); }
  std::string LogText() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  // Devices owned by the test outlive TearDown, which may still talk to them.
  template <typename T, typename... Args>
  T& Make(Args&&... args) {
    devices_.push_back(std::make_unique<T>(std::forward<Args>(args)...));
    return static_cast<T&>(*devices_.back());
  }

  VirtualClock clock;
  ScopedClock scopedClock{&clock};
  sim::MemoryBackend backend;
  DeviceLink link;

 private:
  std::string logPath_;
  std::unique_ptr<ErrorLog> log_;
  std::vector<std::unique_ptr<sim::Device>> devices_;
};

// Sets TZ for the life of the object and restores the one before.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace tarn
