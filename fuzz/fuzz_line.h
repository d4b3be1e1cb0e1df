// What the fuzz targets share: a device that answers with the fuzzer's bytes, and a link to it on
// an in-memory port and a virtual clock, so that every time-out and pause costs nothing.
//
// Input layout of the device targets: byte 0 picks the operation, byte 1 carries flags for the
// state the link starts in, and the rest is the device's answers, separated by kAnswerSeparator.
// Each command line the host sends gets the next answer, and the list starts over when it runs
// out; an empty answer is silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_library/device_link.h"
#include "host_link/error_log.h"
#include "host_link/timing.h"
#include "sim/core/device.h"
#include "sim/core/memory_backend.h"

namespace tarn::fuzz {

constexpr char kAnswerSeparator = '\x1e';
constexpr const char* kFuzzPort = "/dev/ttyFUZZ";

// The parts of one fuzz input.
struct FuzzInput {
  uint8_t operation = 0;
  uint8_t flags = 0;
  std::vector<std::string> answers;
};

// The log of every target. Every entry is formatted and written, so that the formatting of parsed
// fields is exercised too; the entries go to /dev/null unless TARN_FUZZ_LOG names a file (for
// looking at what one input does).
ErrorLog& FuzzLog();

// Splits the raw input; an input shorter than the two header bytes gives false.
bool SplitInput(const uint8_t* data, size_t size, FuzzInput* out);

// Answers every command the host completes with the next of its answers. A command is complete
// with a carriage return (logger command lines), a '!' (SDI-12 commands) or "+++" (the radio
// module's command mode); a lone SDI-12 wake character '|' or anything else gets no answer.
class AnswerDevice : public sim::Device {
 public:
  explicit AnswerDevice(const std::vector<std::string>& answers) : answers_(answers) {}
  void OnReceive(std::string_view bytes, sim::Line& line) override;

 private:
  const std::vector<std::string>& answers_;
  std::string pending_;
  size_t next_ = 0;
};

// One input's line: virtual time, a device answering with the input's answers on an in-memory
// port, and a logger-library link opened to it. Ready() is false when the link could not be
// made (the input is then skipped).
class FuzzSession {
 public:
  explicit FuzzSession(const FuzzInput& in);
  bool Ready() const { return ready_; }
  // Makes the link look connected, as ConnectDevice leaves it: a radio link when flag bit 0 is
  // set, else a direct one, at 9600 baud.
  void Connected(uint8_t flags);

  VirtualClock clock;
  ScopedClock useClock{&clock};
  AnswerDevice device;
  sim::MemoryBackend backend;
  DeviceLink link;

 private:
  bool ready_ = false;
};

}  // namespace tarn::fuzz
