// The settings file on its own: value lookups, the file of each kind of device written and read
// back, files that must be refused, and the write that never leaves a half-written file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "device_library/device_settings.h"
#include "host_link/result_codes.h"
#include "instrument_fixture.h"
#include "instrument_protocol/settings_file.h"
#include "instrument_protocol/tarn_protocol.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

TEST(SettingsFileLookup, FindsKeysOnlyAtTheStartOfALine) {
  const char* text =
      "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n"
      "type=\"HS4\"\r\nname=\"snow\"\r\nsn=\"A1\"\r\nlang=\"-7\"\r\nlat=\"+45.12500\"\r\n"
      "user00=\"ZXFuMDE9\"\r\neqn00=\"pH x\"\r\nempty=\"\"\r\n";
  char value[32];
  // "sn" inside the name's value is not the serial number.
  EXPECT_TRUE(ReadTextKey(text, "sn", value, sizeof value));
  EXPECT_STREQ(value, "A1");
  EXPECT_TRUE(ReadTextKey(text, "eqn00", value, sizeof value));
  EXPECT_STREQ(value, "pH x");
  EXPECT_FALSE(ReadTextKey(text, "eqn01", value, sizeof value));
  EXPECT_FALSE(ReadTextKey(text, "empty", value, sizeof value));  // empty counts as missing
  EXPECT_FALSE(ReadTextKey(text, "nam", value, sizeof value));    // a key is a whole key
  EXPECT_TRUE(ReadTextKey(text, "type", value, 3));               // cut to size - 1
  EXPECT_STREQ(value, "HS");
  long number = 0;
  EXPECT_TRUE(ReadLongKey(text, "lang", &number));
  EXPECT_EQ(number, -7);
  EXPECT_TRUE(ReadLongKey(text, "empty", &number));  // found, reads as 0
  EXPECT_EQ(number, 0);
  EXPECT_FALSE(ReadLongKey(text, "tau", &number));
  double degrees = 0;
  EXPECT_TRUE(ReadDoubleKey(text, "lat", &degrees));
  EXPECT_DOUBLE_EQ(degrees, 45.125);
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSettingsFileWriter(nullptr); }

  // A protocol object of the given type with nothing connected.
  static void Become(TarnProtocol& p, int type) {
    p.type = static_cast<InstrumentType>(type);
    SetIdentity(type, 999, &p.identity);
  }

  test::TempDir dir;
  std::string path = dir.File("Hydrel 4.settings.txt");
};

void FillHydrel4(TarnProtocol& p) {
  InstrumentSettings& s = p.settings;
  std::strcpy(s.serialNumber, "A1");
  std::strcpy(s.config, "1000");
  std::strcpy(s.tadj, "0.5 1.5");
  std::strcpy(s.hadj, "2 3 4");
  s.tau = 42;
  std::strcpy(s.uvals, "1 2 3");
  p.userSet.count = 2;
  p.userSet.records.reset(new SettingsRecord[2]());
  std::strcpy(p.userSet.records[0].text, "MQkyCTMJU2l0ZSBBCQ==");
  std::strcpy(p.userSet.records[1].text, "ZXFuMDE9InN0b2xlbiI=");  // decodes to eqn01="stolen"
  p.equationSet.count = 1;
  p.equationSet.records.reset(new SettingsRecord[1]());
  std::strcpy(p.equationSet.records[0].text, "pH_Probe`2 x*3");
  s.collectedMask = 0x38000842;
}

TEST_F(SettingsFileTest, Hydrel4RoundTripKeepsEverySettingAndTheSerialNumber) {
  TarnProtocol saved(nullptr);
  Become(saved, 15);
  FillHydrel4(saved);
  ASSERT_EQ(WriteInfoFile(saved, path.c_str()), 1);

  TarnProtocol read(nullptr);
  Become(read, 15);
  ASSERT_EQ(ReadInfoFile(read, path.c_str()), 1);
  const InstrumentSettings& s = read.settings;
  EXPECT_STREQ(s.serialNumber, "A1");
  EXPECT_STREQ(s.config, "1000");
  EXPECT_STREQ(s.tadj, "0.5 1.5");
  EXPECT_STREQ(s.hadj, "2 3 4");
  EXPECT_EQ(s.tau, 42);
  EXPECT_STREQ(s.uvals, "1 2 3");
  ASSERT_EQ(read.userSet.count, 2);
  EXPECT_STREQ(read.userSet.records[1].text, "ZXFuMDE9InN0b2xlbiI=");
  ASSERT_EQ(read.equationSet.count, 1);
  EXPECT_STREQ(read.equationSet.records[0].text, "pH_Probe`2 x*3");
  // The bits of what the file holds: the save's selector and hadj/tau, which the file carries.
  EXPECT_EQ(s.collectedMask, 0x38000842u | kInstSelHadjTau);
  EXPECT_EQ(read.heldMask, s.collectedMask);
}

