// The instrument type table row by row, the identities SetIdentity builds from it, and the
// version texts instruments report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_link/result_codes.h"
#include "instrument_protocol/instrument_types.h"

namespace tarn {
namespace {

// Expected contents of one row of InstrumentTypeTable. The code is both the row's index in the
// table and the type given to SetIdentity, so kRows must list codes from 0 upward with no gap.
struct RowCase {
  int code;
  const char* match;
  const char* display;
  const char* path;
  int supportedFrom;  // -1 never, 0 always
  uint32_t waitMs;
  const char* flags;  // S E B L C P R, '.' for false
  bool eraseWarning;
};

// clang-format off
const RowCase kRows[] = {
    {0, "UNKNOWN", "UNKNOWN", "", -1, 7000, ".......", false},
    {1, "VK2", "Vk2", "/versionfinder/Vk2-Firmware.html", -1, 1000, "S.B.CP.", true},
    {2, "VK2B", "Vk2b", "/versionfinder/Vk2b-Firmware.html", 0, 1000, "S.B.CP.", true},
    {3, "VK20", "Vk20", "/versionfinder/Vk20-Firmware.html", 103, 6000, "SEB.CP.", true},
    {4, "TS", "Fernpost", "/versionfinder/Fernpost-Firmware.html", 105, 6000, "SEB..P.", true},
    {5, "LK", "Linkpost", "", -1, 4000, "SE...P.", true},
    {6, "HLITE", "Hydrel Lite", "/versionfinder/HLite-Firmware.txt", 118, 8500, "S..L...", false},
    {7, "QP", "TQ9 Pro", "/versionfinder/tq9pro-firmware.html", 0, 7000, "SEB.C..", true},
    {8, "LR60", "Lumora LR-60", "/versionfinder/LR60Firmware.txt", 150, 3000, "SE..C.R", true},
    {9, "GM", "Leaf Gasgauge", "/versionfinder/leafgasgauge-firmware.html", 0, 7000, "SEB.C.R", true},
    {10, "SOREL-TE", "Digital Sensor", "", 0, 1000, ".......", false},
    {11, "SXIG", "Sorbex IG", "/versionfinder/SXIG-Firmware.txt", 0, 2000, "SE..C..", true},
    {12, "R3B", "Hydrel Series 3", "/versionfinder/HLS3-Firmware.txt", 351, 2000, "S..L...", false},
    {13, "SCD", "SCD", "", 0, 7000, "S.B....", false},
    {14, "QB", "Quillbox", "/versionfinder/Quillbox-Firmware.html", 0, 2000, "SEB.C..", true},
    {15, "HS4", "Hydrel 4", "/versionfinder/HydrelSeries4.txt", 0, 14000, "SE.LC..", true},
    {16, "QSA", "Hydrel QSA", "/versionfinder/QSAFirmware.txt", 0, 8000, "SE..C..", true},
    {17, "PX7C", "PX7C", "/versionfinder/PX7C-Firmware.txt", 0, 2000, "S..L...", false},
    {18, "MQ7", "mQ7", "/versionfinder/mQ7-Firmware.html", 0, 6000, "SEB.CP.", true},
    {19, "ZRL", "ZRL2 Logger", "/versionfinder/ZRL2-Firmware.html", 0, 6000, "SE..CP.", true},
    {20, "ZUZ", "Hydrel Zuz", "/versionfinder/Zuz-Firmware.txt", 0, 2000, "S..L...", false},
    {21, "PLETNODE", "pletnode", "", 0, 6000, "S...CP.", false},
    {22, "HS4TDL", "Hydrel 4 TDL", "/versionfinder/HS4TDL-Firmware.txt", 0, 8000, "SE..C..", true},
    {23, "KHI", "IMBRIX", "/versionfinder/KHI-Firmware.txt", 0, 8000, "SEB.C..", true},
    {24, "ROTAPUMP", "Rotapump", "/versionfinder/Rotapump-Firmware.txt", 0, 2000, "S.B....", false},
};
// clang-format on

struct Layout {
  // The layout SetIdentity copies into an identity: the flash range, whether addresses take the
  // extended form, the info area as a start, a segment count and a segment size, and the loader
  // baud rate.
  uint32_t flashStart, flashEnd;
  bool extended;
  uint32_t infoStart, segments, segmentSize, baud;
};
// kSmall is the layout of every code the switch below does not name. kLarge is shared by codes 14,
// 15, 21 and 23. Both keep the info area at 0x1000 but differ in its shape: 2 segments of 128
// against 3 segments of 64.
constexpr Layout kSmall = {0x1100, 0xF9FF, false, 0x1000, 2, 128, 9600};
constexpr Layout kLarge = {0x2100, 0x1FF00, true, 0x1000, 3, 64, 57600};

// Codes with a layout of their own each return a literal. Code 10 reaches flashEnd 0x88000 with
// extended addressing yet keeps 9600 baud, and the sensor test further down checks that again.
Layout ExpectedLayout(int code) {
  switch (code) {
    case 14:
    case 15:
    case 21:
    case 23:
      return kLarge;
    case 16:
      return {0x5C00, 0x3BFFF, true, 0x1800, 3, 128, 57600};
    case 22:
      return {0x8000, 0x27FFF, true, 0x1800, 4, 128, 57600};
    case 24:
      return {0x8000, 0xF9FF, false, 0x1000, 3, 64, 9600};
    case 10:
      return {0x8000, 0x88000, true, 0x1800, 4, 128, 9600};
    default:
      return kSmall;
  }
}

TEST(InstrumentTypeTable, EveryRowMatchesTheTable) {
  // If the row count did not match kInstrumentTypeCount, a row added to the table would go
  // untested, or InstrumentTypeTable[c.code] would index past the table.
  ASSERT_EQ(sizeof kRows / sizeof kRows[0], static_cast<size_t>(kInstrumentTypeCount));
  for (const RowCase& c : kRows) {
    SCOPED_TRACE("row " + std::to_string(c.code));
    const InstrumentTypeRow& row = InstrumentTypeTable[c.code];
    EXPECT_STREQ(row.names->matchName, c.match);
    EXPECT_STREQ(row.names->displayName, c.display);
    EXPECT_STREQ(row.versionFinderPath, c.path);
    EXPECT_EQ(row.rebootWaitMs, c.waitMs);
    const bool flags[] = {row.saveSettings,       row.eraseDataAfterUpdate, row.checkBattery,
                          row.needsLogin,         row.setClockAfterUpdate,  row.postInit,
                          row.recalibrationNotice};
    // Flag i is compared with character i of the flags text, in the order S E B L C P R, and any
    // character other than '.' means true. "SE.LC.." for the Hydrel 4 therefore sets saveSettings,
    // eraseDataAfterUpdate, needsLogin and setClockAfterUpdate.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(flags[i], c.flags[i] != '.') << "flag " << i;
    EXPECT_EQ(row.eraseWarning, c.eraseWarning);
    // Row 0 is checked only as a table row. SetIdentity given code 0 yields the empty unknown
    // identity tested below, not these values.
    if (c.code == 0) continue;

    InstrumentIdentity id;
    // Version 999 is above every supportedFrom in kRows. The identity must carry the row's display
    // name, wait and flags along with it.
    SetIdentity(c.code, 999, &id);
    EXPECT_EQ(id.type, c.code);
    EXPECT_STREQ(id.displayName, c.display);
    EXPECT_EQ(id.version, 999u);
    EXPECT_EQ(id.rebootWaitMs, c.waitMs);
    const bool idFlags[] = {id.saveSettings,       id.eraseDataAfterUpdate, id.checkBattery,
                            id.needsLogin,         id.setClockAfterUpdate,  id.postInit,
                            id.recalibrationNotice};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(idFlags[i], c.flags[i] != '.') << "identity flag " << i;
    Layout l = ExpectedLayout(c.code);
    EXPECT_EQ(id.flashStart, l.flashStart);
    EXPECT_EQ(id.flashEnd, l.flashEnd);
    EXPECT_EQ(id.extendedAddressing, l.extended);
    EXPECT_EQ(id.infoStart, l.infoStart);
    EXPECT_EQ(id.infoSegments, l.segments);
    EXPECT_EQ(id.infoSegmentSize, l.segmentSize);
    EXPECT_EQ(id.loaderBaud, l.baud);
    // The running-version range is checked for the Hydrel 4 alone.
    EXPECT_EQ(id.checkRunningVersion, c.code == 15);
    // Only the Hydrel 4 gets the range 202 to 999; every other type leaves both bounds at 0.
    EXPECT_EQ(id.minRunningVersion, c.code == 15 ? 202u : 0u);
    EXPECT_EQ(id.maxRunningVersion, c.code == 15 ? 999u : 0u);

    // Supported: never, always, or from a version on.
    if (c.supportedFrom < 0) {
      // A never-supported row must already be unsupported in the identity built with version 999.
      EXPECT_FALSE(id.supported);
    } else if (c.supportedFrom == 0) {
      SetIdentity(c.code, 0, &id);
      EXPECT_TRUE(id.supported);
    } else {
      // A start version is checked at its edge. For the Vk20, starting at 103, version 102 is
      // refused and 103 accepted, the same edge that ParseVersionText shows for "VK20 1.02" and
      // "VK20 1.03".
      SetIdentity(c.code, c.supportedFrom - 1, &id);
      EXPECT_FALSE(id.supported);
      SetIdentity(c.code, c.supportedFrom, &id);
      EXPECT_TRUE(id.supported);
    }
  }
}

TEST(InstrumentTypeTable, CodesOutsideTheTableGiveAnEmptyUnknownIdentity) {
  for (int code : {0, 25, -3, 100}) {
    InstrumentIdentity id;
    // Filling the identity with 0x5A bytes first means each field checked below must be written by
    // SetIdentity, not left over from before. 25 is one past the last code and -3 is below the
    // first.
    std::memset(&id, 0x5A, sizeof id);
    SetIdentity(code, 214, &id);
    EXPECT_EQ(id.type, 0);
    EXPECT_STREQ(id.displayName, "UNKNOWN");
    EXPECT_FALSE(id.supported);
    EXPECT_EQ(id.version, 0u);
    EXPECT_EQ(id.rebootWaitMs, 0u);
    EXPECT_EQ(id.loaderBaud, 0u);
    EXPECT_EQ(id.versionText[0], '\0');
  }
}

TEST(InstrumentTypeTable, SensorLayoutKeepsTheRowsBaudRate) {
  InstrumentIdentity id;
  SetIdentity(10, 0, &id);
  EXPECT_TRUE(id.supported);
  EXPECT_EQ(id.loaderBaud, 9600u);
  EXPECT_EQ(id.flashEnd, 0x88000u);
}

struct VersionCase {
  const char* text;
  int result;
  int type;
  uint32_t version;
  bool supported;
};

// The digits after the point are read as hundredths, so "2.14" gives 214 and "2.1" gives 210. The
// name is matched without regard to case.
TEST(ParseVersionText, ReadsNameAndVersion) {
  const VersionCase cases[] = {
      {"HS4 2.14", 1, 15, 214, true},
      {"hs4 2.14", 1, 15, 214, true},
      {"HS4 2.1", 1, 15, 210, true},
      {"HS4 2", 1, 0, 0, false},  // no point: unknown, but read
      {"VK20 1.02", 1, 3, 102, false},
      {"VK20 1.03", 1, 3, 103, true},
      {"XYZ 1.00", kNotUnderstood, 0, 0, false},
      {"HS4TDL 1.05", 1, 22, 105, true},
      {"HS 4.2", kNotUnderstood, 0, 0, false},  // a name must match whole
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a zeroed identity, so unknown cases must leave type, version and
    // supported at zero. versionText holds the text in every case, even a refused one.
    InstrumentIdentity id{};
    EXPECT_EQ(ParseVersionText(c.text, &id), c.result);
    EXPECT_EQ(id.type, c.type);
    EXPECT_EQ(id.version, c.version);
    EXPECT_EQ(id.supported, c.supported);
    EXPECT_STREQ(id.versionText, c.text);
  }
  // One identity is reused here: the unknown text sets the display name to UNKNOWN, and the Hydrel
  // 4 text that follows fills in its running-version range.
  InstrumentIdentity id{};
  ParseVersionText("XYZ 1.00", &id);
  EXPECT_STREQ(id.displayName, "UNKNOWN");
  ParseVersionText("HS4 2.14", &id);
  EXPECT_EQ(id.minRunningVersion, 202u);
  EXPECT_EQ(id.maxRunningVersion, 999u);
}

TEST(ParseVersionText, RefusesMissingOrUnreadableText) {
  InstrumentIdentity id{};
  SetIdentity(15, 214, &id);
  EXPECT_EQ(ParseVersionText(nullptr, &id), kMissingArgument);
  EXPECT_EQ(ParseVersionText("", &id), kMissingArgument);
  EXPECT_EQ(ParseVersionText("HS4 2.14", nullptr), kMissingArgument);
  // Unreadable: the identity is left as it was.
  EXPECT_EQ(ParseVersionText("HS4 .14", &id), kNotUnderstood);
  EXPECT_EQ(ParseVersionText("HS4 x.14", &id), kNotUnderstood);
  EXPECT_EQ(id.type, 15);
  EXPECT_EQ(id.version, 214u);
  // A version text longer than the field is cut, never overrun.
  EXPECT_EQ(ParseVersionText("HS4 2.14 built for the long winter", &id), 1);
  // A cut text still counts as read, and the field keeps room for its terminator.
  EXPECT_EQ(std::strlen(id.versionText), kIdentityVersionTextSize - 1);
}

}  // namespace
}  // namespace tarn
