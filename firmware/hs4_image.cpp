#include "firmware/hs4_image.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tarn::firmware {

namespace {

constexpr uint32_t kProgramStart = 0x2400;    // reset vector
constexpr uint32_t kDefaultHandler = 0x2440;  // "reti" for every unused interrupt
constexpr uint32_t kStackTop = 0x3100;
constexpr int kBytesPerLine = 16;

struct Segment {
  uint32_t start;
  uint32_t bytes;
  uint32_t codeBytes;  // the rest of the segment is erased flash
};

// The layout of the real image: 54,784 + 2 + 65,424 + 32 bytes, then the vector table.
constexpr Segment kSegments[] = {
    {0x02400, 54784, 40960},
    {0x0FE00, 2, 2},
    {0x10000, 65424, 30720},
    {0x0FFC0, 32, 32},
};

class WordSource {
 public:
  // xorshift32: the same image on every machine and every run.
  uint16_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<uint16_t>(state_);
  }

 private:
  uint32_t state_ = 0x48533421;
};

void PushWord(std::vector<uint8_t>& bytes, uint32_t word) {
  bytes.push_back(static_cast<uint8_t>(word & 0xFF));
  bytes.push_back(static_cast<uint8_t>(word >> 8));
}

std::vector<uint8_t> SegmentBytes(const Segment& segment, WordSource& source) {
  std::vector<uint8_t> bytes;
  if (segment.start == 0x02400) {
    // Start-up: set the stack, stop the watchdog, call main, and the default handler.
    for (uint32_t w : {0x4031u, kStackTop, 0x40B2u, 0x5A80u, 0x0120u, 0x12B0u, 0x2460u, 0x3FFFu}) {
      PushWord(bytes, w);
    }
    while (bytes.size() < kDefaultHandler - kProgramStart) PushWord(bytes, 0x4303);  // nop
    PushWord(bytes, 0x1300);                                                         // reti
  } else if (segment.start == 0x0FE00) {
    PushWord(bytes, 0x0214);  // the firmware version word
  } else if (segment.start == 0x0FFC0) {
    while (bytes.size() < segment.bytes) PushWord(bytes, kDefaultHandler);
  }
  while (bytes.size() < segment.codeBytes) PushWord(bytes, source.Next());
  while (bytes.size() < segment.bytes) bytes.push_back(0xFF);
  bytes.resize(segment.bytes);
  return bytes;
}

void AppendSegment(std::string& out, uint32_t start, const std::vector<uint8_t>& bytes) {
  char line[16];
  std::snprintf(line, sizeof line, "@%X\n", start);
  out += line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(line, sizeof line, "%02X", bytes[i]);
    out += line;
    const bool lineEnd = (i + 1) % kBytesPerLine == 0 || i + 1 == bytes.size();
    out += lineEnd ? '\n' : ' ';
  }
}

}  // namespace

std::string GenerateHS4TIText() {
  std::string out;
  WordSource source;
  for (const Segment& segment : kSegments) {
    AppendSegment(out, segment.start, SegmentBytes(segment, source));
  }
  std::vector<uint8_t> vectors;
  for (int i = 0; i < 15; ++i) PushWord(vectors, kDefaultHandler);
  PushWord(vectors, kProgramStart);  // reset
  AppendSegment(out, 0xFFE0, vectors);
  out += "q\n";
  return out;
}

}  // namespace tarn::firmware
