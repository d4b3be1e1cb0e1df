// Faults on the line during whole updates of a simulated Hydrel 4, in memory on virtual time: the
// cable pulled at each phase, noise, an echoing relay, a device slower than the time-outs. Every
// case runs the update twice: first with the fault, which must end in the right message without
// hanging and keep the settings file while it is the only copy of the instrument's settings; then
// with the line healthy again, which must finish the update and give the instrument back exactly
// the settings it had before the first run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_core.h"
#include "app/settings_store.h"
#include "app/update_sequence.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "instrument_protocol/settings_file.h"
#include "sim/core/device.h"
#include "sim/core/memory_backend.h"
#include "sim/instrument/instrument_rig.h"
#include "test_support/loader_test_support.h"
#include "test_support/recording_ui.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

// The backend knows the line by kPort, and the sequence opens that name; the messages quote only
// kPortDescription, so CannotConnect and PortInUse must use the description to match word for
// word.
constexpr char kPort[] = "ttyHS4";
constexpr char kPortDescription[] = "ttyHS4 Bench Port";
// No run of the Hydrel 4 update comes near these; a run that does has hung.
constexpr uint64_t kMaxRunMs = 10 * 60 * 1000;
// Virtual sleeps cost no real time, so a loop that spins without ever calling SleepMs escapes the
// virtual guard; this real-time bound, checked at the end of each parameterized case, catches it.
constexpr auto kMaxRealTime = std::chrono::seconds(60);

// Virtual time that gives up: a run still waiting after kMaxRunMs of it never ends.
class HangGuardClock : public Clock {
 public:
  // Time moves only through SleepMs, so code that polls NowMs without sleeping sees the same value
  // forever.
  uint64_t NowMs() override { return now_; }
  // Each wait is first shown to onSleep with the clock not yet moved, then added. Once a run has
  // waited more than kMaxRunMs (600,000 ms) in total it throws, and FaultTest::Run catches the
  // throw. For example, from a start of 1,000,000 a sleep reaching 1,600,000 passes, and one more
  // 1 ms sleep throws.
  void SleepMs(uint32_t ms) override {
    if (onSleep) onSleep(ms);
    now_ += ms;
    if (now_ - runStart_ > kMaxRunMs) throw std::runtime_error("the update hangs");
  }
  // SecondUpdaterInTheRebootWait uses this hook to run a whole second updater inside the first
  // one's long wait. It must be reset to nullptr before the captured locals go out of scope.
  std::function<void(uint32_t ms)> onSleep;  // sees every wait before it passes
  // Called at the start of every run, so the limit applies to each run alone and not to the two
  // runs of a case together.
  void StartRun() { runStart_ = now_; }
  uint64_t RunMs() const { return now_ - runStart_; }

 private:
  // now_ is declared before runStart_, so runStart_ is initialised from an already set value and
  // RunMs is 0 before any StartRun.
  uint64_t now_ = 1'000'000;
  uint64_t runStart_ = now_;
};

// The messages of the update sequence, word for word.
const std::string kCaption = "Hydrel 4 Firmware Updater";

// The code is appended in brackets after a blank line; for example a code of -21 ends the text
// with "[Error -21]".
std::string WorkError(int rc) {
  return "The " + kCaption +
         " encountered an error working with your Hydrel 4.\n\nPlease try again.\n\n[Error " +
         std::to_string(rc) + "]";
}
// The line break before " on Comm Port" belongs to the wording. The tests compare whole texts, so
// every character counts.
std::string CannotConnect() {
  return "The " + kCaption + " is unable to connect to your Hydrel 4\n on Comm Port \"" +
         kPortDescription + "\".\n\nPlease check your serial cable and Comm Port choice.";
}
// Expected when something answers on the line but not as the instrument, as the echoing relay
// does.
std::string UnknownDevice() {
  return "The " + kCaption + " is unable to connect to your unknown device\n on Comm Port \"" +
         kPortDescription +
         "\".\n\nPlease check your serial cable and Comm Port choice.\n\nPlease verify the "
         "device connected is a \"Hydrel 4\" and has a version of\nfirmware that supports "
         "updates.";
}
// This message carries no error number, because the run it belongs to still returns 1.
std::string RestoredPartly() {
  return "The " + kCaption +
         " failed to restore some of the settings for your Hydrel 4.\n\nPlease check the "
         "settings after this updater is finished.";
}
// Starts with "This" where the others start with "The"; the comparison is exact.
std::string CannotRetrieve() {
  return "This " + kCaption +
         " could not retrieve the settings from your Hydrel 4.\nPlease try again or contact "
         "Halvern for help.";
}
[[maybe_unused]] std::string LoaderUnreachable() {
  return "The " + kCaption +
         " is unable to connect to the firmware loader in your Hydrel 4.\n\nPlease try again.";
}
// Paired with EraseFailed in the restore case: the restore box comes first, then the erase box.
std::string RestoreFailed(int rc) {
  return "The " + kCaption +
         " failed to restore the settings for your Hydrel 4.\n\nPlease try again.\n\n[Error " +
         std::to_string(rc) + "]";
}
// Unlike WorkError, there is a single line break before the bracket, and the bracket has a colon:
// "[Error: -21]".
std::string EraseFailed(int rc) {
  return "The " + kCaption + " was unable to erase the data in your Hydrel 4.\nPlease try again." +
         "\n[Error: " + std::to_string(rc) + "]";
}

