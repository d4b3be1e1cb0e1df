// The wire trace for support cases: every byte the serial driver writes to or reads from a port,
// with the time in milliseconds and the direction, as hex and as printable text. Off unless a
// trace is attached to a link; then the driver hands it each chunk as it crosses.
//
// One trace file may serve several ports at once (threads or processes): every entry names its
// port and is one write() in append mode, so entries never interleave.
//
//   # TarnBSL wire trace, started 2026-12-13 06:40:01 UTC; ms since then, > to the device, < from
//   it
//        0 ms /dev/ttyUSB0 > 67 65 74 20 2d 73 6e 0d                          |get -sn.|
//       93 ms /dev/ttyUSB0 < 48 53 34 2d 30 30 34 32 0d 3e                    |HS4-0042.>|
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

class WireTrace {
 public:
  enum class Direction { kToDevice, kFromDevice };

  // Opens (or creates) the file to append to and writes the header line; the time of every entry
  // counts from now on the current clock.
  explicit WireTrace(const std::string& path);
  ~WireTrace();
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  // 0, or the negated errno of the failed open.
  int OpenError() const { return openError_; }
  const std::string& Path() const { return path_; }

  // Appends one entry for bytes that crossed the port; 16 bytes to a line.
  void Record(const char* port, Direction direction, const uint8_t* bytes, size_t count);

  // The entry's text, as Record writes it (pure: tests compare it byte for byte).
  static std::string Format(uint32_t ms, std::string_view port, Direction direction,
                            const uint8_t* bytes, size_t count);

 private:
  std::string path_;
  int fd_ = -1;
  int openError_ = 0;
  uint64_t startMs_ = 0;
};

}  // namespace tarn
