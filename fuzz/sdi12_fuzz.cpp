// The SDI-12 reply parsers: the whole save of a sensor's settings (SDIReadAll) and the restore
// (SDIWriteAll) against a sensor that says whatever the fuzzer makes it say, the calibration read
// for each sensor type that changes it, and the conversion of old calibrations.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_line.h"
#include "host_link/error_log.h"
#include "host_link/fixed_text.h"
#include "host_link/serial.h"
#include "host_link/timing.h"
#include "sdi12/sdi12.h"
#include "sim/core/memory_backend.h"

namespace tarn::fuzz {
namespace {

constexpr uint8_t kTypes[] = {
    0,      kSdiSkyla41, kSdiPg1, kSdiVanta12, kSdiVanta11, kSdiVanta21, kSdiWpt6, kSdiCtd,
    kSdiZ3, kSdiJn3,     kSdiQ4m, kSdiWpt2,    kSdiQ4e,     kSdiRvTm,    kSdiRvTe, 255};
constexpr uint32_t kVersions[] = {0,   300, 339, 340, 352, 353, 355,
                                  356, 380, 399, 400, 401, 402, 999};

// Flags: bit 0 two tries, bits 1-4 the sensor type, bits 5-7 with the operation's top bits the
// sensor version for the operations that start from a known sensor.
void RunOperation(SdiChannel& channel, const FuzzInput& in) {
  channel.sensorType = kTypes[(in.flags >> 1) & 0x0F];
  channel.sensorVersion =
      kVersions[((in.flags >> 5) | ((in.operation >> 4) << 3)) % std::size(kVersions)];
  switch (in.operation & 0x0F) {
    case 0:
      SDIReadAll(channel);
      break;
    case 1:
      SDIReadAll(channel);
      SDIWriteAll(channel);
      break;
    case 2:
      SDIGetSensorCalibration(channel);
      break;
    case 3:
      // The calibration text itself is the fuzzer's.
      CopyText(channel.calibration, in.answers.front().c_str());
      ConvertOldCalibration(channel);
      break;
    case 4:
      CopyText(channel.serialNumber, in.answers.front().c_str());
      SDISetSensorSN(channel);
      SDISetSensorAddress(channel, static_cast<char>(in.flags));
      break;
    case 5:
      SDIGetSensorType(channel);
      SDIGetSensorSN(channel);
      break;
    case 7: {
      // The restore of a record read back from a damaged settings file: every text field full,
      // none terminated.
      const std::string& bytes = in.answers.front();
      if (bytes.empty()) break;
      for (auto* field : {channel.calibration, channel.calibration2, channel.calibration3}) {
        for (size_t i = 0; i < kSdiCalibrationMax + 1; ++i) field[i] = bytes[i % bytes.size()];
      }
      for (size_t i = 0; i < sizeof channel.serialNumber; ++i) {
        channel.serialNumber[i] = bytes[i % bytes.size()];
      }
      channel.address = bytes[0];
      channel.hasCalibration3 = true;
      SDIWriteAll(channel);
      break;
    }
    default: {
      char reply[16];
      size_t length = sizeof reply;
      uint32_t elapsed = 0;
      SDISendCommand(channel, "?I!", reply, &length, &elapsed);
      break;
    }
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
  SerialLink& link = session.link;
  SdiChannel channel(&fuzz::FuzzLog(), &link);
  channel.tries = (in.flags & 0x01) ? 2 : 1;
  fuzz::RunOperation(channel, in);
  TSClose(link);
  return 0;
}