// Arm turns each fault into settings on the line, the loader or the instrument; Heal undoes all of
// them before the second run.
enum class Fault {
  kPullCable,            // the cable goes as the trigger write leaves the host (it is lost)
  kPullCableAfterClose,  // the cable goes once the host closed the port after the trigger
  kNoise,                // noise bytes in both directions
  kEchoingRelay,         // every byte from the host comes back to it
  kSlowDevice,           // every answer comes later than any time-out waits
  kSlowErase,            // the loader takes longer per segment than the erase waits
  kRefusedSetting,       // the instrument will not store one setting
};

// One error box as RecordingUi records it. Title and text are both compared exactly, in the order
// shown.
struct Box {
  std::string title;
  std::string text;
};

// Each row drives one instance of the parameterized test and one row of the README table made by
// FaultTable. After changing a row, the table must be written again.
struct FaultCase {
  // Used as the gtest instance name, so it must be a valid identifier and unique among the rows.
  const char* name;
  const char* scenario;  // as the table states it
  Fault fault;
  const char* trigger;  // text in what the host writes that the cable goes with
  int nth;              // ... at its nth occurrence
  int result;           // of the run with the fault
  // Checked index by index against ui.errors, so order matters; empty means the first run showed
  // nothing.
  std::vector<Box> shown;
  // Checked right after the first run, before Heal.
  bool settingsFileKept;
  bool loaderLeftRunning;  // the second run must resume through the loader
  // The first run's restore completed, if only in part: the instrument's settings since then are
  // its own, and the second run keeps them rather than the old file's.
  bool restoreCompleted = false;
};

// gtest prints a failing parameter through this overload; only the name is printed, which keeps
// failure lines short.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// A function-local static is built once, on first call. Arm captures a reference to a row, which
// stays valid because the vector lives until the program ends.
const std::vector<FaultCase>& Cases() {
  // clang-format off
  static const std::vector<FaultCase> cases = {
      {"PulledBeforeTheSave", "cable pulled before the save (at the login)",
       Fault::kPullCable, "login *", 1,
       kLoginRefused, {{"Login Error", CannotRetrieve()}}, false, false},
      {"PulledDuringTheSave", "cable pulled during the save",
       Fault::kPullCable, "get -tadj", 1,
       kNoAnswer, {{"Settings Error", CannotRetrieve()}}, false, false},
      {"PulledDuringTheErase", "cable pulled during the flash erase",
       Fault::kPullCable, "\rX", 12,
       kNoAnswer, {{"Firmware Erase Error", WorkError(kNoAnswer)}}, true, true},
      {"PulledDuringTheUpload", "cable pulled during the upload",
       Fault::kPullCable, "\rW", 40,
       kNoAnswer, {{"Firmware Upload Error", WorkError(kNoAnswer)}}, true, true},
      {"PulledDuringTheRebootWait", "cable pulled during the reboot wait",
       Fault::kPullCableAfterClose, "\rV", 1,
       kNoSuchPort, {{"Connection Error", WorkError(kNoSuchPort)}}, true, false},
      {"PulledDuringTheRestore", "cable pulled during the restore",
       Fault::kPullCable, "set -tadj", 1,
       kNoAnswer, {{"Settings Error", RestoreFailed(kNoAnswer)},
                   {"Data Erase Error", EraseFailed(kNoAnswer)}}, true, false},
      {"NoiseOnTheLine", "noise bytes on the line, both ways",
       Fault::kNoise, "", 0,
       1, {}, false, false},
      {"EchoingRelay", "an echoing relay on the line",
       Fault::kEchoingRelay, "", 0,
       kNothingAnswered, {{"Connection Error", UnknownDevice()}}, false, false},
      {"DeviceSlowerThanTheTimeOuts", "a device slower than the time-outs",
       Fault::kSlowDevice, "", 0,
       kNothingAnswered, {{"Connection Error", CannotConnect()}}, false, false},
      {"EraseSlowerThanTheTimeOuts", "a loader erasing slower than the time-outs",
       Fault::kSlowErase, "", 0,
       kNoAnswer, {{"INFO Memory Erase Error", WorkError(kNoAnswer)}}, true, true},
      {"SettingRefusedOnRestore", "the new firmware refuses one setting on the restore",
       Fault::kRefusedSetting, "", 0,
       1, {{"Settings Error", RestoredPartly()}}, true, false, true},
  };
  // clang-format on
  return cases;
}