TEST_F(SettingsFileTest, InstrumentFileAlwaysHoldsAllTwentyFourLines) {
  TarnProtocol p(nullptr);
  Become(p, 13);  // an SCD uses two of them
  std::strcpy(p.settings.name, "BENCH");
  std::string text;
  FormatInfoFile(p, &text);
  EXPECT_EQ(text.rfind(kSettingsFileHeader, 0), 0u);
  EXPECT_EQ(text,
            std::string(kSettingsFileHeader) +
                "type=\"SCD\"\r\nname=\"BENCH\"\r\nsn=\"\"\r\nlang=\"0\"\r\nTarnBuild=\"\"\r\n"
                "contr=\"0\"\r\nconfig=\"\"\r\nfvals=\"\"\r\nuvals=\"\"\r\nunits=\"0\"\r\n"
                "adc=\"\"\r\nadccal=\"\"\r\ncalprefs=\"\"\r\nQBUnits=\"\"\r\nsample=\"\"\r\n"
                "usage=\"\"\r\nadc15=\"\"\r\nadc30=\"\"\r\nlocation=\"\"\r\nchai=\"\"\r\n"
                "extCal=\"\"\r\ntadj=\"\"\r\ntau=\"0\"\r\nhadj=\"\"\r\n");
}

TEST_F(SettingsFileTest, Hydrel4TdlValueSlotsComeBackFromTheirKeys) {
  TarnProtocol saved(nullptr);
  Become(saved, 22);
  const char* values[] = {"1.1", "2.2", "3.3", "4.4", "5.5"};
  for (int i = 0; i < 5; ++i) std::strcpy(saved.settings.valueSlots[i], values[i]);
  ASSERT_EQ(WriteInfoFile(saved, path.c_str()), 1);
  std::string text = test::ReadFile(path);
  EXPECT_NE(text.find("\r\ncal01=\"1.1\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\ncal05=\"5.5\"\r\n"), std::string::npos);
  EXPECT_EQ(text.find("cal00"), std::string::npos);

  TarnProtocol read(nullptr);
  Become(read, 22);
  ASSERT_EQ(ReadInfoFile(read, path.c_str()), 1);
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(read.settings.valueSlots[i], values[i]);
  EXPECT_TRUE(read.settings.collectedMask & kInstSelPValues);
}

TEST_F(SettingsFileTest, QuillboxCalibrationListRoundTrip) {
  TarnProtocol saved(nullptr);
  Become(saved, 14);
  std::strcpy(saved.settings.valueSlots[0], "0.5");
  std::strcpy(saved.settings.valueSlots[1], "0.75");
  std::strcpy(saved.settings.name, "QB1");
  ASSERT_EQ(WriteInfoFile(saved, path.c_str()), 1);
  TarnProtocol read(nullptr);
  Become(read, 14);
  ASSERT_EQ(ReadInfoFile(read, path.c_str()), 1);
  EXPECT_STREQ(read.settings.valueSlots[0], "0.5");
  EXPECT_STREQ(read.settings.valueSlots[1], "0.75");
  EXPECT_EQ(read.settings.valueSlots[2][0], '\0');
  EXPECT_STREQ(read.settings.name, "QB1");
  EXPECT_TRUE(read.settings.collectedMask & kInstSelCalList);
}

