/*
 * Turns runs of file bytes into an ImageContent. Each byte is dropped if it lies in the loader
 * area, paired into a little-endian vector word if it lies in the table, or appended to the
 * segment text as part of a four-digit group. The open segment and any held half word carry over
 * between Add calls, so Finish must follow the last Add.
 */
#include "loader/image_builder.h"

#include <cstdio>

#include "host_link/result_codes.h"

namespace tarn {

namespace {

constexpr const char* kHalfVectorWord = "a vector word with only one of its bytes";

uint32_t ByteValue(const char* digits) {
  return static_cast<uint32_t>(HexDigitValue(digits[0]) * 16 + HexDigitValue(digits[1]));
}

}  // namespace

int Refuse(FileProblem* problem, int line, const char* what) {
  if (problem != nullptr) {
    problem->line = line;
    problem->what = what;
  }
  return kInvalidFirmwareFile;
}

// Vectors start as 0xFFFF so that Finish can tell when the reset vector is unset.
ImageBuilder::ImageBuilder(ImageContent* out) : out_(out) {
  for (uint32_t& v : out_->vectors) v = kErasedWord;
}

int ImageBuilder::Add(uint64_t address, std::string_view digits, const char** what) {
  const uint64_t count = digits.size() / 2;
  if (count == 0) return 1;
  // The whole run is checked before any byte is placed. At 0xFFFFE, four digits end at 0xFFFFF and
  // pass, while six reach 0x100000 and are refused.
  if (address + count - 1 > kMaxImageAddress) {
    *what = "data past address 0xFFFFF";
    return kInvalidFirmwareFile;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const auto at = static_cast<uint32_t>(address + i);
    const char* byte = digits.data() + 2 * i;
    // This runs before the loader-area skip: once a vector low byte is held, the very next byte
    // given must be its partner, whether in this run or the next.
    if (vectorLowPending_ && at != vectorLowAt_ + 1) {
      *what = kHalfVectorWord;
      return kInvalidFirmwareFile;
    }
    // Skipped bytes do not move next_, so program data after the gap opens a new segment.
    if (at >= kLoaderAreaStart && at < kLoaderAreaEnd) continue;
    if (at >= kVectorTableStart && at < kVectorTableEnd) {
      if (AddVectorByte(at, byte, what) < 0) return kInvalidFirmwareFile;
    } else {
      AddProgramByte(at, byte);
    }
  }
  return 1;
}

int ImageBuilder::Finish(const char** what) {
  CloseSegment();
  if (vectorLowPending_) {
    *what = kHalfVectorWord;
    return kInvalidFirmwareFile;
  }
  if (out_->vectors[kResetVector] == kErasedWord) {
    *what = "the reset vector (0xFFFE) is not set";
    return kInvalidFirmwareFile;
  }
  return 1;
}

// The table holds whole words: a low byte waits for the high byte at the next address.
int ImageBuilder::AddVectorByte(uint32_t address, const char* digits, const char** what) {
  if (address % 2 == 0) {
    vectorLowPending_ = true;
    vectorLowAt_ = address;
    vectorLow_ = ByteValue(digits);
    return 1;
  }
  if (!vectorLowPending_) {
    *what = kHalfVectorWord;
    return kInvalidFirmwareFile;
  }
  vectorLowPending_ = false;
  // Bytes 0x00 at 0xFFFE and 0xC0 at 0xFFFF give vectors[(0xFFFF - 0xFFE0) / 2], that is
  // vectors[15], the value 0xC000.
  out_->vectors[(address - kVectorTableStart) / 2] = ByteValue(digits) << 8 | vectorLow_;
  return 1;
}

// A word's bytes b0 (digits d0 d1, the lower address) and b1 (d2 d3) become the group d2 d3 d0 d1.
void ImageBuilder::AddProgramByte(uint32_t address, const char* digits) {
  if (!segmentOpen_ || address != next_) {
    CloseSegment();
    char header[16];  // addresses are at most 0xFFFFF: five digits
    std::snprintf(header, sizeof header, "@%05X", address & ~1u);
    out_->text.append(header, kSegmentHeaderLength);
    segmentOpen_ = true;
    // A lone byte 0x12 at 0x1001 gives "@01000" followed by "12FF".
    if (address % 2 != 0) {
      lowByte_[0] = lowByte_[1] = 'F';
      lowPending_ = true;
    }
  }
  next_ = address + 1;
  if (!lowPending_) {
    lowByte_[0] = digits[0];
    lowByte_[1] = digits[1];
    lowPending_ = true;
    return;
  }
  const char group[4] = {digits[0], digits[1], lowByte_[0], lowByte_[1]};
  out_->text.append(group, 4);
  lowPending_ = false;
}

void ImageBuilder::CloseSegment() {
  if (lowPending_) {
    // A lone byte 0x34 at 0x1000 gives the group "FF34".
    const char group[4] = {'F', 'F', lowByte_[0], lowByte_[1]};
    out_->text.append(group, 4);
  }
  lowPending_ = false;
  segmentOpen_ = false;
}

}  // namespace tarn