// Serves the parameterized cases and also the TEST_F cases below, which use the same bench without
// a parameter.
class FaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  // The default serial backend and the attached line are in place before AppCore is made, so
  // anything it opens finds the simulated port. The sequence is given the core's log, protocol and
  // loader, and this fixture's ui.
  void SetUp() override {
    SetDefaultSerialBackend(&backend);
    rig.instrument.values["sn"] = "HS4-0042";
    backend.Attach(kPort, &line);
    core = std::make_unique<AppCore>(dir.path().string());
    ui.SetLog(&core->Log());
    sequence = std::make_unique<UpdateSequence>(&core->Log(), core->Protocol(), core->Loader(), ui);
    sequence->SetDataFolder(core->DataFolder());
    sequence->SetPort(kPort, kPortDescription);
  }
  // The sequence goes first because it was built from parts of core. The default backend is
  // cleared so that no later test reaches this fixture's destroyed backend.
  void TearDown() override {
    sequence.reset();
    core.reset();
    SetDefaultSerialBackend(nullptr);
  }

  // Must be called before Run; nothing here takes effect until the host writes or waits.
  void Arm(const FaultCase& c) {
    switch (c.fault) {
      case Fault::kPullCable:
      case Fault::kPullCableAfterClose: {
        const bool atClose = c.fault == Fault::kPullCableAfterClose;
        // The trigger counts in everything the host wrote, however its writes were split.
        line.SetTap([this, &c, atClose, heard = std::string(), from = size_t{0},
                     seen = 0](std::string_view bytes) mutable {
          // Writes may split a trigger across calls; searching the accumulated text finds it once
          // its last byte arrives.
          heard += bytes;
          // Moving from to one past each match counts each occurrence exactly once across calls.
          // With trigger "\rW" and nth 40, only the fortieth "\rW" fires.
          for (size_t at; (at = heard.find(c.trigger, from)) != std::string::npos;) {
            from = at + 1;
            // Returning false drops the write that completed the trigger, so the device never
            // receives it.
            if (++seen != c.nth) continue;
            if (atClose) {
              // For a pull after close, the trigger write is let through and only marked; the
              // close tap below does the pull.
              armed = true;
              return true;
            }
            backend.PullCable(kPort);
            return false;
          }
          return true;
        });
        // Pulls the cable when the host closes the port after the marked write. It clears armed so
        // that a later close does not pull again.
        line.SetCloseTap([this] {
          if (armed) backend.PullCable(kPort);
          armed = false;
        });
        break;
      }
      case Fault::kNoise:
        // The explicit lengths keep the embedded zero byte, which constructing from a plain char
        // pointer would stop at.
        line.SetNoiseToHost(std::string("\xFE\x00~#\x7F", 5), 7);
        line.SetNoiseToDevice(std::string("\x13\xF0$", 3), 23);
        break;
      case Fault::kEchoingRelay:
        line.SetEcho(true);
        break;
      case Fault::kSlowDevice:
        line.SetAnswerDelay(30'000);
        break;
      case Fault::kSlowErase:
        rig.loader.SetReplyDelays(1, 30'000);
        break;
      case Fault::kRefusedSetting:
        // Only this one key is refused. The rest of the restore goes through, which is why this
        // row sets restoreCompleted.
        rig.instrument.RefuseSet("config");
        break;
    }
  }

  // The cable is back in, the relay gone, the device at its normal pace.
  void Heal() {
    // Clears every tap, noise, echo and delay that Arm set on the line. The loader delays and
    // refused sets are undone separately, and the line is attached under kPort again.
    line.Clear();
    rig.loader.SetReplyDelays(1, 2);
    rig.instrument.AcceptAllSets();
    backend.Attach(kPort, &line);
  }

  // A fresh RecordingUi is assigned into the same member rather than made as a new object, so the
  // sequence keeps recording into it while the first run's boxes are dropped.
  int Run() {
    ui = test::RecordingUi(&core->Log());
    clock.StartRun();
    try {
      return sequence->Run();
    } catch (const std::runtime_error& hang) {
      // ADD_FAILURE does not stop the test, so a hang in the first run still lets the second run
      // report on its own.
      ADD_FAILURE() << hang.what() << " after " << clock.RunMs() << " ms";
      return 0;
    }
  }

  // The name joins the instrument type and the serial that SetUp wrote, "HS4-0042".
  std::string SettingsFile() const { return dir.File("Hydrel 4 SNHS4-0042.settings.txt"); }

  // The defaulted == compares values, equations and users together; PrintTo makes gtest show a
  // mismatch readably.
  struct Settings {
    std::map<std::string, std::string> values;
    std::vector<std::string> equations;
    std::vector<std::string> users;
    bool operator==(const Settings&) const = default;
    friend void PrintTo(const Settings& s, std::ostream* os) {
      for (const auto& [key, value] : s.values) *os << key << "=" << value << "; ";
      for (const auto& e : s.equations) *os << "eqn " << e << "; ";
      for (const auto& u : s.users) *os << "user " << u << "; ";
    }
  };
  // values is a std::map and already ordered; only the two vectors need sorting for an order-free
  // comparison.
  Settings InstrumentSettings() const {
    Settings s{rig.instrument.values, rig.instrument.equations, rig.instrument.users};
    // The restore writes the records back in alphabetical order.
    std::sort(s.equations.begin(), s.equations.end());
    std::sort(s.users.begin(), s.users.end());
    return s;
  }

  // The clock is declared before useClock, so the ScopedClock installs an already constructed
  // clock. The clock is in place for the whole fixture, before SetUp makes the core.
  HangGuardClock clock;
  ScopedClock useClock{&clock};
  test::TempDir dir;
  sim::MemoryBackend backend;
  // The sequence runs the rig from version 213 to 214, as the Version checks show.
  sim::InstrumentRig rig{15, 213, 214};
  // Declared after rig because it wraps the rig's port.
  sim::LineFaults line{rig.Port()};
  // Shared by the write tap and the close tap; it is set only for kPullCableAfterClose.
  bool armed = false;
  test::RecordingUi ui;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<UpdateSequence> sequence;
};

// Each case runs twice on one bench: first with the fault armed, then after Heal, so the second
// run starts from whatever state the first left.
TEST_P(FaultTest, ShowsTheRightMessageThenASecondRunFinishesTheUpdate) {
  const FaultCase& c = GetParam();
  const auto realStart = std::chrono::steady_clock::now();
  // Taken before Arm, so it holds the settings the second run must give back.
  const Settings before = InstrumentSettings();

  Arm(c);
  // The log file is streamed on failure because the return code alone rarely tells where the run
  // stopped.
  EXPECT_EQ(Run(), c.result) << ui.ErrorTitles() << test::ReadFile(core->LogPath());
  ASSERT_EQ(ui.errors.size(), c.shown.size())
      << ui.ErrorTitles() << test::ReadFile(core->LogPath());
  for (size_t i = 0; i < c.shown.size(); ++i) {
    EXPECT_EQ(ui.errors[i].title, c.shown[i].title);
    EXPECT_EQ(ui.errors[i].text, c.shown[i].text);
  }
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(std::filesystem::exists(SettingsFile()), c.settingsFileKept);
  // Only cases that fail after the loader started leave it connected; in those, the second run
  // resumes through it.
  EXPECT_EQ(rig.loader.CurrentState() == sim::ResidentLoader::State::kConnected,
            c.loaderLeftRunning);
  // A failed run must leave the progress bar at zero and the status hidden, so nothing looks as if
  // it were still running.
  if (c.result < 0) {
    EXPECT_EQ(ui.progress.back(), 0);
    EXPECT_TRUE(ui.statusHidden);
  }
  // A successful run with no box is the noise case: the noise must have been absorbed without
  // changing any setting.
  if (c.result == 1 && c.shown.empty()) {
    EXPECT_EQ(InstrumentSettings(), before) << "the fault went unnoticed and changed settings";
  }
  if (c.result == 1) {
    // UpdatedWithoutSettings is true exactly when a successful run showed a box, as in the
    // refused-setting case.
    EXPECT_EQ(sequence->UpdatedWithoutSettings(), !c.shown.empty());
  }
  const Settings afterFirst = InstrumentSettings();

  Heal();
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_TRUE(ui.errors.empty()) << ui.ErrorTitles();
  // The settings are saved only when the run starts from the application firmware; a resume
  // through the loader relies on the kept file instead.
  EXPECT_EQ(ui.SawStatus("Saving settings for this Hydrel 4..."), !c.loaderLeftRunning);
  EXPECT_EQ(rig.instrument.Version(), 214);
  test::ExpectFlashHoldsImage(core->Loader().image, rig.loader, true);
  // After a completed restore, the instrument's current settings are its own, so a second run must
  // not bring back the older ones from the file.
  EXPECT_EQ(InstrumentSettings(), c.restoreCompleted ? afterFirst : before);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

  EXPECT_LT(std::chrono::steady_clock::now() - realStart, kMaxRealTime);
}

// Each instance is named after its row, so filters and failure reports show
// "Faults/FaultTest.PulledDuringTheUpload" and so on.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The cable goes as the nth occurrence of trigger leaves the host.
void PullCableAt(sim::MemoryBackend& backend, sim::LineFaults& line, const std::string& port,
                 const std::string& trigger, int nth) {
  // This works like the tap in Arm, but backend is captured by reference and must outlive the tap;
  // port and trigger are copied.
  line.SetTap([&backend, port, trigger, nth, heard = std::string(), from = size_t{0},
               seen = 0](std::string_view bytes) mutable {
    heard += bytes;
    for (size_t at; (at = heard.find(trigger, from)) != std::string::npos;) {
      from = at + 1;
      if (++seen == nth) {
        backend.PullCable(port);
        return false;
      }
    }
    return true;
  });
}

// A file an earlier version of the updater left for another instrument (named by type alone,
// with its "erased" marker) is that instrument's only copy: it is neither used for this one nor
// overwritten nor deleted.
TEST_F(FaultTest, AnEarlierVersionsFileForAnotherInstrumentIsLeftAlone) {
  const Settings before = InstrumentSettings();
  // The file is named by type alone, the form an earlier updater used, so it could seem to belong
  // to any instrument of that type.
  const std::string other = dir.File("Hydrel 4.settings.txt");
  // Lines end in CRLF after the store's header. The serial differs from this bench's instrument,
  // so the file must not be restored into it.
  const std::string text =
      std::string(kSettingsFileHeader) + "type=\"HS4\"\r\nsn=\"HS4-0777\"\r\nconfig=\"7777\"\r\n";
  test::WriteFile(other, text);
  test::WriteFile(other + ".erased", "");
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), before);
  // The file must be left byte for byte as written.
  EXPECT_EQ(test::ReadFile(other), text);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// ... and an instrument found in its loader resumes from such a file.
