// The update sequence against a simulated instrument with its resident loader, in memory and on
// virtual time: a whole update, with its 14-second reboot wait, costs milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/app_core.h"
#include "app/update_sequence.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"
#include "sim/instrument/instrument_rig.h"
#include "test_support/loader_test_support.h"
#include "test_support/recording_ui.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

// kPort is the name the memory backend attaches each rig under and the sequence opens;
// kPortDescription is the text that the connection errors quote back to the user.
constexpr char kPort[] = "ttyHS4";
constexpr char kPortDescription[] = "ttyHS4 Bench Port";

// Used where only part of a message is fixed. An empty part always matches.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaultSerialBackend(&backend); }
  // The sequence goes first because it is built over the core's log, protocol and loader. Both go
  // before the default backend is cleared, since they may still hold links opened through it.
  void TearDown() override {
    sequence.reset();
    core.reset();
    SetDefaultSerialBackend(nullptr);
  }

  // Each call replaces the previous rig and re-attaches kPort to the new rig's port. The serial
  // number set here is what names the settings file.
  sim::InstrumentRig& Plug(int type, int version) {
    rig = std::make_unique<sim::InstrumentRig>(type, version, 214);
    rig->instrument.values["sn"] = "HS4-0042";
    backend.Attach(kPort, &rig->Port());
    return *rig;
  }

  // The core is built once per test and then reused. A later call, as in the loop tests, keeps the
  // same log and data folder but gets a fresh UpdateSequence with the given rep and factory modes.
  UpdateSequence& Sequence(bool rep = false, bool factory = false) {
    if (!core) {
      core = std::make_unique<AppCore>(dir.path().string());
      ui.SetLog(&core->Log());
    }
    sequence = std::make_unique<UpdateSequence>(&core->Log(), core->Protocol(), core->Loader(), ui);
    sequence->SetDataFolder(core->DataFolder());
    sequence->SetPort(kPort, kPortDescription);
    sequence->SetModes(rep, factory);
    return *sequence;
  }

  // The name follows the serial number set in Plug: "HS4-0042" gives "Hydrel 4
  // SNHS4-0042.settings.txt".
  std::string SettingsFile() const { return dir.File("Hydrel 4 SNHS4-0042.settings.txt"); }
  std::string Log() const { return test::ReadFile(core->LogPath()); }

  VirtualClock clock;
  // This member is declared after clock, so it is destroyed first and the virtual clock is never
  // left installed once it is gone.
  ScopedClock useClock{&clock};
  test::TempDir dir;
  sim::MemoryBackend backend;
  std::unique_ptr<sim::InstrumentRig> rig;  // outlives the links that close its port
  test::RecordingUi ui;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<UpdateSequence> sequence;
};

// A run from 2.13 to the built-in 2.14. Settings and users must come back, old data must be
// erased, and the settings file must be deleted once the update has succeeded.
TEST_F(SequenceTest, UpdatesAHydrel4AndBringsItsSettingsBack) {
  sim::InstrumentRig& hs4 = Plug(15, 213);
  const auto settingsBefore = hs4.instrument.values;
  auto usersBefore = hs4.instrument.users;
  const uint64_t start = clock.NowMs();

  ASSERT_EQ(Sequence().Run(), 1) << ui.ErrorTitles();

  EXPECT_TRUE(ui.errors.empty()) << ui.ErrorTitles();
  EXPECT_EQ(hs4.instrument.Version(), 214);
  test::ExpectFlashHoldsImage(core->Loader().image, hs4.loader, true);
  EXPECT_EQ(hs4.instrument.values, settingsBefore);
  auto usersAfter = hs4.instrument.users;
  // Only the set of users is checked, because the restore may return them in another order.
  std::sort(usersBefore.begin(), usersBefore.end());
  std::sort(usersAfter.begin(), usersAfter.end());
  EXPECT_EQ(usersAfter, usersBefore);
  EXPECT_EQ(hs4.instrument.dataRecords, 0) << "old data erased";
  EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "deleted after success";

  for (const char* status :
       {"Connecting to Hydrel 4...", "Saving settings for this Hydrel 4...",
        "Starting the firmware loader...", "Erasing firmware memory...",
        "Uploading new firmware code...", "Restarting the Hydrel 4, please wait...",
        "Checking new firmware...", "Restoring settings...", "Erasing old data..."}) {
    EXPECT_TRUE(ui.SawStatus(status)) << status;
  }
  EXPECT_TRUE(Contains(ui.statuses.back(), "Successfully updated firmware in "));
  EXPECT_EQ(ui.connectLabel, "You may disconnect your Hydrel 4 now.");
  EXPECT_GE(clock.NowMs() - start, 14000u) << "the reboot wait";
  EXPECT_TRUE(Contains(Log(), "TarnBSL Host: Finished updating device in "));

  // The bar: 2, 4, 6, 8, one point per erase report, back to 21 for the upload, rising to about
  // 90, then 92 to 100.
  const std::vector<int>& bar = ui.progress;
  // This finds the first value lower than the one before it. That is the drop back to 21 where the
  // upload begins, after the erase reports have pushed the bar higher.
  auto upload = std::is_sorted_until(bar.begin(), bar.end());
  ASSERT_NE(upload, bar.end());
  EXPECT_EQ(*upload, 21);
  EXPECT_TRUE(std::is_sorted(bar.begin(), upload));
  EXPECT_TRUE(std::is_sorted(upload, bar.end())) << ::testing::PrintToString(bar);
  for (int value : {0, 2, 4, 6, 8, 21, 92, 94, 96, 98, 100})
    EXPECT_NE(std::find(bar.begin(), bar.end(), value), bar.end()) << value;
  // The value just before the first 92 is the last upload step before the reboot. The loop above
  // has already shown that 92 is present.
  auto beforeReboot = std::find(bar.begin(), bar.end(), 92) - 1;
  EXPECT_GE(*beforeReboot, 88);
  EXPECT_LE(*beforeReboot, 91);
}

