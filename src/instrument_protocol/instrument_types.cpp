/*
 * Describes each instrument type by one row of a table and turns a row into the identity that the
 * update reads. Each row gives a type's update flags, its reboot wait, the oldest firmware version
 * supported and one of a few shared loader layouts. SetIdentity copies a row into an
 * InstrumentIdentity and then applies per-type overrides for the Hydrel 4 running-version window
 * and the digital sensor's loader. ParseVersionText splits a version answer into a type word and a
 * version number, uppercases the word to look up the type, and fills the identity through
 * SetIdentity.
 */
#include "instrument_protocol/instrument_types.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "host_link/result_codes.h"

namespace tarn {

namespace {

// The loader memory layouts of the families of rows.
constexpr LoaderLayout kSmallFlash = {0x1100, 0xF9FF, false, 0x1000, 2, 128, 9600};
// Each layout lists, in LoaderLayout's field order, the flash start and end, extended addressing,
// the info start, the info segment count and size, and the loader baud rate.
constexpr LoaderLayout kLargeFlash = {0x2100, 0x1FF00, true, 0x1000, 3, 64, 57600};
constexpr LoaderLayout kQsaFlash = {0x5C00, 0x3BFFF, true, 0x1800, 3, 128, 57600};
constexpr LoaderLayout kTdlFlash = {0x8000, 0x27FFF, true, 0x1800, 4, 128, 57600};
constexpr LoaderLayout kRotapumpFlash = {0x8000, 0xF9FF, false, 0x1000, 3, 64, 9600};

// Every column letter is true and _ is false, so a letter in a row sets the flag of that column
// and _ leaves it clear. The letters follow the table's header line and the field comments of
// InstrumentTypeRow.
constexpr bool S = true, E = true, B = true, L = true, C = true, P = true, R = true, W = true;
constexpr bool _ = false;

template <size_t N>
void CopyBounded(char (&dest)[N], const char* src) {
  // Passing src through "%s" keeps it from being read as a format. snprintf cuts the text to N - 1
  // characters and always ends it with a NUL.
  std::snprintf(dest, N, "%s", src);
}

}  // namespace

// Stands in for a row's layout only through SetSensorLoaderLayout.
const LoaderLayout kSensorLoaderLayout = {0x8000, 0x88000, true, 0x1800, 4, 128, 9600};

// clang-format off
const InstrumentTypeRow InstrumentTypeTable[kInstrumentTypeCount] = {
  //  names                  version-finder path                          from  wait ms  S  E  B  L  C  P  R  warn  layout
  {&kInstrumentNames[0],  "",                                           kSupportedNever, 7000, _, _, _, _, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[1],  "/versionfinder/Vk2-Firmware.html",           kSupportedNever, 1000, S, _, B, _, C, P, _, W, kSmallFlash},
  {&kInstrumentNames[2],  "/versionfinder/Vk2b-Firmware.html",          0,     1000,  S, _, B, _, C, P, _, W, kSmallFlash},
  {&kInstrumentNames[3],  "/versionfinder/Vk20-Firmware.html",          103,   6000,  S, E, B, _, C, P, _, W, kSmallFlash},
  {&kInstrumentNames[4],  "/versionfinder/Fernpost-Firmware.html",      105,   6000,  S, E, B, _, _, P, _, W, kSmallFlash},
  {&kInstrumentNames[5],  "",                                           kSupportedNever, 4000, S, E, _, _, _, P, _, W, kSmallFlash},
  {&kInstrumentNames[6],  "/versionfinder/HLite-Firmware.txt",          118,   8500,  S, _, _, L, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[7],  "/versionfinder/tq9pro-firmware.html",        0,     7000,  S, E, B, _, C, _, _, W, kSmallFlash},
  {&kInstrumentNames[8],  "/versionfinder/LR60Firmware.txt",            150,   3000,  S, E, _, _, C, _, R, W, kSmallFlash},
  {&kInstrumentNames[9],  "/versionfinder/leafgasgauge-firmware.html",  0,     7000,  S, E, B, _, C, _, R, W, kSmallFlash},
  {&kInstrumentNames[10], "",                                           0,     1000,  _, _, _, _, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[11], "/versionfinder/SXIG-Firmware.txt",           0,     2000,  S, E, _, _, C, _, _, W, kSmallFlash},
  {&kInstrumentNames[12], "/versionfinder/HLS3-Firmware.txt",           351,   2000,  S, _, _, L, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[13], "",                                           0,     7000,  S, _, B, _, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[14], "/versionfinder/Quillbox-Firmware.html",      0,     2000,  S, E, B, _, C, _, _, W, kLargeFlash},
  {&kInstrumentNames[15], "/versionfinder/HydrelSeries4.txt",           0,     14000, S, E, _, L, C, _, _, W, kLargeFlash},
  {&kInstrumentNames[16], "/versionfinder/QSAFirmware.txt",             0,     8000,  S, E, _, _, C, _, _, W, kQsaFlash},
  {&kInstrumentNames[17], "/versionfinder/PX7C-Firmware.txt",           0,     2000,  S, _, _, L, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[18], "/versionfinder/mQ7-Firmware.html",           0,     6000,  S, E, B, _, C, P, _, W, kSmallFlash},
  {&kInstrumentNames[19], "/versionfinder/ZRL2-Firmware.html",          0,     6000,  S, E, _, _, C, P, _, W, kSmallFlash},
  {&kInstrumentNames[20], "/versionfinder/Zuz-Firmware.txt",            0,     2000,  S, _, _, L, _, _, _, _, kSmallFlash},
  {&kInstrumentNames[21], "",                                           0,     6000,  S, _, _, _, C, P, _, _, kLargeFlash},
  {&kInstrumentNames[22], "/versionfinder/HS4TDL-Firmware.txt",         0,     8000,  S, E, _, _, C, _, _, W, kTdlFlash},
  {&kInstrumentNames[23], "/versionfinder/KHI-Firmware.txt",            0,     8000,  S, E, B, _, C, _, _, W, kLargeFlash},
  {&kInstrumentNames[24], "/versionfinder/Rotapump-Firmware.txt",       0,     2000,  S, _, B, _, _, _, _, _, kRotapumpFlash},
};
// clang-format on

const char* MatchName(int type) {
  // Row 0 is the fallback for both 0 and any code past the table, so callers always get a usable
  // name.
  if (type < 1 || type >= kInstrumentTypeCount) return kInstrumentNames[0].matchName;
  return InstrumentTypeTable[type].names->matchName;
}

// Overwrites only the flash and info fields, the support flag and the running-version check.
// loaderBaud and every other field keep what the identity already held. A null identity is
// ignored.
void SetSensorLoaderLayout(InstrumentIdentity* identity) {
  if (identity == nullptr) return;
  identity->supported = true;
  identity->checkRunningVersion = false;
  identity->extendedAddressing = true;
  identity->flashStart = kSensorLoaderLayout.flashStart;
  identity->flashEnd = kSensorLoaderLayout.flashEnd;
  identity->infoStart = kSensorLoaderLayout.infoStart;
  identity->infoSegments = kSensorLoaderLayout.infoSegments;
  identity->infoSegmentSize = kSensorLoaderLayout.infoSegmentSize;
}

void SetIdentity(int type, uint32_t version, InstrumentIdentity* identity) {
  if (identity == nullptr) return;
  // Zeroing first means that fields no row sets (the running-version window, checkRunningVersion,
  // reserved) are zero unless an override below fills them.
  std::memset(identity, 0, sizeof *identity);
  // For a bad code the identity stays all zero, with type and version 0, except for row 0's
  // display name.
  if (type < 1 || type >= kInstrumentTypeCount) {
    CopyBounded(identity->displayName, kInstrumentNames[0].displayName);
    return;
  }
  const InstrumentTypeRow& row = InstrumentTypeTable[type];
  identity->type = static_cast<InstrumentType>(type);
  identity->version = version;
  CopyBounded(identity->displayName, row.names->displayName);
  identity->rebootWaitMs = row.rebootWaitMs;
  identity->saveSettings = row.saveSettings;
  identity->eraseDataAfterUpdate = row.eraseDataAfterUpdate;
  identity->checkBattery = row.checkBattery;
  identity->needsLogin = row.needsLogin;
  identity->setClockAfterUpdate = row.setClockAfterUpdate;
  identity->postInit = row.postInit;
  identity->recalibrationNotice = row.recalibrationNotice;
  LoaderLayout layout = row.layout;
  if (type == kInstrumentQuillbox) layout = kLargeFlash;
  identity->flashStart = layout.flashStart;
  identity->flashEnd = layout.flashEnd;
  identity->extendedAddressing = layout.extendedAddressing;
  identity->infoStart = layout.infoStart;
  identity->infoSegments = layout.infoSegments;
  identity->infoSegmentSize = layout.infoSegmentSize;
  identity->loaderBaud = layout.loaderBaud;

  // supportedFrom 103 accepts version 103 ("1.03") and up. Since version is unsigned, 0 accepts
  // every version.
  if (row.supportedFrom == kSupportedNever) {
    identity->supported = false;
  } else {
    identity->supported = version >= static_cast<uint32_t>(row.supportedFrom);
  }
  // Only this type gets a running-version window, here 202 to 999. Every other type keeps
  // checkRunningVersion false from the memset.
  if (type == kInstrumentHydrel4) {
    identity->checkRunningVersion = true;
    identity->minRunningVersion = kHydrel4MinRunningVersion;
    identity->maxRunningVersion = kHydrel4MaxRunningVersion;
  }
  // This runs last, so the sensor layout replaces the row's and supported becomes true whatever
  // supportedFrom says.
  if (type == kInstrumentDigitalSensor) SetSensorLoaderLayout(identity);
}

int ParseVersionText(const char* text, InstrumentIdentity* identity) {
  if (identity == nullptr || text == nullptr || text[0] == '\0') return kMissingArgument;
  // A text without a dot carries no version. It is kept as the version text of an unknown identity
  // with version 0, and the call counts as a success.
  if (std::strchr(text, '.') == nullptr) {
    SetIdentity(kInstrumentUnknown, 0, identity);
    CopyBounded(identity->versionText, text);
    return 1;
  }
  char name[kVersionNameMax + 1] = {};
  int major = 0, d1 = 0, d2 = 0;
  // %26s fills at most 26 characters plus the NUL of the 27-byte name. Each %1d reads a single
  // digit, so "HS4 2.14" gives 2, 1 and 4 (version 214), and "HS4 2.145" also gives 214.
  int items = std::sscanf(text, "%26s %d.%1d%1d", name, &major, &d1, &d2);
  // Up to here the identity is untouched, so an unreadable text leaves the caller's record as it
  // was.
  if (items < 3) return kNotUnderstood;
  // "HS4 2.1" matches only three items and becomes 210.
  if (items < 4) d2 = 0;
  uint32_t version = static_cast<uint32_t>(major * 100 + d1 * 10 + d2);
  for (char* c = name; *c != '\0'; ++c)
    *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  InstrumentType type = InstrumentTypeFromMatchName(name);
  // The identity is filled and the text stored even when the word names no type, but the caller
  // gets kNotUnderstood.
  int result = type == kInstrumentUnknown ? kNotUnderstood : 1;
  SetIdentity(type, version, identity);
  CopyBounded(identity->versionText, text);
  return result;
}

}  // namespace tarn
