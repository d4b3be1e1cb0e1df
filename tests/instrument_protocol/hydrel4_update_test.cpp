// A whole Hydrel 4 update on simulated hardware: the application hands the line to its resident
// loader on "boot RRMM", the loader erases and reprograms the flash, the instrument reboots into
// the new firmware with factory settings, and the saved settings are written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "instrument_fixture.h"
#include "instrument_protocol/settings_file.h"
#include "loader/host_bsl.h"
#include "sim/loader/resident_loader.h"

namespace tarn {
namespace {

// The loader half of an update: connects to the resident loader through the application, erases
// and programs the built-in image with the identity's layout and restarts the device. Returns the
// first failing step's code, or the loader version on success; failed names the step.
int RunLoader(SerialBackend* backend, const char* port, const InstrumentIdentity& identity,
              ErrorLog* log, std::string* failed) {
  HostBSL bsl(log);
  bsl.backend = backend;
  int version = BSLConnect(bsl, port, static_cast<int32_t>(identity.loaderBaud), false, 3);
  if (version <= 0) return *failed = "connect", version;
  int r = BSLEraseINFO(bsl, identity.infoStart, identity.infoSegments, identity.infoSegmentSize,
                       identity.extendedAddressing);
  if (r <= 0) return *failed = "info erase", r;
  r = BSLEraseFlash(bsl, identity.flashStart, identity.flashEnd, identity.extendedAddressing);
  if (r <= 0) return *failed = "flash erase", r;
  r = BSLSendFirmware(bsl, identity.extendedAddressing);
  if (r <= 0) return *failed = "firmware", r;
  r = BSLSendVectors(bsl);
  if (r <= 0) return *failed = "vectors", r;
  BSLDisconnect(bsl);
  return version;
}

class Hydrel4UpdateTest : public InstrumentTest {
 protected:
  void SetUp() override {
    InstrumentTest::SetUp();
    sim::SimInstrument& hs4 = Plug(15, 213);
    hs4.SetVersionAfterUpdate(214);
    hs4.values["sn"] = "HS4-0042";
    hs4.values["config"] = "5120";
    loader.SetLoaderBaud(57600);
    hs4.AttachLoader(&loader);
  }

  // The loader goes before the base's link would close the port on the device that refers to it.
  void TearDown() override { TPLogout(protocol, false); }

  // The loader half of the update, with the identity's layout.
  void Load() {
    EXPECT_FALSE(loader.Active());
    std::string failed;
    EXPECT_EQ(RunLoader(&backend, kPort, identity, &log, &failed), 21) << failed;
  }

  sim::ResidentLoader loader;
  std::string path = dir.File("Hydrel 4.settings.txt");
};

TEST_F(Hydrel4UpdateTest, SettingsComeBackAfterTheLoaderErasedThem) {
  sim::SimInstrument& hs4 = *device;
  const auto before = hs4.values;
  const auto users = hs4.users;

  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(TPLogin(protocol), 1);
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  ASSERT_EQ(TPLogout(protocol, false), 1);

  Load();
  EXPECT_FALSE(loader.Active());
  EXPECT_EQ(hs4.Reboots(), 1);
  EXPECT_TRUE(hs4.DefaultsAfterUpdate()) << "information memory was erased";

  clock.Advance(identity.rebootWaitMs);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(identity.version, 214u);
  ASSERT_EQ(TPLogin(protocol), 1);
  EXPECT_EQ(TPCheckFirmware(protocol, identity.postInit), 1);
  EXPECT_EQ(TPRestoreInfo(protocol, path.c_str(), nullptr), 1);
  EXPECT_EQ(TPSetTime(protocol), 1);
  EXPECT_EQ(TPEraseData(protocol), 1);
  EXPECT_EQ(TPLogout(protocol, true), 1);

  for (const char* key : {"sn", "config", "pvuser", "tadj"}) {
    EXPECT_EQ(hs4.values[key], before.at(key)) << key;
  }
  // The records come back renumbered in name order: "Field" before "Site A".
  EXPECT_EQ(hs4.users, (std::vector<std::string>{users[1], users[0]}));
  EXPECT_EQ(hs4.dataRecords, 0);
}

TEST_F(Hydrel4UpdateTest, AnInterruptedRunIsFinishedFromTheFile) {
  sim::SimInstrument& hs4 = *device;
  const std::string serial = hs4.values["sn"];
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(TPLogin(protocol), 1);
  ASSERT_EQ(TPSaveInfo(protocol, path.c_str()), 1);
  ASSERT_EQ(TPLogout(protocol, false), 1);
  Load();

  // The next run knows nothing but the file.
  protocol.ClearSettings();
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(TPLogin(protocol), 1);
  EXPECT_EQ(TPRestoreInfo(protocol, path.c_str(), nullptr), 1);
  EXPECT_EQ(hs4.values["sn"], serial);
}

}  // namespace
}  // namespace tarn