TEST_F(FaultTest, AnUpdateAnEarlierVersionLeftIsFinished) {
  const Settings before = InstrumentSettings();
  PullCableAt(backend, line, kPort, "\rW", 40);
  EXPECT_EQ(Run(), kNoAnswer);
  // What an earlier version left: the file named by type alone, and its marker.
  const std::string legacy = dir.File("Hydrel 4.settings.txt");
  // Renaming the kept file to the type-only name and deleting the journal leaves only the older
  // updater's evidence: the file and its marker.
  std::filesystem::rename(SettingsFile(), legacy);
  std::filesystem::remove(SettingsFile() + ".journal");
  test::WriteFile(legacy + ".erased", "");

  Heal();
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_TRUE(ui.errors.empty()) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), before);
  // After the resume, both the old file and its marker are consumed.
  EXPECT_FALSE(std::filesystem::exists(legacy));
  EXPECT_FALSE(std::filesystem::exists(legacy + ".erased"));
}

// A file left by a run that stopped before the erase is not the instrument's only copy: the
// instrument kept its settings, and settings changed since then must survive the next update.
TEST_F(FaultTest, AFileLeftBeforeTheEraseDoesNotOverwriteNewerSettings) {
  // Built before the run: the expected outcome is the instrument's settings plus the change the
  // user makes between the runs.
  Settings changed = InstrumentSettings();
  changed.values["config"] = "2048";
  // With the loader refusing to start, the run stops after the save and before any erase, so the
  // file is left while the instrument still holds its settings.
  rig.loader.SetBootAnswer(sim::ResidentLoader::BootAnswer::kError);
  EXPECT_EQ(Run(), kLoaderRefused);
  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));

  rig.instrument.values["config"] = "2048";  // the user changes a setting in the meantime
  rig.loader.SetBootAnswer(sim::ResidentLoader::BootAnswer::kAccept);
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  // The change is kept; the second run must save afresh rather than write the stale file back.
  EXPECT_EQ(InstrumentSettings(), changed);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// The cases of the settings files: two instruments, two updaters, the data folder and the
