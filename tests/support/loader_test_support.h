// Helpers shared by the loader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "loader/firmware_image.h"
#include "sim/loader/resident_loader.h"

namespace tarn::test {

// Calls take(address, word) for every word of segment text, in order.
template <typename Take>
void ForEachImageWord(const std::string& text, Take take) {
  uint32_t address = 0;
  for (size_t p = 0; p < text.size();) {
    if (text[p] == '@') {
      address = static_cast<uint32_t>(std::stoul(text.substr(p + 1, 5), nullptr, 16));
      p += kSegmentHeaderLength;
      continue;
    }
    take(address, static_cast<uint16_t>(std::stoul(text.substr(p, 4), nullptr, 16)));
    address += 2;
    p += 4;
  }
}

// Every word of the image's segment text (and, once sent, every vector) must be in the simulated
// flash.
inline void ExpectFlashHoldsImage(const FirmwareImage& image, const sim::ResidentLoader& device,
                                  bool vectorsSent = false) {
  int mismatches = 0;
  ForEachImageWord(std::string(image.text, image.length), [&](uint32_t address, uint16_t word) {
    if (device.Word(address) != word && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << "flash word at 0x" << address << " is 0x" << device.Word(address)
                    << ", image has 0x" << word;
    }
  });
  EXPECT_EQ(mismatches, 0);
  if (!vectorsSent) return;
  for (int i = 0; i < kVectorCount; ++i) {
    EXPECT_EQ(device.Word(kVectorTableStart + 2 * i), image.vectors[i]) << "vector " << i;
  }
}

// Snapshot of an image, to prove a failed operation left it untouched.
struct ImageSnapshot {
  explicit ImageSnapshot(const FirmwareImage& image)
      : label(image.label),
        version(image.version),
        typeIndex(image.typeIndex),
        vectors(image.vectors, image.vectors + kVectorCount),
        text(image.text, image.length),
        ownsText(image.ownsText) {}
  bool operator==(const ImageSnapshot&) const = default;

  std::string label;
  int32_t version;
  uint8_t typeIndex;
  std::basic_string<uint32_t> vectors;
  std::string text;
  bool ownsText;
};

}  // namespace tarn::test
