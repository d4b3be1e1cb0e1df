/*
 * Writes a readable hex trace of serial traffic to a file opened for appending. The constructor
 * opens the file and writes a UTC header. Record turns each chunk into text with the pure Format
 * and writes it through AppendWhole. The destructor closes the descriptor. Entry times are
 * milliseconds since construction on the current clock, so tests running on a virtual clock get
 * repeatable stamps.
 */
#include "host_link/wire_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "host_link/platform.h"
#include "host_link/timing.h"

namespace tarn {
namespace {

// Each byte takes two hex digits and a space, so a full line has 48 characters of hex.
constexpr size_t kBytesPerLine = 16;
constexpr int kNewFileMode = 0666;

// Loops because write may accept only part of the text. EINTR retries the same write, while any
// other error or a zero-byte write abandons the rest silently.
void AppendWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a trace that cannot be written never stops the update
    done += static_cast<size_t>(n);
  }
}

}  // namespace

WireTrace::WireTrace(const std::string& path) : path_(path), startMs_(CurrentClock().NowMs()) {
  fd_ = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, kNewFileMode);
  if (fd_ < 0) {
    // Stored negated so OpenError gives 0 or -errno. fd_ stays -1, which turns every later Record
    // into a no-op.
    openError_ = -errno;
    return;
  }
  std::time_t now = std::time(nullptr);
  const std::tm utc = UtcTime(now);
  char header[160];
  std::snprintf(header, sizeof header,
                "# TarnBSL wire trace, started %04d-%02d-%02d %02d:%02d:%02d UTC; ms since then, "
                "> to the device, < from it\n",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  AppendWhole(fd_, header);
}

WireTrace::~WireTrace() {
  if (fd_ >= 0) ::close(fd_);
}

void WireTrace::Record(const char* port, Direction direction, const uint8_t* bytes, size_t count) {
  if (fd_ < 0 || count == 0) return;
  // Narrowed to 32 bits, so a trace running longer than about 49.7 days wraps its stamp back to
  // zero.
  const auto ms = static_cast<uint32_t>(CurrentClock().NowMs() - startMs_);
  AppendWhole(fd_, Format(ms, port ? port : "", direction, bytes, count));
}

std::string WireTrace::Format(uint32_t ms, std::string_view port, Direction direction,
                              const uint8_t* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char arrow = direction == Direction::kToDevice ? '>' : '<';
  char stamp[24];
  // %8u right-aligns the milliseconds in eight columns, so stamps of 0 and 93 line up.
  std::snprintf(stamp, sizeof stamp, "%8u ms ", ms);
  std::string text;
  for (size_t line = 0; line < count; line += kBytesPerLine) {
    // For count 20, the first line takes 16 bytes and the second takes n = 4.
    const size_t n = count - line < kBytesPerLine ? count - line : kBytesPerLine;
    std::string hex, printable;
    for (size_t i = 0; i < kBytesPerLine; ++i) {
      if (i < n) {
        const uint8_t b = bytes[line + i];
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0f];
        // Only bytes 0x20 to 0x7e are shown as themselves; everything else prints as a dot.
        printable += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
      } else {
        // A short last line is padded with blanks so its printable column lines up with the full
        // lines above it.
        hex += "  ";
      }
      hex += ' ';
    }
    text += stamp;
    text += port;
    text += ' ';
    text += arrow;
    text += ' ';
    text += hex;
    text += " |" + printable + "|\n";
  }
  return text;
}

}  // namespace tarn