TEST_F(SequenceTest, UpdatesFromAFirmwareFileInRepMode) {
  sim::InstrumentRig& hs4 = Plug(15, 213);
  std::string file = dir.File("HS4 2-15.txt");
  std::filesystem::copy_file(TARNBSL_FIRMWARE_PATH, file);
  UpdateSequence& seq = Sequence(true);
  UserMessage failure;
  ASSERT_EQ(OpenFirmwareFile(core->Loader(), file, AppCore::Caption(), &failure), 1)
      << failure.text;
  const FirmwareImage& image = core->Loader().image;
  // The label and target version come through OpenFirmwareFile and SetTarget. The version is major
  // times 100 plus minor, so 2.15 is 215, just as 201 is shown as "2.01" in the checks below.
  EXPECT_STREQ(image.label, "HS4 2.15");
  seq.SetTarget(image);
  EXPECT_EQ(seq.TargetName(), "Hydrel 4");
  EXPECT_EQ(seq.TargetVersion(), 215u);

  ASSERT_EQ(seq.Run(), 1) << ui.ErrorTitles();
  test::ExpectFlashHoldsImage(image, hs4.loader, true);
}

TEST_F(SequenceTest, UploadCutShortIsFinishedByTheNextRunFromTheSettingsFile) {
  sim::InstrumentRig& hs4 = Plug(15, 213);
  const auto settingsBefore = hs4.instrument.values;
  hs4.loader.GoSilentAt('W', 40);  // the cable is pulled part-way through the upload

  // The failed run reports one error, keeps the settings file, resets the bar to 0 and hides the
  // status.
  EXPECT_LT(Sequence().Run(), 0);
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0].title, "Firmware Upload Error");
  EXPECT_TRUE(Contains(ui.errors[0].text, "encountered an error working with your Hydrel 4"));
  EXPECT_TRUE(Contains(Log(), "ErrorOK Told User:: The Hydrel 4 Firmware Updater encountered"));
  EXPECT_TRUE(std::filesystem::exists(SettingsFile())) << "the only copy of the settings";
  EXPECT_EQ(ui.progress.back(), 0);
  EXPECT_TRUE(ui.statusHidden);

  // The cable is back; the instrument still sits in its loader.
  hs4.loader.GoSilentAt(0, 0);
  hs4.loader.SetSilent(false);
  // A fresh UI on the same log, so only the second run's boxes and statuses are recorded.
  ui = test::RecordingUi(&core->Log());
  // The same sequence runs again. It finds the settings file and the instrument still in its
  // loader, so it skips saving and restores from the file.
  ASSERT_EQ(sequence->Run(), 1) << ui.ErrorTitles();
  EXPECT_TRUE(ui.errors.empty()) << ui.ErrorTitles();
  EXPECT_FALSE(ui.SawStatus("Saving settings for this Hydrel 4..."));
  test::ExpectFlashHoldsImage(core->Loader().image, hs4.loader, true);
  EXPECT_EQ(hs4.instrument.values, settingsBefore);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// With the loader already connected and no settings file, nothing can be restored. The firmware