TEST_F(SettingsFileTest, LoggerRoundTripGivesTheBitsOfTheKeysFound) {
  TarnProtocol saved(nullptr);
  Become(saved, 3);
  LoggerSettings& s = saved.snapshot;
  std::strcpy(s.typeName, "Vk20");
  std::strcpy(s.deviceId, "ID7");
  std::strcpy(s.deviceName, "FIELD1");
  std::strcpy(s.serialNumber, "V20-9");
  s.measurementInterval = 60;
  const uint8_t ports[5] = {1, 2, 3, 4, 5};
  std::memcpy(s.ports, ports, 5);
  s.depths[4] = 30;
  s.adc15Cal[0][0] = 10;
  s.adc15Cal[1][0] = 20;
  s.validMask = kSelAdc15Cal;
  s.radioSubChannel = 4;
  std::strcpy(s.site, "North field");
  s.latitude = -33.5;
  s.longitude = 151.25;
  s.timeZone = -28;
  std::strcpy(s.host, "data.example");
  s.ipPort = 8080;
  ASSERT_EQ(WriteInfoFile(saved, path.c_str()), 1);

  TarnProtocol read(nullptr);
  Become(read, 3);
  ASSERT_EQ(ReadInfoFile(read, path.c_str()), 1);
  const LoggerSettings& r = read.snapshot;
  EXPECT_STREQ(r.deviceId, "ID7");
  EXPECT_STREQ(r.deviceName, "FIELD1");
  EXPECT_STREQ(r.serialNumber, "V20-9");
  EXPECT_EQ(r.measurementInterval, 60);
  EXPECT_EQ(std::memcmp(r.ports, ports, 5), 0);
  EXPECT_EQ(r.depths[4], 30);
  EXPECT_EQ(r.adc15Cal[1][0], 20);
  EXPECT_STREQ(r.site, "North field");
  EXPECT_DOUBLE_EQ(r.latitude, -33.5);
  EXPECT_DOUBLE_EQ(r.longitude, 151.25);
  EXPECT_EQ(r.timeZone, -28);
  EXPECT_STREQ(r.host, "data.example");
  EXPECT_EQ(r.ipPort, 8080);
  EXPECT_EQ(r.trait & 0x4001u, 0x4001u);  // rsch says a radio is fitted
  EXPECT_EQ(r.capabilities, 0x707FFF7u);
  // Empty texts (apn, user, passwd, authkey, TarnBuild, adc30) are not counted as found.
  EXPECT_EQ(read.heldMask, 0x5A3EFFBu);
  EXPECT_FALSE(read.heldMask & (kSelApn | kSelAuthKey | kSelBuildInfo | kSelAdc30Cal));
}

TEST_F(SettingsFileTest, Vk2bPortsComeBackFromThePortsLineOrTheOldPortKeys) {
  TarnProtocol saved(nullptr);
  Become(saved, 2);
  std::strcpy(saved.snapshot.typeName, "Vk2b");
  std::strcpy(saved.snapshot.deviceName, "B1");
  const uint8_t ports[5] = {7, 0, 3, 0, 9};
  std::memcpy(saved.snapshot.ports, ports, 5);
  ASSERT_EQ(WriteInfoFile(saved, path.c_str()), 1);
  TarnProtocol read(nullptr);
  Become(read, 2);
  ASSERT_EQ(ReadInfoFile(read, path.c_str()), 1);
  EXPECT_EQ(std::memcmp(read.snapshot.ports, ports, 5), 0);
  EXPECT_TRUE(read.heldMask & kSelPorts);

  // A file of an older updater holds the five port keys instead of the ports line.
  std::string text = test::ReadFile(path);
  size_t at = text.find("ports=");
  text.replace(at, text.find("\r\n", at) + 2 - at,
               "Port number=\"1\" value=\"4\"\r\nPort number=\"2\" value=\"4\"\r\n"
               "Port number=\"3\" value=\"4\"\r\nPort number=\"4\" value=\"4\"\r\n"
               "Port number=\"5\" value=\"6\"\r\nports=\"bad\"\r\n");
  test::WriteFile(path, text);
  TarnProtocol old(nullptr);
  Become(old, 2);
  ASSERT_EQ(ReadInfoFile(old, path.c_str()), 1);
  const uint8_t oldPorts[5] = {4, 4, 4, 4, 6};
  EXPECT_EQ(std::memcmp(old.snapshot.ports, oldPorts, 5), 0);
  EXPECT_TRUE(old.heldMask & kSelPorts);
}