// journal. Each test below checks its row of this list; the README's table shows them.
struct SettingsCase {
  // Only name, shown and settingsFileKept are used by the tests; scenario, result and secondRun
  // are text for the README table.
  const char* name;
  const char* scenario;
  const char* result;
  std::string shown;
  bool settingsFileKept;
  const char* secondRun;
};

// The bold title is part of the string because tests compare it with Text(ui). The loader flag
// picks which of the two sentences follows the reason.
std::string DataFolderProblem(const std::string& folder, const std::string& reason, bool loader) {
  return "**Data Folder Error**: The " + kCaption +
         " cannot keep the settings of your Hydrel 4 in the data folder\n\"" + folder + "\":\n" +
         reason + ".\n\n" +
         (loader ? "The firmware loader of your Hydrel 4 was started, but nothing in it was erased."
                 : "Nothing was changed in your Hydrel 4.") +
         "\nPlease make room in that folder, or choose another one, and try again.";
}
// Like DataFolderProblem, this carries its bold title so it can be compared with Text(ui)
// directly.
std::string PortInUse() {
  return "**Connection Error**: Comm Port \"" + std::string(kPortDescription) +
         "\" is already in use by another application.\nPlease choose a new Comm Port to use or "
         "quit the application using this port.";
}

// "<data folder>" is a placeholder that tests replace with the real path; 13 is its length. The
// rows' order is the order of the README's last rows.
const std::vector<SettingsCase>& SettingsCases() {
  // clang-format off
  static const std::vector<SettingsCase> cases = {
      {"TwoOfATypeOneAfterTheOther",
       "two instruments of one type, one after the other: the first one's cable pulled during "
       "the upload, then the second one updated",
       "-21, then 1 for the second instrument",
       "**Firmware Upload Error**: " + WorkError(kNoAnswer), true,
       "the first instrument resumes through its loader with its own settings; the second one's "
       "update never touched the first one's file; no settings file left"},
      {"TwoOfATypeAtOnce",
       "two instruments of one type updated at once, both cables pulled during the upload",
       "-21 for each",
       "**Firmware Upload Error**: " + WorkError(kNoAnswer) + " (for each)", true,
       "each resumes through its loader; asked which of the two files belongs to the first, the "
       "user picks its own, the second takes the one left; each gets its own settings; no "
       "settings file left"},
      {"SecondUpdaterInTheRebootWait",
       "a second updater started on the same port during the reboot wait",
       "1 (updated); the second updater -20 at once, having sent nothing",
       PortInUse() + " (the second updater)", false,
       "not needed: the first run finished with the instrument's own settings"},
      {"JournalCannotBeWritten",
       "the update journal cannot be written (the disk is full)",
       "-22, before anything was erased",
       DataFolderProblem("<data folder>", "No space left on device", false), true,
       "starts from the application firmware (still 2.13); updates, settings as before the "
       "first run, settings file deleted"},
      {"DataFolderIsAFile",
       "the data folder is a file",
       "-22, nothing sent to the instrument",
       DataFolderProblem("<data folder>", "it is not a folder", false), false,
       "with a usable folder: updates, settings as before the first run"},
      {"DataEraseFailsAfterTheRestore",
       "the data erase fails after the restore completed",
       "-65",
       "**Data Erase Error**: The " + kCaption + " was unable to erase the data in your "
       "Hydrel 4because the data storage chip is reporting errors.\n\nPlease contact Halvern "
       "for help.", true,
       "a setting changed since is kept: the old file is not restored again; settings file "
       "deleted"},
      {"ResumeThroughA9600BaudLoader",
       "a TQ9 Pro whose loader (9600 baud) was left running by a cable pulled in the upload",
       "-21",
       "**Firmware Upload Error**: The TQ9 Pro Firmware Updater encountered an error working "
       "with your TQ9 Pro.\n\nPlease try again.\n\n[Error -21]", true,
       "the loader answers \"?\" at 9600 baud and is found; resumes, settings as before the "
       "first run, settings file deleted"},
      {"KeptFileGoneBeforeTheResume",
       "the kept settings file is deleted before the resume",
       "-21",
       "**Firmware Upload Error**: " + WorkError(kNoAnswer), true,
       "resumes through the loader; updates with \"couldn't find the settings file\" and the "
       "general restore box: 1 (updated; exit status 3)"},
  };
  // clang-format on
  return cases;
}

// Looks a row up by name. A missing name throws logic_error, which gtest reports as a failure of
// the test that asked.
const SettingsCase& Row(const std::string& name) {
  for (const SettingsCase& c : SettingsCases())
    if (name == c.name) return c;
  throw std::logic_error("no settings case " + name);
}

