// The instrument type table and the identity of a connected instrument. Every per-type decision of
// the update (battery check, login, settings save, clock, data erase, the loader's memory layout)
// is read from the identity that SetIdentity builds from one row of this table. The match and
// display names of the rows live with the loader's type names (loader/instrument_names.h), so that
// firmware files and version answers are matched against the same names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loader/instrument_names.h"

namespace tarn {

// Type codes the protocol treats specially.
constexpr InstrumentType kInstrumentVk2 = 1;
constexpr InstrumentType kInstrumentVk2b = 2;
constexpr InstrumentType kInstrumentVk20 = 3;
constexpr InstrumentType kInstrumentFernpost = 4;
constexpr InstrumentType kInstrumentLinkpost = 5;
constexpr InstrumentType kInstrumentHydrelLite = 6;
constexpr InstrumentType kInstrumentTq9Pro = 7;
constexpr InstrumentType kInstrumentLumora = 8;
constexpr InstrumentType kInstrumentGasgauge = 9;
constexpr InstrumentType kInstrumentDigitalSensor = 10;
constexpr InstrumentType kInstrumentSorbex = 11;
constexpr InstrumentType kInstrumentHydrel3 = 12;
constexpr InstrumentType kInstrumentScd = 13;
constexpr InstrumentType kInstrumentQuillbox = 14;
constexpr InstrumentType kInstrumentQsa = 16;
constexpr InstrumentType kInstrumentPx7c = 17;
constexpr InstrumentType kInstrumentMq7 = 18;
constexpr InstrumentType kInstrumentZrl2 = 19;
constexpr InstrumentType kInstrumentZuz = 20;
constexpr InstrumentType kInstrumentPletnode = 21;
constexpr InstrumentType kInstrumentHydrel4Tdl = 22;
constexpr InstrumentType kInstrumentImbrix = 23;
constexpr InstrumentType kInstrumentRotapump = 24;

constexpr size_t kDisplayNameSize = 33;
constexpr size_t kIdentityVersionTextSize = 22;
constexpr size_t kVersionNameMax = 26;  // longest type word read from a version text

// The memory the resident loader erases and programs, and the rate it is spoken to at.
struct LoaderLayout {
  uint32_t flashStart;
  uint32_t flashEnd;
  bool extendedAddressing;
  uint32_t infoStart;
  uint32_t infoSegments;
  uint32_t infoSegmentSize;
  uint32_t loaderBaud;
};

// A type and firmware version, with the update parameters of its row. 128 bytes, copied whole.
struct InstrumentIdentity {
  InstrumentType type;
  char displayName[kDisplayNameSize];
  char versionText[kIdentityVersionTextSize];
  uint32_t version;  // hundredths: "2.14" is 214
  uint32_t rebootWaitMs;
  bool saveSettings;
  bool eraseDataAfterUpdate;
  bool checkBattery;
  bool needsLogin;
  bool setClockAfterUpdate;
  bool supported;
  bool postInit;
  bool recalibrationNotice;
  uint32_t flashStart;
  uint32_t flashEnd;
  bool extendedAddressing;
  uint32_t infoStart;
  uint32_t infoSegments;
  uint32_t infoSegmentSize;
  uint32_t loaderBaud;
  uint32_t minRunningVersion;
  uint32_t maxRunningVersion;
  bool checkRunningVersion;
  uint8_t reserved[19];  // keeps the record at its fixed size
};
static_assert(sizeof(InstrumentIdentity) == 128, "the identity record is 128 bytes");

// "Supported when" of a row: from this version on; kSupportedNever never; 0 always.
constexpr int32_t kSupportedNever = -1;

struct InstrumentTypeRow {
  const InstrumentNames* names;   // match and display name (the loader's name table)
  const char* versionFinderPath;  // empty: no online version check
  int32_t supportedFrom;          // 0 always, kSupportedNever, else the oldest version
  uint32_t rebootWaitMs;
  bool saveSettings;          // S
  bool eraseDataAfterUpdate;  // E
  bool checkBattery;          // B
  bool needsLogin;            // L
  bool setClockAfterUpdate;   // C
  bool postInit;              // P
  bool recalibrationNotice;   // R
  bool eraseWarning;          // the main window warns that an update erases stored data
  LoaderLayout layout;
};

extern const InstrumentTypeRow InstrumentTypeTable[kInstrumentTypeCount];

// Running versions this updater accepts on a Hydrel 4.
constexpr uint32_t kHydrel4MinRunningVersion = 202;
constexpr uint32_t kHydrel4MaxRunningVersion = 999;

// The layout of a digital sensor's loader, which SetSensorLoaderLayout puts in its identity.
extern const LoaderLayout kSensorLoaderLayout;

// The match name of a type code, "UNKNOWN" outside 1 to 24.
const char* MatchName(int type);

// Fills identity from a version text such as "HS4 2.14". 1, kMissingArgument or kNotUnderstood.
int ParseVersionText(const char* text, InstrumentIdentity* identity);
void SetIdentity(int type, uint32_t version, InstrumentIdentity* identity);
void SetSensorLoaderLayout(InstrumentIdentity* identity);

}  // namespace tarn