// still goes in and Run returns 1, with two errors, the second carrying code -102.
TEST_F(SequenceTest, LoaderLeftRunningWithoutASettingsFileStillEndsInSuccess) {
  sim::InstrumentRig& hs4 = Plug(15, 213);
  hs4.loader.SetState(sim::ResidentLoader::State::kConnected);

  ASSERT_EQ(Sequence().Run(), 1);
  ASSERT_EQ(ui.errors.size(), 2u) << ui.ErrorTitles();
  EXPECT_TRUE(Contains(ui.errors[0].text, "couldn't find the settings file for your Hydrel 4"));
  EXPECT_TRUE(Contains(ui.errors[1].text, "failed to restore the settings for your Hydrel 4"));
  EXPECT_TRUE(Contains(ui.errors[1].text, "[Error -102]"));
  EXPECT_EQ(hs4.instrument.Version(), 214);
}

// result is what Run must return. box is the expected title of the last relevant box, and text is
// a part of its message. answerOk is how the recording UI answers questions.
struct CheckCase {
  const char* name;
  int type;
  int version;
  bool rep, factory, answerOk;
  int battery;
  int result;
  const char* box;  // the error or question shown, "" for none
  const char* text;
};

class SequenceCheckTest : public SequenceTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SequenceCheckTest, RefusesOrAsksAsTheModeSays) {
  const CheckCase& c = GetParam();
  Plug(c.type, c.version).instrument.batteryPercent = c.battery;
  ui.answerOk = c.answerOk;
  int rc = Sequence(c.rep, c.factory).Run();
  EXPECT_EQ(rc, c.result) << ui.ErrorTitles();

  std::vector<test::RecordingUi::Box> shown = ui.questions;
  shown.insert(shown.end(), ui.errors.begin(), ui.errors.end());
  // The message after << is only evaluated when the expectation fails, so shown[0] is read only
  // when shown is not empty.
  if (std::string(c.box).empty()) {
    EXPECT_TRUE(shown.empty()) << shown[0].title;
    return;
  }
  // The box the case is about is the last one shown (a factory override asks first).
  ASSERT_FALSE(shown.empty());
  // When the run fails and an error was shown, the case is about the last error. For example, in
  // WrongDeviceFactoryLowBattery the override question is answered OK and then the battery error
  // ends the run. Otherwise the case is about the last box of questions followed by errors.
  const auto& box = c.result < 0 && !ui.errors.empty() ? ui.errors.back() : shown.back();
  EXPECT_EQ(box.title, c.box);
  EXPECT_TRUE(Contains(box.text, c.text)) << box.text;
}