TEST_F(SettingsFileTest, DigitalSensorRoundTrip) {
  TarnProtocol saved(nullptr);
  Become(saved, 10);
  saved.sdi.address = '3';
  std::strcpy(saved.sdi.identity, "13HALVERN VANTA12356");
  std::strcpy(saved.sdi.calibration, "4 0.1 0.2");
  std::strcpy(saved.sdi.calibration2, "a 1 1.4724 2.03944 2.5652 2.9907");
  std::strcpy(saved.sdi.serialNumber, "S-77");
  ASSERT_EQ(WriteInfoFile(saved, path.c_str()), 1);
  EXPECT_NE(test::ReadFile(path).find("address=\"3\"\r\naddressInt=\"51\"\r\n"), std::string::npos);
  TarnProtocol read(nullptr);
  Become(read, 10);
  ASSERT_EQ(ReadInfoFile(read, path.c_str()), 1);
  EXPECT_EQ(read.sdi.address, '3');
  EXPECT_STREQ(read.sdi.calibration, "4 0.1 0.2");
  EXPECT_STREQ(read.sdi.calibration2, "a 1 1.4724 2.03944 2.5652 2.9907");
  EXPECT_STREQ(read.sdi.serialNumber, "S-77");
}

TEST_F(SettingsFileTest, FilesThatAreNotWholeSettingsFilesAreRefused) {
  TarnProtocol saved(nullptr);
  Become(saved, 15);
  FillHydrel4(saved);
  std::string good;
  FormatInfoFile(saved, &good);
  std::string header = kSettingsFileHeader;
  struct Case {
    const char* what;
    std::string text;
    int type;
    int code;
  };
  Case cases[] = {
      {"cut inside a line", good.substr(0, good.find("config=") + 12), 15, kSettingsFileDamaged},
      {"cut after a whole line", good.substr(0, good.find("fvals=")), 15, kSettingsFileDamaged},
      {"no header", good.substr(header.size()), 15, kSettingsFileDamaged},
      {"empty", "", 15, kSettingsFileDamaged},
      {"unbalanced quotes", header + "type=\"HS4\r\n" + good.substr(header.size() + 12), 15,
       kSettingsFileDamaged},
      {"NUL inside", std::string(good).replace(good.find("A1"), 1, 1, '\0'), 15,
       kSettingsFileDamaged},
      {"a Hydrel 4 file for a Hydrel 4 TDL", good, 22, kNotUnderstood},
      {"a logger file for a Hydrel 4", header + "type=\"Vk20\"\r\n", 15, kNotUnderstood},
      {"a Hydrel 4 file for a pletnode", good, 21, kNotUnderstood},
      {"a Hydrel 4 file for a Linkpost", good, 5, kNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(path, c.text);
    TarnProtocol read(nullptr);
    Become(read, c.type);
    EXPECT_EQ(ReadInfoFile(read, path.c_str()), c.code);
    EXPECT_EQ(read.settings.collectedMask, 0u);
    EXPECT_EQ(read.settings.serialNumber[0], '\0');
  }

  // The reverse case: a Hydrel 4 TDL file is not a Hydrel 4 file.
  TarnProtocol tdl(nullptr);
  Become(tdl, 22);
  ASSERT_EQ(WriteInfoFile(tdl, path.c_str()), 1);
  TarnProtocol read(nullptr);
  Become(read, 15);
  EXPECT_EQ(ReadInfoFile(read, path.c_str()), kNotUnderstood);
}

TEST_F(SettingsFileTest, AHugeFileIsRefusedUnread) {
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(kSettingsFileHeader, f);
    ASSERT_EQ(::ftruncate(fileno(f), 100L * 1024 * 1024), 0);  // 100 MB, sparse
    std::fclose(f);
  }
  TarnProtocol read(nullptr);
  Become(read, 15);
  EXPECT_EQ(ReadInfoFile(read, path.c_str()), kSettingsFileDamaged);
}

