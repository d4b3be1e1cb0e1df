/*
 * Holds one row of names per instrument type, with the row number serving as the type, and finds a
 * type from its match name by a linear search.
 */
#include "loader/instrument_names.h"

namespace tarn {

// A type is its index, so moving a row changes that type's number; HS4 has to stay at row 15 to
// equal kInstrumentHydrel4.
const InstrumentNames kInstrumentNames[kInstrumentTypeCount] = {
    {"UNKNOWN", "UNKNOWN"},          // 0
    {"VK2", "Vk2"},                  // 1
    {"VK2B", "Vk2b"},                // 2
    {"VK20", "Vk20"},                // 3
    {"TS", "Fernpost"},              // 4
    {"LK", "Linkpost"},              // 5
    {"HLITE", "Hydrel Lite"},        // 6
    {"QP", "TQ9 Pro"},               // 7
    {"LR60", "Lumora LR-60"},        // 8
    {"GM", "Leaf Gasgauge"},         // 9
    {"SOREL-TE", "Digital Sensor"},  // 10
    {"SXIG", "Sorbex IG"},           // 11
    {"R3B", "Hydrel Series 3"},      // 12
    {"SCD", "SCD"},                  // 13
    {"QB", "Quillbox"},              // 14
    {"HS4", "Hydrel 4"},             // 15
    {"QSA", "Hydrel QSA"},           // 16
    {"PX7C", "PX7C"},                // 17
    {"MQ7", "mQ7"},                  // 18
    {"ZRL", "ZRL2 Logger"},          // 19
    {"ZUZ", "Hydrel Zuz"},           // 20
    {"PLETNODE", "pletnode"},        // 21
    {"HS4TDL", "Hydrel 4 TDL"},      // 22
    {"KHI", "IMBRIX"},               // 23
    {"ROTAPUMP", "Rotapump"},        // 24
};

InstrumentType InstrumentTypeFromMatchName(std::string_view name) {
  // Starting at 1 keeps "UNKNOWN" from ever matching, and if a match name appeared twice, the
  // lower row would win.
  for (int i = 1; i < kInstrumentTypeCount; ++i) {
    if (name == kInstrumentNames[i].matchName) return static_cast<InstrumentType>(i);
  }
  return kInstrumentUnknown;
}

}  // namespace tarn
