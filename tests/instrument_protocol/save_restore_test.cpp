// Settings saved before a firmware load and restored after it, through the simulated
// instruments: the Hydrel 4 through its resident loader, every instrument type with a save, the
// serial-number change and files that must not reach the device.
#include <gtest/gtest.h>

#include <string>

#include "host_link/result_codes.h"
#include "instrument_fixture.h"
#include "instrument_protocol/settings_file.h"

namespace tarn {
namespace {

// Adds a connect-and-login step and a simulated reflash to the instrument fixture, so that each
// test can save, wipe and restore against one device.
class SaveRestoreTest : public InstrumentTest {
 protected:
  std::string path = dir.File("Hydrel 4.settings.txt");

  // Connects (and logs in where the type asks for it).
  void Begin() {
    ASSERT_GT(Connect(), 0);
    if (identity.needsLogin) {
      ASSERT_EQ(TPLogin(protocol), 1);
    }
  }
  // What a firmware load does to the device: information memory erased, a fresh start.
  void Reflash(sim::SimInstrument& device) {
    // Logs out before the wipe, then resets values to the type's defaults and empties both record
    // lists, as after the information memory is erased.
    TPLogout(protocol, false);
    device.values = sim::SimInstrument::Defaults(device.Type());
    device.equations.clear();
    device.users.clear();
  }
};

TEST_F(SaveRestoreTest, Hydrel4SettingsSurviveAFirmwareLoadThroughTheFile) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  hs4.values["sn"] = "A1";
  const auto before = hs4.values;
  const auto equations = hs4.equations;
  Begin();
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  // The save itself sends "set -sensor 0" to this type, so saving also writes to the device.
  EXPECT_NE(Wire().find("set -sensor 0\r"), std::string::npos);
  EXPECT_EQ(protocol.heldMask, 0x38000842u);

  Reflash(hs4);
  // A later run: nothing held in memory, the file is all there is.
  protocol.ClearSettings();
  Begin();
  ASSERT_EQ(TPRestoreInfo(protocol, path.c_str(), nullptr), 1);
  for (const char* key : {"sn", "config", "pvuser", "tadj"}) {
    EXPECT_EQ(hs4.values[key], before.at(key)) << key;
  }
  // Records are compared by count because a restore sorts and renumbers them by name.
  EXPECT_EQ(hs4.users.size(), 2u);
  EXPECT_EQ(hs4.equations.size(), equations.size());
}

TEST_F(SaveRestoreTest, NewSerialNumberAdjustsTheConfigChecksum) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  hs4.values["sn"] = "A1";
  hs4.values["config"] = "1000";
  Begin();
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  Reflash(hs4);
  protocol.ClearSettings();
  Begin();
  // "B2" as the new serial number rewrites sn and shifts config by the character codes: 1000 - 65
  // - 49 + 66 + 50 = 1002.
  ASSERT_EQ(TPRestoreInfo(protocol, path.c_str(), "B2"), 1);
  EXPECT_EQ(hs4.values["config"], "1002");  // 1000 - 'A' - '1' + 'B' + '2'
  EXPECT_EQ(hs4.values["sn"], "B2");
  EXPECT_STREQ(protocol.settings.config, "1002");
  // The adjusted serial and config are also held in memory, with both of their bits marked
  // collected.
  EXPECT_EQ(protocol.settings.collectedMask & 0x802u, 0x802u);
}

TEST_F(SaveRestoreTest, EveryInstrumentTypeSavesAndRestoresItsSettings) {
  struct Case {
    int type;
    int version;
    uint32_t selector;
  } cases[] = {
      {6, 120, 0x4000007A}, {7, 100, 0x100192},    {8, 150, 0x7000400},   {8, 200, 0x7000C12},
      {9, 100, 0xB2},       {11, 100, 0x80027402}, {12, 351, 0xC00},      {13, 100, 0x3},
      {14, 100, 0x2C0013},  {15, 204, 0x38000802}, {15, 205, 0x38000842}, {16, 100, 0x28400802},
      {17, 100, 0x802},     {20, 100, 0x802},      {22, 100, 0x38000806}, {23, 100, 0x20C08012},
      {24, 100, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " version " + std::to_string(c.version));
    // Each row pins the selector for a type and version (type 15 at 204 and at 205 differ by 0x40)
    // before one save and restore round trip.
    EXPECT_EQ(SaveSelector(c.type, c.version), c.selector);
    sim::SimInstrument& device = Plug(c.type, c.version);
    // Clearing before each case keeps the settings collected for one type from being restored onto
    // the next.
    protocol.ClearSettings();
    Begin();
    ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
    // The save read what the selector names; the settings the file carries for the type come
    // back from it onto a device that has lost them.
    const auto before = device.values;
    Reflash(device);
    protocol.ClearSettings();
    Begin();
    int restored = TPRestoreInfo(protocol, path.c_str(), nullptr);
    EXPECT_EQ(restored, 1);
    int same = 0;
    for (const auto& [key, value] : device.values) {
      // Empty and "0" values are not counted because defaults could match them by chance; at least
      // one real value must survive the reflash.
      if (value == before.at(key) && !value.empty() && value != "0") ++same;
    }
    EXPECT_GT(same, 0) << "nothing came back";
    TPLogout(protocol, false);
  }
}

