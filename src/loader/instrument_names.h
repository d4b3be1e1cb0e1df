// The names of the instrument type table: the name each type reports in its version text (the
// match name) and the name the user sees. A type is identified by its row; row 0 is "unknown" and
// is never matched. Firmware file names and version answers are both matched against this one
// table, so a new type is added here and nowhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarn {

using InstrumentType = int8_t;

constexpr InstrumentType kInstrumentUnknown = 0;
constexpr InstrumentType kInstrumentHydrel4 = 15;
// What this build updates: the type of its built-in image, and of a firmware file whose name names
// no known type.
constexpr InstrumentType kTargetType = kInstrumentHydrel4;
constexpr int kInstrumentTypeCount = 25;

struct InstrumentNames {
  const char* matchName;    // upper case, compared with the name in a version text
  const char* displayName;  // what the user sees
};

extern const InstrumentNames kInstrumentNames[kInstrumentTypeCount];

// The first type from 1 to 24 whose match name equals name exactly (case matters), else
// kInstrumentUnknown.
InstrumentType InstrumentTypeFromMatchName(std::string_view name);

}  // namespace tarn
