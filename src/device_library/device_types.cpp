/*
 * Maps the first word of a "get -ver" answer to a device type code, gives the display name for a
 * code, and derives a logger's capability bits and storage capacity from its type and firmware
 * version. It also turns a serial rate into the device's baud index. The table is indexed directly
 * by type code, so its row order must follow DeviceTypeCode.
 */
#include "device_library/device_types.h"

#include <cctype>
#include <cstring>

namespace tarn {

// Rows with a null answer word are never matched by LookupDeviceType, so those codes can only be
// set by other code.
const DeviceType kDeviceTypes[kTypeEndOfList + 1] = {
    {"Unknown", nullptr},
    {"Unknown Logger", nullptr},
    {"Vk2", "VK2"},
    {"Vk20", "VK20"},
    {"Fernpost", "TS"},
    {"Linkpost", "LK"},
    {"Vk2b", "VK2B"},
    {"Generic", nullptr},
    {"SOREL Comm Dev", "SCD"},
    {"SOREL Calibrator", "SOREL_CAL"},
    {"Quillbox", "QB"},
    {"mQ7", "MQ7"},
    {"ZRL2", "ZRL"},
    {"END of List", nullptr},
};

uint8_t LookupDeviceType(const char* word) {
  if (!word) return kTypeUnknown;
  char upper[32];
  size_t n = 0;
  for (; word[n] != '\0'; ++n) {
    // The word is upper-cased into a local copy so the match ignores case; for example "vk2b"
    // becomes "VK2B" and yields code 6.
    if (n + 1 >= sizeof upper) return kTypeUnknown;  // longer than any answer word
    upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[n])));
  }
  upper[n] = '\0';
  for (uint8_t code = 0; code < kTypeEndOfList; ++code) {
    const char* answer = kDeviceTypes[code].answerWord;
    if (answer && std::strcmp(answer, upper) == 0) return code;
  }
  return kTypeUnknown;
}

const char* DeviceTypeName(uint8_t typeCode) {
  // Code 13, the end-of-list row, is still inside the bound and returns its own name; only codes
  // above 13 fall back to row 0.
  return typeCode <= kTypeEndOfList ? kDeviceTypes[typeCode].name : kDeviceTypes[0].name;
}

void SetDeviceCapabilities(LoggerSettings& s) {
  const int32_t v = s.version;
  // Types not listed keep these default bits and capacity 0. Worked for kTypeVk20 at version 150:
  // the base is 0x7737, and the thresholds above 118, 117, 113, 112 (inclusive), 107 and 104 all
  // apply, giving 0xE7FFF7.
  uint32_t caps = 0x1005;
  uint32_t capacity = 0;
  switch (s.typeCode) {
    case kTypeVk2:
      capacity = 3384;
      caps = s.newFirmware ? 0x371F : 0x331C;
      break;
    case kTypeVk20:
      capacity = 0x9000;
      caps = v > 201 ? 0x4007737 : 0x7737;
      if (v >= 200) caps |= 0x1000000;
      if (v > 118) caps |= 0x200000;
      if (v > 117) caps |= 0xC00000;
      if (v > 113) caps |= 0x70000;
      if (v >= 112) caps |= 0x8800;
      if (v > 107) caps |= 0x40;
      if (v > 104) caps |= 0x80;
      break;
    case kTypeFernpost:
      capacity = 0x7000;
      caps = v > 108 ? 0x24503 : 0x4503;
      if (v > 104) caps |= 0x80;
      break;
    case kTypeVk2b:
      capacity = 3348;
      caps = v > 203 ? 0x474BE : 0x74BE;
      break;
    case kTypeSorelCommDev:
      caps = 0x3007;
      break;
    case kTypeSorelCalibrator:
      caps = 0x10026;
      break;
    case kTypeQuillbox:
      capacity = 5000;
      caps = 0x1D3083;
      break;
    case kTypeMq7:
      capacity = 0x9000;
      caps = 0x5E3FFF7;
      break;
    case kTypeZrl2:
      capacity = 0x9000;
      caps = 0x7C3F6F7;
      break;
    default:
      break;
  }
  s.capabilities = caps;
  s.capacity = capacity;
}

int DeviceBaudCode(int32_t rate) {
  // The position in this list is the code, so 57600 gives 3 and any rate not listed gives -1.
  static constexpr int32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
  for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i) {
    if (kRates[i] == rate) return i;
  }
  return -1;
}

}  // namespace tarn