// Another updater with its own instrument, port and user interface, sharing the data folder.
struct SecondBench {
  // Shares the fixture's backend, data folder and virtual clock, but has its own rig, line, core,
  // sequence and ui. Its port description is built as the port name plus " Bench Port".
  SecondBench(sim::MemoryBackend& backend, const std::string& folder, const char* portName,
              const char* serial)
      : port(portName) {
    rig.instrument.values["sn"] = serial;
    backend.Attach(port, &line);
    core = std::make_unique<AppCore>(folder);
    ui.SetLog(&core->Log());
    sequence = std::make_unique<UpdateSequence>(&core->Log(), core->Protocol(), core->Loader(), ui);
    sequence->SetDataFolder(folder);
    sequence->SetPort(port, port + " Bench Port");
  }
  int Run() {
    // As in FaultTest::Run, a fresh recording each run; there is no hang guard here, so a hang
    // shows up in the outer run's clock.
    ui = test::RecordingUi(&core->Log());
    return sequence->Run();
  }
  std::string port;
  sim::InstrumentRig rig{15, 213, 214};
  sim::LineFaults line{rig.Port()};
  test::RecordingUi ui;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<UpdateSequence> sequence;
};

// Joins all boxes with no separator as "**title**: text", the form of SettingsCase::shown.
std::string Text(const test::RecordingUi& ui) {
  std::string text;
  for (const auto& box : ui.errors) text += "**" + box.title + "**: " + box.text;
  return text;
}

TEST_F(FaultTest, TwoOfATypeOneAfterTheOther) {
  const SettingsCase& row = Row("TwoOfATypeOneAfterTheOther");
  const Settings before = InstrumentSettings();
  // Attached under its own port before the first run, so both instruments are on the bench from
  // the start.
  SecondBench second(backend, core->DataFolder(), "ttyHS4B", "HS4-0077");
  const auto secondBefore = second.rig.instrument.values;

  PullCableAt(backend, line, kPort, "\rW", 40);
  EXPECT_EQ(Run(), kNoAnswer);
  EXPECT_EQ(Text(ui), row.shown);
  // Kept as exact text so that the check after the second instrument's update can prove the file
  // was not rewritten.
  const std::string firstFile = test::ReadFile(SettingsFile());
  ASSERT_FALSE(firstFile.empty());

  ASSERT_EQ(second.Run(), 1) << second.ui.ErrorTitles();
  EXPECT_EQ(second.rig.instrument.values, secondBefore);
  EXPECT_EQ(test::ReadFile(SettingsFile()), firstFile) << "the only copy of the first's settings";

  // Heal touches only the fixture's line; the second instrument's line was never faulted here.
  Heal();
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), before);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(FaultTest, TwoOfATypeAtOnce) {
  const SettingsCase& row = Row("TwoOfATypeAtOnce");
  const Settings before = InstrumentSettings();
  SecondBench second(backend, core->DataFolder(), "ttyHS4B", "HS4-0077");
  const auto secondBefore = second.rig.instrument.values;
  const std::string secondFile = dir.File("Hydrel 4 SNHS4-0077.settings.txt");

  // The second update runs whole while the first is uploading.
  PullCableAt(backend, line, kPort, "\rW", 40);
  // The second instrument's cable goes at its thirtieth upload block, well before the first one's
  // fortieth.
  PullCableAt(backend, second.line, second.port, "\rW", 30);
  int secondResult = 0;
  ui = test::RecordingUi(&core->Log());
  // The second update runs whole, nested inside the first one's status report at the start of its
  // upload. The secondResult check keeps a repeated status from starting it again.
  ui.onStatus = [&](const std::string& status) {
    if (status == "Uploading new firmware code..." && secondResult == 0)
      secondResult = second.Run();
  };
  EXPECT_EQ(sequence->Run(), kNoAnswer);
  EXPECT_EQ(secondResult, kNoAnswer);
  // The row's text adds " (for each)" for the table; each updater's own boxes are the same single
  // message.
  EXPECT_EQ(Text(ui) + " (for each)", row.shown);
  EXPECT_EQ(Text(second.ui) + " (for each)", row.shown);
  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
  ASSERT_TRUE(std::filesystem::exists(secondFile));

  // Both sit in their loaders now: nothing tells their files apart but the user.
  Heal();
  // The second bench's line is healed by hand, because Heal knows only the fixture's line.
  second.line.Clear();
  backend.Attach(second.port, &second.line);
  ui = test::RecordingUi(&core->Log());
  // The chooser picks the item that starts with the first instrument's serial, and returns -1 when
  // none does.
  ui.chooser = [&](const std::vector<std::string>& items) {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].find("SN HS4-0042") == 0) return static_cast<int>(i);
    return -1;
  };
  ASSERT_EQ(sequence->Run(), 1) << ui.ErrorTitles();
  // Only the first resume has to ask: by then one file remains, which the second resume takes
  // without asking.
  ASSERT_EQ(ui.choices.size(), 1u);
  EXPECT_EQ(InstrumentSettings(), before);
  ASSERT_EQ(second.Run(), 1) << second.ui.ErrorTitles();
  EXPECT_TRUE(second.ui.choices.empty());
  EXPECT_EQ(second.rig.instrument.values, secondBefore);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  EXPECT_FALSE(std::filesystem::exists(secondFile));
}

