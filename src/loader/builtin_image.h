// The firmware image built into the updater: the target instrument's firmware in the engine's own
// segment-text form, embedded by the build from firmware/ together with two integrity constants
// computed when it was embedded. The stored record is laid out as label (12 bytes), the 16
// vectors (little-endian 32-bit words) and the NUL-terminated text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

constexpr size_t kBuiltInLabelBytes = 12;

// A view of a stored record. Tests build one over a damaged copy to check the integrity check.
struct BuiltInImageRecord {
  const char* label;        // kBuiltInLabelBytes, NUL-padded
  const uint32_t* vectors;  // kVectorCount words
  const char* text;         // textLength characters and a NUL, unless damaged
  uint32_t textLength;      // integrity constants taken when the image was embedded
  uint32_t textSum;         // sum of the byte values of the text
};

// The record embedded in this build.
const BuiltInImageRecord& BuiltInImage();

}  // namespace tarn
