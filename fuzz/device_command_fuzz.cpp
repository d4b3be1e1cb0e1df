// The answer parsers of the command transport and of identification: DeviceCommand itself,
// VerCommand, ParseShowCommand, the query, login, baud change, the radio module's AT commands, the
// login sequence and the radio logout, each fed with whatever the fuzzer makes the device say.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "device_library/connect.h"
#include "device_library/device_link.h"
#include "fuzz_line.h"
#include "host_link/error_log.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"

namespace tarn::fuzz {
namespace {

constexpr char kWaitChars[] = {'>', '\r', 'K', '!'};
// Answer capacities: none at all, degenerate ones and the ones the library uses.
constexpr size_t kCapacities[] = {0, 1, 2, 10, 32, 180, kAnswerBufferSize};
constexpr int32_t kRates[] = {9600, 19200, 57600, 115200, 460800, 1234};

// Flags: bit 0 radio link, bit 1 current firmware, bits 2-5 device type, bit 6 one more try,
// bit 7 skip the status report (VerCommand) or log in with a name (DeviceLogin).
void RunOperation(DeviceLink& link, const FuzzInput& in) {
  const uint8_t variant = in.operation >> 4;
  const bool flag7 = (in.flags & 0x80) != 0;
  char buffer[kAnswerBufferSize];
  switch (in.operation & 0x0F) {
    case 0: {
      const size_t capacity = kCapacities[variant % std::size(kCapacities)];
      size_t length = capacity;
      uint32_t elapsed = 0;
      DeviceCommand(link, "get -ver\r", kWaitChars[variant % std::size(kWaitChars)], 400,
                    capacity ? buffer : nullptr, &length, &elapsed);
      break;
    }
    case 1:
      VerCommand(link, flag7);
      break;
    case 2:
    case 3:
      // The status report is only asked of an old-firmware Vk2.
      link.settings.typeCode = 2;
      link.settings.newFirmware = 0;
      ParseShowCommand(link, (in.operation & 0x0F) == 3 ? buffer : nullptr);
      break;
    case 4:
      QueryCommand(link, buffer, 1);
      break;
    case 5:
      QueryCommand(link, buffer, static_cast<int>(kCapacities[1 + variant % 6]));
      break;
    case 6:
      LoginCommand(link, flag7 ? "LOG1" : nullptr);
      break;
    case 7:
      SetBaudCommand(link, kRates[variant % std::size(kRates)]);
      break;
    case 8:
    case 9: {
      int32_t channel = 3;
      int32_t subChannel = 0x1234;
      char version[kRadioVersionMax + 1] = {};
      uint32_t mask = 0x1C00;
      Kx1Config(link, &channel, &subChannel, version, (in.operation & 0x0F) == 9, &mask);
      break;
    }
    case 10: {
      char name[kDeviceNameMax + 1] = {};
      if (flag7) std::strcpy(name, "LOG1");
      const uint8_t opaque[24] = {};
      int8_t baudCode = static_cast<int8_t>(variant % kBaudCodeCount);
      DeviceLogin(link, name, opaque, &baudCode);
      break;
    }
    case 11:
      std::strcpy(link.settings.deviceName, "LOG1");
      DisconnectDevice(link, false);
      break;
    default:
      break;
  }
}

}  // namespace
}  // namespace tarn::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  fuzz::FuzzInput in;
  if (!fuzz::SplitInput(data, size, &in)) return 0;
  fuzz::FuzzSession session(in);
  if (!session.Ready()) return 0;
  DeviceLink& link = session.link;
  session.Connected(in.flags);
  link.settings.newFirmware = (in.flags >> 1) & 1;
  link.settings.typeCode = static_cast<uint8_t>((in.flags >> 2) & 0x0F);
  LinkOptions options;
  options.serialTries = options.radioTries = (in.flags & 0x40) ? 2 : 1;
  DeviceOptions(link, options, true);

  fuzz::RunOperation(link, in);
  FreeDeviceLink(&link, false);
  return 0;
}
