// The settings file reader: the file that carries a device's settings across a firmware load,
// read back for every kind of device (logger, instrument, digital sensor). Byte 0 picks the
// instrument type, the rest is the file. A file that was read must format again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_line.h"
#include "instrument_protocol/instrument_types.h"
#include "instrument_protocol/settings_file.h"
#include "instrument_protocol/tarn_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  if (size < 1) return 0;
  static const int fd = memfd_create("settings", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0) return 0;
  if (pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  static TarnProtocol protocol(&fuzz::FuzzLog());
  protocol.ClearSettings();
  protocol.type = static_cast<InstrumentType>(data[0] % kInstrumentTypeCount);
  if (ReadInfoFile(protocol, path.c_str()) == 1) {
    std::string text;
    FormatInfoFile(protocol, &text);
  }
  return 0;
}