TEST_F(FaultTest, SecondUpdaterInTheRebootWait) {
  const SettingsCase& row = Row("SecondUpdaterInTheRebootWait");
  const Settings before = InstrumentSettings();
  // The second updater is pointed at the first one's port.
  SecondBench second(backend, core->DataFolder(), "ttyHS4C", "HS4-0099");
  // Repointed at the first one's port, so both updaters compete for one line.
  second.sequence->SetPort(kPort, kPortDescription);
  int secondResult = 0;
  size_t written = 0, writtenAfter = 0;
  // The first wait of at least 10,000 ms is taken as the reboot wait. The second updater runs
  // inside it, and the bytes written to kPort are counted before and after.
  clock.onSleep = [&](uint32_t ms) {
    if (ms < 10'000 || secondResult != 0) return;  // the reboot wait is the one long wait
    written = backend.Written(kPort).size();
    secondResult = second.Run();
    writtenAfter = backend.Written(kPort).size();
  };
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  // The hook captures locals by reference; it is cleared before they go out of scope.
  clock.onSleep = nullptr;
  EXPECT_EQ(secondResult, kNothingAnswered);
  EXPECT_EQ(Text(second.ui) + " (the second updater)", row.shown);
  // An equal count before and after shows that the second updater wrote nothing to the busy port.
  EXPECT_EQ(writtenAfter, written) << "the second updater sent something";
  EXPECT_EQ(InstrumentSettings(), before);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// Has the shape of a write call: it fails every time with ENOSPC, whose standard text is the "No
// space left on device" the messages quote.
long FullDisk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(FaultTest, JournalCannotBeWritten) {
  const SettingsCase& row = Row("JournalCannotBeWritten");
  const Settings before = InstrumentSettings();
  // Installed only for this run and removed right after, so the second run and later tests write
  // normally.
  SettingsStore::SetJournalWriter(FullDisk);
  EXPECT_EQ(Run(), kNoAttempt);
  SettingsStore::SetJournalWriter(nullptr);
  std::string shown = row.shown;
  // Swaps the placeholder for the actual data folder before comparing.
  shown.replace(shown.find("<data folder>"), 13, core->DataFolder());
  EXPECT_EQ(Text(ui), shown);
  // The version, the loader's restart count and the erased segments all show the run stopped
  // before touching the instrument.
  EXPECT_EQ(rig.instrument.Version(), 213);
  EXPECT_EQ(rig.loader.Restarts(), 0);
  EXPECT_TRUE(rig.loader.Erased().empty());
  EXPECT_EQ(std::filesystem::exists(SettingsFile()), row.settingsFileKept);

  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), before);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// Read from the instrument but not written to disk: the same words, and nothing erased.
TEST_F(FaultTest, ASettingsFileThatCannotBeWrittenStopsTheUpdateBeforeTheLoader) {
  // Fails the settings file itself rather than the journal; the message must still name the full
  // disk.
  SetSettingsFileWriter(FullDisk);
  EXPECT_EQ(Run(), kNoAttempt);
  SetSettingsFileWriter(nullptr);
  ASSERT_EQ(ui.errors.size(), 1u) << ui.ErrorTitles();
  EXPECT_EQ(ui.errors[0].title, "Data Folder Error");
  EXPECT_NE(ui.errors[0].text.find("No space left on device"), std::string::npos);
  EXPECT_EQ(rig.loader.Restarts(), 0);
  EXPECT_TRUE(rig.loader.Erased().empty());
  EXPECT_EQ(rig.instrument.Version(), 213);
}

TEST_F(FaultTest, DataFolderIsAFile) {
  const SettingsCase& row = Row("DataFolderIsAFile");
  const Settings before = InstrumentSettings();
  // A plain file stands where the data folder should be.
  const std::string notAFolder = dir.File("not a folder");
  test::WriteFile(notAFolder, "");
  sequence->SetDataFolder(notAFolder);
  EXPECT_EQ(Run(), kNoAttempt);
  std::string shown = row.shown;
  shown.replace(shown.find("<data folder>"), 13, notAFolder);
  EXPECT_EQ(Text(ui), shown);
  // Nothing at all may reach the port when the folder is unusable.
  EXPECT_TRUE(backend.Written(kPort).empty());

  sequence->SetDataFolder(core->DataFolder());
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), before);
}

TEST_F(FaultTest, DataEraseFailsAfterTheRestore) {
  const SettingsCase& row = Row("DataEraseFailsAfterTheRestore");
  // The data erase that follows the restore fails, so the restore has already happened when the
  // error appears.
  rig.instrument.SetBrokenDataFlash(true);
  EXPECT_EQ(Run(), kDataMemoryBroken);
  EXPECT_EQ(Text(ui), row.shown);
  EXPECT_EQ(std::filesystem::exists(SettingsFile()), row.settingsFileKept);

  Heal();
  // This heals the instrument's data flash, which the fixture's Heal does not touch.
  rig.instrument.Heal();
  rig.instrument.values["config"] = "2048";  // the user changes a setting in the meantime
  Settings changed = InstrumentSettings();
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), changed);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(FaultTest, ResumeThroughA9600BaudLoader) {
  const SettingsCase& row = Row("ResumeThroughA9600BaudLoader");
  // A rig of another type, kInstrumentTq9Pro. It replaces the fixture's line under kPort, so the
  // sequence talks only to it.
  sim::InstrumentRig tq9(kInstrumentTq9Pro, 213, 213);
  sim::LineFaults tq9Line(tq9.Port());
  backend.Attach(kPort, &tq9Line);
  const auto before = tq9.instrument.values;
  // A TQ9 Pro image: 4 KiB of program below its vector table.
  std::string text = "@C000\n";
  for (int i = 0; i < 4096; ++i) text += (i % 16 == 15) ? "3F\n" : "43 ";
  text += "@FFE0\n";
  // Sixteen vectors at the table's address, each with the bytes "00 C0"; "q" ends the file.
  for (int i = 0; i < 16; ++i) text += i == 15 ? "00 C0\n" : "00 C0 ";
  text += "q\n";
  const std::string file = dir.File("TQ9 3-01.txt");
  test::WriteFile(file, text);
  ASSERT_GT(BSLLoadTIFile(core->Loader(), file.c_str()), 0);
  // The loaded image is tagged with the rig's type and made the sequence's target, so the run
  // updates this instrument and not the default one.
  core->Loader().image.typeIndex = kInstrumentTq9Pro;
  sequence->SetTarget(core->Loader().image);

  // The cable goes at the fourth upload block, which leaves this rig's loader connected.
  PullCableAt(backend, tq9Line, kPort, "\rW", 4);
  EXPECT_EQ(Run(), kNoAnswer);
  EXPECT_EQ(Text(ui), row.shown);
  ASSERT_EQ(tq9.loader.CurrentState(), sim::ResidentLoader::State::kConnected);

  tq9Line.Clear();
  backend.Attach(kPort, &tq9Line);
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles() << test::ReadFile(core->LogPath());
  EXPECT_FALSE(ui.SawStatus("Saving settings for this TQ9 Pro..."));
  auto after = tq9.instrument.values;
  // The update sets date and time itself, so they are left out of the comparison.
  after.erase("date");  // set by the update's clock step
  after.erase("time");
  EXPECT_EQ(after, before);
  EXPECT_TRUE(ui.errors.empty()) << ui.ErrorTitles();
  EXPECT_FALSE(std::filesystem::exists(dir.File("TQ9 Pro SN7042.settings.txt")));
}