TEST_F(SettingsFileTest, MissingFileAndMissingPath) {
  TarnProtocol read(nullptr);
  Become(read, 15);
  EXPECT_EQ(ReadInfoFile(read, dir.File("none.settings.txt").c_str()), kSettingsFileMissing);
  EXPECT_EQ(ReadInfoFile(read, nullptr), kMissingArgument);
  EXPECT_EQ(ReadInfoFile(read, ""), kMissingArgument);
  EXPECT_EQ(WriteInfoFile(read, ""), kMissingArgument);
  EXPECT_LT(WriteInfoFile(read, dir.File("no/such/folder.txt").c_str()), 0);
}

int gWritesBeforeFailure = 0;
long FailingWrite(int fd, const void* bytes, size_t count) {
  if (gWritesBeforeFailure-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<long>(::write(fd, bytes, count < 40 ? count : 40));
}

TEST_F(SettingsFileTest, AFailedWriteLeavesThePreviousFileWhole) {
  TarnProtocol p(nullptr);
  Become(p, 15);
  FillHydrel4(p);
  ASSERT_EQ(WriteInfoFile(p, path.c_str()), 1);
  const std::string before = test::ReadFile(path);

  std::strcpy(p.settings.serialNumber, "CHANGED");
  gWritesBeforeFailure = 3;  // the disk fills part-way through
  SetSettingsFileWriter(FailingWrite);
  EXPECT_EQ(WriteInfoFile(p, path.c_str()), -ENOSPC);
  SetSettingsFileWriter(nullptr);

  EXPECT_EQ(test::ReadFile(path), before);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";

  ASSERT_EQ(WriteInfoFile(p, path.c_str()), 1);
  EXPECT_NE(test::ReadFile(path).find("sn=\"CHANGED\""), std::string::npos);
}

// A byte put into one value of a Hydrel 4 file. A control byte in a value would reach the
// instrument inside a command, so such a file is damaged and refused before anything is sent;
// printable and code-page bytes are kept.
struct ValueCase {
  const char* name;
  const char* key;
  char byte;
  bool refused;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr int kHydrel4 = 15;

class SettingsFileValueTest : public InstrumentTest,
                              public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SettingsFileValueTest, ControlByteRefusesTheFileBeforeAnythingIsSent) {
  const ValueCase& c = GetParam();
  TarnProtocol saved(nullptr);
  saved.type = kHydrel4;
  SetIdentity(kHydrel4, 214, &saved.identity);
  FillHydrel4(saved);
  std::string text;
  ASSERT_EQ(FormatInfoFile(saved, &text), 1);
  const std::string opening = std::string("\n") + c.key + "=\"";
  const size_t at = text.find(opening);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + opening.size(), 1, c.byte);
  const std::string path = dir.File("Hydrel 4.settings.txt");
  test::WriteFile(path, text);

  Plug(kHydrel4, 214);
  OpenOnly(kHydrel4);
  const int restored = TPRestoreInfo(protocol, path.c_str(), nullptr);
  if (c.refused) {
    EXPECT_EQ(restored, kSettingsFileDamaged);
    EXPECT_FALSE(protocol.settingsHeld);
    EXPECT_EQ(Wire(), "");
  } else {
    EXPECT_TRUE(protocol.settingsHeld);
    EXPECT_NE(std::string(protocol.settings.config).find(c.byte), std::string::npos);
    EXPECT_NE(Wire(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsFileValueTest,
                         ::testing::Values(ValueCase{"Escape", "config", '\x1b', true},
                                           ValueCase{"Backspace", "eqn00", '\b', true},
                                           ValueCase{"Delete", "uvals", '\x7f', true},
                                           ValueCase{"Nul", "tadj", '\0', true},
                                           ValueCase{"Tab", "user00", '\t', true},
                                           ValueCase{"UnitSeparator", "hadj", '\x1f', true},
                                           ValueCase{"LoneCarriageReturn", "config", '\r', true},
                                           // Also in a value this instrument does not take back.
                                           ValueCase{"BellInTheName", "name", '\a', true},
                                           ValueCase{"Blank", "config", ' ', false},
                                           ValueCase{"Tilde", "config", '~', false},
                                           // The degree sign of the PC's code page.
                                           ValueCase{"CodePageByte", "config", '\xb0', false}),
                         [](const ::testing::TestParamInfo<ValueCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarn
