// The logger device type table and the capability table: what a device of a given type and
// firmware version can do.
#pragma once

#include <cstdint>

#include "device_library/device_link.h"

namespace tarn {

enum DeviceTypeCode : uint8_t {
  kTypeUnknown = 0,
  kTypeUnknownLogger = 1,
  kTypeVk2 = 2,
  kTypeVk20 = 3,
  kTypeFernpost = 4,
  kTypeLinkpost = 5,
  kTypeVk2b = 6,
  kTypeGeneric = 7,
  kTypeSorelCommDev = 8,
  kTypeSorelCalibrator = 9,
  kTypeQuillbox = 10,
  kTypeMq7 = 11,
  kTypeZrl2 = 12,
  kTypeEndOfList = 13,
};

struct DeviceType {
  const char* name;        // display name, copied into LoggerSettings::typeName
  const char* answerWord;  // first word of the "get -ver" answer; null: never reported
};

// Rows 0 to 13, indexed by type code.
extern const DeviceType kDeviceTypes[kTypeEndOfList + 1];

// The type whose answer word equals word after conversion to upper case; 0 when none does.
uint8_t LookupDeviceType(const char* word);

// The display name of a type code ("Unknown" outside the table).
const char* DeviceTypeName(uint8_t typeCode);

// Sets capabilities and capacity from typeCode, version and newFirmware.
void SetDeviceCapabilities(LoggerSettings& settings);

// The device's own baud code of "set -baud" for a rate, or -1 when it has none.
int DeviceBaudCode(int32_t rate);

}  // namespace tarn