TEST_F(FaultTest, KeptFileGoneBeforeTheResume) {
  const SettingsCase& row = Row("KeptFileGoneBeforeTheResume");
  PullCableAt(backend, line, kPort, "\rW", 40);
  EXPECT_EQ(Run(), kNoAnswer);
  EXPECT_EQ(Text(ui), row.shown);
  // The kept file is deleted while the instrument sits in its loader, leaving the resume with no
  // settings to restore.
  ASSERT_TRUE(std::filesystem::remove(SettingsFile()));

  Heal();
  ASSERT_EQ(Run(), 1);
  // Two settings boxes: one for the missing file, one for the general restore failure.
  EXPECT_EQ(ui.ErrorTitles(), "Settings Error, Settings Error");
  EXPECT_TRUE(sequence->UpdatedWithoutSettings());
  EXPECT_TRUE(rig.instrument.DefaultsAfterUpdate());
}

// The README's table of these cases, from the very data the tests above check. Run with
// TARN_WRITE_FAULT_TABLE=1 to write it after changing a case.
std::string Cell(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') {
      out += "<br>";
    } else if (ch == '|') {
      out += "\\|";
    } else {
      out += ch;
    }
  }
  return out;
}

// Built from the same Cases and SettingsCases the tests check, so the README table cannot drift
// from them unnoticed.
std::string FaultTable() {
  std::ostringstream table;
  table << "Each row is an update of a simulated Hydrel 4 (firmware 2.13 to 2.14) with a fault on "
           "the line, followed by a second run with the line healthy again. Every run must end "
           "within 10 minutes of simulated time (the waits of the update included) and each case "
           "within a minute of real time.\n\n"
        << "| Fault | Result of the run | Message shown | Settings file kept | Second run, "
           "line healthy again |\n"
        << "|---|---|---|---|---|\n";
  // For each fault row, the boxes shown are joined with "then". A successful run with boxes is
  // listed with exit status 3, one without boxes as plainly updated.
  for (const FaultCase& c : Cases()) {
    std::string shown;
    for (const Box& box : c.shown)
      shown +=
          (shown.empty() ? "" : "<br><br>then ") + ("**" + box.title + "**: ") + Cell(box.text);
    if (shown.empty()) shown = "none";
    table << "| " << c.scenario << " | "
          << (c.result == 1 ? (c.shown.empty() ? "1 (updated)" : "1 (updated; exit status 3)")
                            : std::to_string(c.result))
          << " | " << shown << " | " << (c.settingsFileKept ? "yes" : "no") << " | "
          << (c.loaderLeftRunning ? "resumes through the loader left running; "
                                  : "starts from the application firmware; ")
          << (c.restoreCompleted ? "updates, keeps the settings the instrument has since the "
                                   "first run's restore, settings file deleted |\n"
                                 : "updates, settings as before the first run, settings file "
                                   "deleted |\n");
  }
  // Settings rows supply their own result and second-run text, which the tests do not check.
  for (const SettingsCase& c : SettingsCases()) {
    table << "| " << c.scenario << " | " << c.result << " | " << Cell(c.shown) << " | "
          << (c.settingsFileKept ? "yes" : "no") << " | " << c.secondRun << " |\n";
  }
  return table.str();
}

// Only the text between the two markers is compared or rewritten; the rest of the README is never
// touched.
TEST(FaultTableTest, TheReadmeTableShowsTheCasesAsTested) {
  constexpr std::string_view kBegin = "<!-- fault table -->\n";
  constexpr std::string_view kEnd = "<!-- end of fault table -->";
  std::string readme = test::ReadFile(TARN_README_PATH);
  const size_t begin = readme.find(kBegin);
  const size_t end = readme.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << "the README has no fault table";
  ASSERT_NE(end, std::string::npos);
  const size_t from = begin + kBegin.size();
  const std::string table = FaultTable();
  // Any value of the variable, even an empty one, makes the test write the table and pass without
  // comparing.
  if (std::getenv("TARN_WRITE_FAULT_TABLE") != nullptr) {
    readme.replace(from, end - from, table);
    test::WriteFile(TARN_README_PATH, readme);
    return;
  }
  EXPECT_EQ(readme.substr(from, end - from), table)
      << "run with TARN_WRITE_FAULT_TABLE=1 to bring the README's table up to date";
}

}  // namespace
}  // namespace tarn