// The lambda turns each case's name into its test name. Version 201 falls below the 2.02 minimum,
// 220 is newer than the built-in 214, and a battery of 9 is refused.
INSTANTIATE_TEST_SUITE_P(
    Checks, SequenceCheckTest,
    ::testing::Values(
        CheckCase{"WrongDevice", 7, 300, false, false, false, 80, kWrongDevice, "Wrong Device",
                  "expected to find a Hydrel 4;\nhowever, it found a TQ9 Pro."},
        CheckCase{"WrongDeviceFactoryCancel", 7, 300, true, true, false, 80, kWrongDevice,
                  "Wrong Device", "[Factory Mode Override: Click OK to load FW anyway]"},
        CheckCase{"WrongDeviceFactoryLowBattery", 7, 300, true, true, true, 9, kBatteryTooLow,
                  "Batteries Too Low", "The battery power is too low!"},
        CheckCase{"TooOld", 15, 201, false, false, false, 80, kUnsupportedDevice,
                  "Wrong Firmware Version",
                  "running version 2.01.\n\nThis updater only works "
                  "with firmware version 2.02 (or newer)."},
        CheckCase{"TooOldForcedInRepMode", 15, 201, true, false, true, 80, 1,
                  "Wrong Firmware Version", "Click OK to force the update anyway."},
        CheckCase{"NewerCancelled", 15, 220, false, false, false, 80, kStoppedByUser,
                  "Newer Firmware", "is newer than the version in this updater."},
        CheckCase{"NewerInFactoryModeAsksNothing", 15, 220, true, true, false, 80, 1, "", ""},
        CheckCase{"SameVersionAsksNothing", 15, 214, false, false, false, 80, 1, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SequenceTest, ProblemsAfterTheLoadFailTheRunAndKeepTheSettingsFile) {
  struct Case {
    bool corruptFirmware;
    bool brokenDataFlash;
    int result;
    const char* title;
    const char* text;
  };
  // Each case plugs a fresh rig. It removes the kept settings file at the end, or else the next
  // case would resume from it.
  for (const Case& c : {Case{true, false, kRefused, "Firmware Error",
                             "The new firmware for your Hydrel 4 is corrupt!"},
                        Case{false, true, kDataMemoryBroken, "Data Erase Error",
                             "unable to erase the data in your Hydrel 4because the data storage "
                             "chip is reporting errors."}}) {
    sim::InstrumentRig& hs4 = Plug(15, 213);
    hs4.instrument.SetCorruptFirmware(c.corruptFirmware);
    hs4.instrument.SetBrokenDataFlash(c.brokenDataFlash);
    // This resets only what the UI has recorded; the core and its log carry over between cases.
    ui = test::RecordingUi();
    EXPECT_EQ(Sequence().Run(), c.result);
    ASSERT_EQ(ui.errors.size(), 1u) << ui.ErrorTitles();
    EXPECT_EQ(ui.errors[0].title, c.title);
    EXPECT_TRUE(Contains(ui.errors[0].text, c.text)) << ui.errors[0].text;
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
    std::filesystem::remove(SettingsFile());
  }
}

// A port the user may not use: its open is refused as the system refuses it.
class NoPermissionBackend : public SerialBackend {
 public:
  // This refuses every open, whatever the port name.
  int Open(const std::string&, std::unique_ptr<SerialPort>*) override { return kPortNoPermission; }
};

TEST_F(SequenceTest, ConnectionProblemsNameThePort) {
  struct Case {
    const char* setup;
    const char* text;
  };
  NoPermissionBackend noPermission;
  for (const Case& c :
       {Case{"missing", "Comm Port \"ttyHS4 Bench Port\" isn't available."},
        Case{"busy", "Comm Port \"ttyHS4 Bench Port\" is already in use by another application."},
        // No device node to read the owning group from: the usual group is named.
        Case{"no permission",
             "You do not have permission to use Comm Port \"ttyHS4 Bench Port\".\n\n"
             "Please add your user to the group that owns the port, usually \"dialout\"\n"
             "(sudo usermod -aG dialout $USER), then log out and log in again.\n\n"
             "A Halvern UCA cable needs no group once the tarnbsl package is installed:\n"
             "its udev rule gives the cable to the logged-in user."},
        Case{"silent",
             "is unable to connect to your Hydrel 4\n on Comm Port \"ttyHS4 Bench "
             "Port\".\n\nPlease check your serial cable and Comm Port choice."}}) {
    // Every case starts with nothing on kPort. "missing" leaves it that way, "busy" attaches a rig
    // and marks it in use, and "silent" attaches an instrument that never answers.
    backend.Detach(kPort);
    if (std::string(c.setup) == "busy") {
      Plug(15, 213);
      backend.SetBusy(kPort, true);
    } else if (std::string(c.setup) == "silent") {
      Plug(15, 213).instrument.SetSilent(true);
    }
    // The cast gives both branches of the conditional the same pointer type.
    SetDefaultSerialBackend(std::string(c.setup) == "no permission"
                                ? static_cast<SerialBackend*>(&noPermission)
                                : &backend);
    ui = test::RecordingUi();
    EXPECT_EQ(Sequence().Run(), kNothingAnswered) << c.setup;
    ASSERT_EQ(ui.errors.size(), 1u) << c.setup;
    EXPECT_EQ(ui.errors[0].title, "Connection Error");
    EXPECT_TRUE(Contains(ui.errors[0].text, c.text)) << ui.errors[0].text;
    EXPECT_EQ(ui.connectLabel, "Connect Hydrel 4 to computer comm port.");
  }
}

// The first status calls Run again from inside the running update. That nested call returns
// kNoAttempt, which also stops any further nesting, while the outer run still succeeds.
TEST_F(SequenceTest, ASecondStartDuringARunIsIgnored) {
  Plug(15, 213);
  UpdateSequence& seq = Sequence();
  int nested = 1;
  ui.onStatus = [&](const std::string&) {
    if (nested == 1) nested = seq.Run();
  };
  EXPECT_EQ(seq.Run(), 1);
  EXPECT_EQ(nested, kNoAttempt);
}

}  // namespace
}  // namespace tarn