TEST(SaveSelector, LoggersAndTypesWithoutASave) {
  // Types 3, 18 and 19 give the same selector, types 2 and 4 each have their own, and the types
  // listed below give 0 whatever the version.
  EXPECT_EQ(SaveSelector(3, 202), 0x7FFEFFFu);
  EXPECT_EQ(SaveSelector(18, 100), 0x7FFEFFFu);
  EXPECT_EQ(SaveSelector(19, 100), 0x7FFEFFFu);
  EXPECT_EQ(SaveSelector(2, 204), 0x8000077u);
  EXPECT_EQ(SaveSelector(4, 110), 0xD07u);
  for (int type : {0, 1, 5, 10, 21, 25}) EXPECT_EQ(SaveSelector(type, 999), 0u) << type;
  EXPECT_EQ(KindOfType(10), DeviceKind::kDigitalSensor);
  EXPECT_EQ(KindOfType(19), DeviceKind::kLogger);
  EXPECT_EQ(KindOfType(5), DeviceKind::kUnsupported);
  EXPECT_EQ(KindOfType(21), DeviceKind::kInstrument);
}

TEST_F(SaveRestoreTest, MemoryWinsOverTheFile) {
  sim::SimInstrument& px = Plug(17, 100);
  Begin();
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  // The file is overwritten after the save, yet the restore succeeds because the settings held
  // from the save are used and nothing is cleared.
  test::WriteFile(path, "garbage");
  Reflash(px);
  Begin();
  EXPECT_EQ(TPRestoreInfo(protocol, path.c_str(), nullptr), 1);
  EXPECT_EQ(px.values["sn"], protocol.settings.serialNumber);
}

TEST_F(SaveRestoreTest, TypesWithoutASaveAreRefused) {
  Plug(21, 100);
  Begin();
  // Type 21 has a selector of 0, so the save is refused before anything is held or written to the
  // file.
  EXPECT_EQ(TPSaveInfo(protocol, path.c_str()), kNotSupported);
  EXPECT_FALSE(protocol.settingsHeld);
  EXPECT_FALSE(test::ReadFile(path).size());
}

TEST_F(SaveRestoreTest, BadFilesNeverReachTheDevice) {
  sim::SimInstrument& hs4 = Plug(15, 214);
  Begin();
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  const std::string good = test::ReadFile(path);
  TPLogout(protocol, false);

  // Each case pairs a damaged or foreign file with the code it must give; the unbalanced case
  // keeps "tau=" plus two characters and then jumps to the hadj line, which leaves a quote open.
  struct Case {
    const char* what;
    std::string text;
    int code;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2), kSettingsFileDamaged},
      {"no header", good.substr(std::string(kSettingsFileHeader).size()), kSettingsFileDamaged},
      {"unbalanced quotes",
       good.substr(0, good.find("tau=") + 6) + "\r\n" + good.substr(good.find("hadj=")),
       kSettingsFileDamaged},
      {"another type", std::string(kSettingsFileHeader) + "type=\"HS4TDL\"\r\n", kNotUnderstood},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(path, c.text);
    Reflash(hs4);
    protocol.ClearSettings();
    Begin();
    size_t sent = Wire().size();
    EXPECT_EQ(TPRestoreInfo(protocol, path.c_str(), "B2"), c.code);
    // Searching the wire only from the mark shows that no set command went out for any bad file,
    // even with "B2" asking for a serial change.
    EXPECT_EQ(Wire().find("set ", sent), std::string::npos) << "something was written";
    EXPECT_FALSE(protocol.settingsHeld);
  }
  std::remove(path.c_str());
  protocol.ClearSettings();
  // With the file removed and nothing held, the restore ends in kSettingsFileMissing, and the log
  // names the path with error -102.
  EXPECT_EQ(TPRestoreInfo(protocol, path.c_str(), nullptr), kSettingsFileMissing);
  EXPECT_NE(LogText().find(
                "TPRestoreInfo received error -102 trying to read device settings from " + path),
            std::string::npos);
}

}  // namespace
}  // namespace tarn
