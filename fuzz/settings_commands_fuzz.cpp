// The answer parsers of the logger settings commands, the radio settings, the settings snapshot,
// the device clock and the data erase, fed with whatever the fuzzer makes the device say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device_library/connect.h"
#include "device_library/device_link.h"
#include "device_library/device_settings.h"
#include "device_library/device_types.h"
#include "device_library/settings_commands.h"
#include "fuzz_line.h"
#include "host_link/error_log.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"

namespace tarn::fuzz {
namespace {

constexpr int kCommandCount = 31;

// Reads (operation bit 7 clear) or writes (bit 7 set) one setting of the record s: the link's own
// settings for a read, a separate record for a write.
void RunOperation(DeviceLink& link, const FuzzInput& in, LoggerSettings& s) {
  const bool set = (in.operation & 0x80) != 0;
  switch ((in.operation & 0x3F) % kCommandCount) {
    case 0:
      NameCommand(link, s.deviceName, set);
      break;
    case 1:
      DeviceIDCommand(link, s.deviceId, set);
      break;
    case 2:
      ReportCommand(link, &s.reportMode, set);
      break;
    case 3:
      DepthCommand(link, s.depths, set);
      break;
    case 4:
      SiteCommand(link, s.site, set);
      break;
    case 5:
      LatitudeCommand(link, &s.latitude, set);
      break;
    case 6:
      LongitudeCommand(link, &s.longitude, set);
      break;
    case 7:
      TimeZoneCommand(link, &s.timeZone, set);
      break;
    case 8:
      SNCommand(link, s.serialNumber, set);
      break;
    case 9:
      WakeCommand(link, &s.measurementInterval, set);
      break;
    case 10:
      PADCCommand(link, &s.padc, set);
      break;
    case 11:
      PortsCommand(link, s.ports, set);
      break;
    case 12:
      ADCcalCommand(link, 1, s.adc30Cal[0], s.adc30Cal[1], set);
      break;
    case 13:
      ADCcalCommand(link, 2, s.adc15Cal[0], s.adc15Cal[1], set);
      break;
    case 14:
      DataParameterCommand(link, &s.dataParameter, set);
      break;
    case 15:
      TarnBuildCommand(link, s.buildInfo, set);
      break;
    case 16:
      TraitCommand(link, &s.trait, set);
      break;
    case 17:
      APNCommand(link, s.apn, set);
      break;
    case 18:
      APNUserCommand(link, s.apnUser, set);
      break;
    case 19:
      APNPasswdCommand(link, s.apnPassword, set);
      break;
    case 20:
      AuthKeyCommand(link, s.authKey, set);
      break;
    case 21:
      HostCommand(link, s.host, set);
      break;
    case 22:
      IPPortCommand(link, &s.ipPort, set);
      break;
    case 23:
      RmodeCommand(link, &s.radioMode, set);
      break;
    case 24: {
      uint32_t mask = kRadioChannelBit | kRadioSubChannelBit | kRadioVersionBit;
      MSRadioCommand(link, &s.radioChannel, &s.radioSubChannel, s.radioVersion, set, &mask);
      break;
    }
    case 25:
    case 26: {
      // The whole snapshot, every setting in its order.
      LoggerSettings record = s;
      uint32_t selector = 0x0FFFFFFF;
      DeviceSettings(link, &record, &selector, set ? 1 : 0);
      break;
    }
    case 27: {
      int32_t time = set ? 0 : 12345;
      DeviceTime(link, &time, set);
      break;
    }
    case 28: {
      int32_t time = 700000000;
      DeviceTime(link, &time, true);
      break;
    }
    case 29:
      EraseData(link);
      break;
    default: {
      uint32_t mask = kRadioVersionBit;
      char version[kRadioVersionMax + 1] = {};
      MSRadioCommand(link, nullptr, nullptr, version, false, &mask);
      break;
    }
  }
}

// A write sends either a complete, plausible record, or (operation bit 6) a record made of the
// first answer's bytes, as a damaged settings file could leave it: no terminators, any numbers.
void FillGarbage(LoggerSettings& s, const std::string& bytes) {
  if (bytes.empty()) return;
  auto* raw = reinterpret_cast<unsigned char*>(&s);
  for (size_t i = 0; i < sizeof s; ++i)
    raw[i] = static_cast<unsigned char>(bytes[i % bytes.size()]);
}

void FillSample(LoggerSettings& s) {
  std::strcpy(s.deviceName, "LOG1");
  std::strcpy(s.deviceId, "ID42");
  std::strcpy(s.serialNumber, "SN000123");
  std::strcpy(s.site, "North field");
  std::strcpy(s.buildInfo, "B17");
  std::strcpy(s.apn, "apn.example");
  std::strcpy(s.apnUser, "user");
  std::strcpy(s.apnPassword, "secret");
  std::strcpy(s.authKey, "0123456789abcdef0123456789ABCDEF");
  std::strcpy(s.host, "data.example");
  std::strcpy(s.radioVersion, "1A2B");
  s.reportMode = 2;
  s.latitude = -12.345678;
  s.longitude = 151.25;
  s.timeZone = -2;
  s.measurementInterval = 300;
  s.padc = 50;
  s.dataParameter = 1;
  s.radioMode = 3;
  s.radioChannel = 4;
  s.radioSubChannel = 0x1234;
  s.ipPort = 4000;
  for (int i = 0; i < kPortCount; ++i) {
    s.ports[i] = static_cast<uint8_t>(i + 1);
    s.depths[i] = static_cast<uint8_t>(10 * i);
    s.adc30Cal[0][i] = s.adc15Cal[0][i] = 10;
    s.adc30Cal[1][i] = s.adc15Cal[1][i] = 20;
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
  // Flags: bit 0 radio link, bit 1 current firmware, bits 2-5 device type, bit 6 an older
  // version, bit 7 the capabilities of that type and version instead of every capability.
  session.Connected(in.flags);
  LoggerSettings& s = link.settings;
  fuzz::FillSample(s);
  s.newFirmware = (in.flags >> 1) & 1;
  s.typeCode = static_cast<uint8_t>((in.flags >> 2) & 0x0F);
  s.version = (in.flags & 0x40) ? 150 : 210;
  s.trait = kTraitValid | kTraitCellular | kTraitRadio;
  s.capabilities = 0xFFFFFFFF;
  if (in.flags & 0x80) SetDeviceCapabilities(s);
  LinkOptions options;
  options.serialTries = options.radioTries = 1;
  DeviceOptions(link, options, true);

  LoggerSettings value = s;
  if (in.operation & 0x40) fuzz::FillGarbage(value, in.answers.front());
  fuzz::RunOperation(link, in, (in.operation & 0x80) ? value : s);
  FreeDeviceLink(&link, false);
  return 0;
}
