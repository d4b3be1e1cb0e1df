// The logger settings snapshot (read or write a chosen set of settings in a fixed order), the
// device clock and the data erase.
#pragma once

#include <cstdint>

#include "device_library/device_link.h"

namespace tarn {

// Settings selector bits; the same bits form LoggerSettings::validMask.
enum SettingsSelector : uint32_t {
  kSelName = 0x1,
  kSelSerialNumber = 0x2,
  kSelIdentity = 0x4,  // type, type name, firmware kind, version text and number, capabilities
  kSelTrait = 0x8,
  kSelMeasurementInterval = 0x10,
  kSelPorts = 0x20,
  kSelPadc = 0x40,
  kSelDeviceId = 0x80,
  kSelDataParameter = 0x100,
  kSelRadioMode = 0x200,
  kSelRadioChannel = 0x400,
  kSelRadioSubChannel = 0x800,
  kSelRadioVersion = 0x1000,
  kSelDepths = 0x2000,
  kSelSite = 0x4000,
  kSelLatitude = 0x8000,
  kSelLongitude = 0x10000,
  kSelTimeZone = 0x20000,
  kSelApn = 0x40000,
  kSelApnUser = 0x80000,
  kSelApnPassword = 0x100000,
  kSelHost = 0x200000,
  kSelAuthKey = 0x400000,
  kSelIpPort = 0x800000,
  kSelReportMode = 0x1000000,
  kSelAdc30Cal = 0x2000000,
  kSelAdc15Cal = 0x4000000,
  kSelBuildInfo = 0x8000000,
};

// Seconds from 1970-01-01 to 2000-01-01, the start of the device's time base.
constexpr int64_t kTarnEpochOffset = 946684800;

// Reads (set 0) or writes (set 1) the settings named by *selector between the device and
// record; on return *selector holds the settings transferred. 1 all done, -35 partly, -21 the
// device was lost, -32/-33/-36 stopped, -1 nothing done, -13 and -40 without the record.
int DeviceSettings(DeviceLink& link, LoggerSettings* record, uint32_t* selector, int set);

// Device clock in seconds since 2000-01-01 local time. Set with *time 0 (or no time) sets the
// PC's local time and returns it in *time.
int DeviceTime(DeviceLink& link, int32_t* time, bool set);

// Erases the logger's stored data once it has shown the name the link expects.
int EraseData(DeviceLink& link);

}  // namespace tarn
