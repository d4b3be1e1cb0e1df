// The SDI-12 channel: one digital sensor reached through the handheld reader acting as a comm
// device. The record holds what the save before a firmware load reads from the sensor and what
// the restore afterwards writes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host_link/error_log.h"
#include "host_link/fixed_text.h"
#include "host_link/serial.h"

namespace tarn {

constexpr size_t kSdiIdentityMax = 36;
constexpr size_t kSdiCalibrationMax = 512;
constexpr size_t kSdiSerialNumberMax = 31;
// The longest reply: a calibration after its address and one blank, then CR LF.
constexpr size_t kSdiReplyMax = 1 + 1 + kSdiCalibrationMax + 2;

constexpr uint32_t kSdiReplyTimeoutMs = 2000;
constexpr uint32_t kSdiTries = 5;

// Sensor type codes that change what the channel does (most sensors report the code as its
// character in the "X8" reply).
constexpr uint8_t kSdiSkyla41 = 93;  // ']' weather station, has a third calibration
constexpr uint8_t kSdiPg1 = 94;      // '^' rain gauge, has no calibration
constexpr uint8_t kSdiVanta12 = 103;
constexpr uint8_t kSdiVanta11 = 104;
constexpr uint8_t kSdiVanta21 = 107;
constexpr uint8_t kSdiWpt6 = 108;
constexpr uint8_t kSdiCtd = 116;
constexpr uint8_t kSdiZ3 = 117;  // drain gauge
constexpr uint8_t kSdiJn3 = 119;
constexpr uint8_t kSdiQ4m = 120;
constexpr uint8_t kSdiWpt2 = 121;
constexpr uint8_t kSdiQ4e = 122;
constexpr uint8_t kSdiRvTm = 125;
constexpr uint8_t kSdiRvTe = 127;

struct SdiChannel {
  SdiChannel() = default;
  SdiChannel(ErrorLog* channelLog, SerialLink* channelLink) : log(channelLog), link(channelLink) {}

  char address = '0';
  char identity[kSdiIdentityMax + 1] = {};         // "?I!" reply from its fourth character
  char calibration[kSdiCalibrationMax + 1] = {};   // "X4" / "X5"
  char calibration2[kSdiCalibrationMax + 1] = {};  // "Xa" / "Xb"
  char calibration3[kSdiCalibrationMax + 1] = {};  // "Xg", kept only in memory
  bool hasCalibration3 = false;
  char serialNumber[kSdiSerialNumberMax + 1] = {};  // "X#"
  uint8_t sensorType = 0;                           // 0: unknown
  uint32_t sensorVersion = 0;                       // 356 for 3.56

  ErrorLog* log = nullptr;            // not owned, may be null
  SerialLink* link = nullptr;         // not owned
  char reply[kSdiReplyMax + 1] = {};  // receive buffer of the last exchange
  uint32_t timeoutMs = kSdiReplyTimeoutMs;
  uint32_t tries = kSdiTries;
};

}  // namespace tarn
