// The wire trace of a short exchange, byte for byte: what the driver wrote and read, when, and
// which way, on virtual time.
#include "host_link/wire_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "host_link/serial.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

// Only the exact write "get -sn\r" gets a reply, 25 ms later; any other write goes unanswered.
struct SerialNumberDevice : sim::Device {
  void OnReceive(std::string_view bytes, sim::Line& line) override {
    if (bytes == "get -sn\r") line.Send("HS4-0042\r\n>", 25);
  }
};

TEST(WireTraceTest, RecordsEveryByteEachWayWithItsTimeAsHexAndText) {
  test::TempDir dir;
  VirtualClock clock;
  ScopedClock useClock(&clock);
  sim::MemoryBackend backend;
  SerialNumberDevice device;
  backend.Attach("ttyUSB0", &device);
  const std::string path = dir.File("trace.txt");
  WireTrace trace(path);
  ASSERT_EQ(trace.OpenError(), 0);

  SerialLink link;
  link.backend = &backend;
  // With the trace attached, each write and each read from the port is recorded with the virtual
  // time.
  link.trace = &trace;
  ASSERT_EQ(TSOpen(link, "ttyUSB0", 9600), 1);
  size_t count = 0;
  ASSERT_EQ(TSWrite(link, "get -sn\r", 8, &count), 8);
  ASSERT_EQ(TSWait(link, 1000, '>'), '>');
  char reply[32];
  ASSERT_EQ(TSRead(link, reply, sizeof reply, &count), 11);  // from the buffer: not traced again
  // This moves the clock from 25 ms to 40 ms, the time stamped on the next write.
  clock.Advance(40 - 25);
  // More than a line's 16 bytes, with bytes that have no printable form.
  const std::string frame = std::string(
                                "\x80\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
                                "\x0e\x0f\x7f",
                                17) +
                            "A";
  // The 18 bytes span two trace lines, 16 and then 2. Bytes with no printable form show as '.' in
  // the text column, and the hex column is padded so that column lines up.
  ASSERT_EQ(TSWrite(link, frame.data(), frame.size(), &count), 18);
  TSClose(link);

  const std::string text = test::ReadFile(path);
  const size_t header = text.find('\n');
  ASSERT_NE(header, std::string::npos);
  // rfind at position 0 tests only the prefix, because the rest of the header line carries the
  // start time.
  EXPECT_EQ(text.rfind("# TarnBSL wire trace, started ", 0), 0u) << text;
  EXPECT_EQ(text.substr(header + 1),
            "       0 ms ttyUSB0 > 67 65 74 20 2d 73 6e 0d                          |get -sn.|\n"
            "      25 ms ttyUSB0 < 48 53 34 2d 30 30 34 32 0d 0a 3e                 |HS4-0042..>|\n"
            "      40 ms ttyUSB0 > 80 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f  "
            "|................|\n"
            "      40 ms ttyUSB0 > 7f 41                                            |.A|\n");
}

// A file that cannot be opened shows up as a negative OpenError, and Record then writes nothing.
TEST(WireTraceTest, AnUnwritableFileIsReportedAndTracesNothing) {
  test::TempDir dir;
  WireTrace trace(dir.File("no such folder/trace.txt"));
  EXPECT_LT(trace.OpenError(), 0);
  const uint8_t byte = 0x41;
  trace.Record("ttyUSB0", WireTrace::Direction::kToDevice, &byte, 1);  // must not crash
}

}  // namespace
}  // namespace tarn
