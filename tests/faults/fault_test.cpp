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
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_core.h"
#include "app/update_sequence.h"
#include "core/device.h"
#include "core/memory_backend.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "instrument/instrument_rig.h"
#include "instrument_protocol/settings_file.h"
#include "loader/loader_test_support.h"
#include "support/recording_ui.h"
#include "support/test_support.h"

namespace tarn {
namespace {

constexpr char kPort[] = "ttyHS4";
constexpr char kPortDescription[] = "ttyHS4 Bench Port";
// No run of the Hydrel 4 update comes near these; a run that does has hung.
constexpr uint64_t kMaxRunMs = 10 * 60 * 1000;
constexpr auto kMaxRealTime = std::chrono::seconds(60);

// Virtual time that gives up: a run still waiting after kMaxRunMs of it never ends.
class HangGuardClock : public Clock {
 public:
  uint64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    if (now_ - runStart_ > kMaxRunMs) throw std::runtime_error("the update hangs");
  }
  void StartRun() { runStart_ = now_; }
  uint64_t RunMs() const { return now_ - runStart_; }

 private:
  uint64_t now_ = 1'000'000;
  uint64_t runStart_ = now_;
};

// The messages of the update sequence, word for word.
const std::string kCaption = "Hydrel 4 Firmware Updater";

std::string WorkError(int rc) {
  return "The " + kCaption +
         " encountered an error working with your Hydrel 4.\n\nPlease try again.\n\n[Error " +
         std::to_string(rc) + "]";
}
std::string CannotConnect() {
  return "The " + kCaption + " is unable to connect to your Hydrel 4\n on Comm Port \"" +
         kPortDescription + "\".\n\nPlease check your serial cable and Comm Port choice.";
}
std::string UnknownDevice() {
  return "The " + kCaption + " is unable to connect to your unknown device\n on Comm Port \"" +
         kPortDescription +
         "\".\n\nPlease check your serial cable and Comm Port choice.\n\nPlease verify the "
         "device connected is a \"Hydrel 4\" and has a version of\nfirmware that supports "
         "updates.";
}
std::string RestoredPartly() {
  return "The " + kCaption +
         " failed to restore some of the settings for your Hydrel 4.\n\nPlease check the "
         "settings after this updater is finished.";
}
std::string CannotRetrieve() {
  return "This " + kCaption +
         " could not retrieve the settings from your Hydrel 4.\nPlease try again or contact "
         "Halvern for help.";
}
[[maybe_unused]] std::string LoaderUnreachable() {
  return "The " + kCaption +
         " is unable to connect to the firmware loader in your Hydrel 4.\n\nPlease try again.";
}
std::string RestoreFailed(int rc) {
  return "The " + kCaption +
         " failed to restore the settings for your Hydrel 4.\n\nPlease try again.\n\n[Error " +
         std::to_string(rc) + "]";
}
std::string EraseFailed(int rc) {
  return "The " + kCaption + " was unable to erase the data in your Hydrel 4.\nPlease try again." +
         "\n[Error: " + std::to_string(rc) + "]";
}

enum class Fault {
  kPullCable,            // the cable goes as the trigger write leaves the host (it is lost)
  kPullCableAfterClose,  // the cable goes once the host closed the port after the trigger
  kNoise,                // noise bytes in both directions
  kEchoingRelay,         // every byte from the host comes back to it
  kSlowDevice,           // every answer comes later than any time-out waits
  kSlowErase,            // the loader takes longer per segment than the erase waits
  kRefusedSetting,       // the instrument will not store one setting
};

struct Box {
  std::string title;
  std::string text;
};

struct FaultCase {
  const char* name;
  const char* scenario;  // as the table states it
  Fault fault;
  const char* trigger;  // text in what the host writes that the cable goes with
  int nth;              // ... at its nth occurrence
  int result;           // of the run with the fault
  std::vector<Box> shown;
  bool settingsFileKept;
  bool loaderLeftRunning;  // the second run must resume through the loader
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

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
       kUpdateNoConnection, {{"Connection Error", UnknownDevice()}}, false, false},
      {"DeviceSlowerThanTheTimeOuts", "a device slower than the time-outs",
       Fault::kSlowDevice, "", 0,
       kUpdateNoConnection, {{"Connection Error", CannotConnect()}}, false, false},
      {"EraseSlowerThanTheTimeOuts", "a loader erasing slower than the time-outs",
       Fault::kSlowErase, "", 0,
       kNoAnswer, {{"INFO Memory Erase Error", WorkError(kNoAnswer)}}, true, true},
      {"SettingRefusedOnRestore", "the new firmware refuses one setting on the restore",
       Fault::kRefusedSetting, "", 0,
       1, {{"Settings Error", RestoredPartly()}}, true, false},
  };
  // clang-format on
  return cases;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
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
  void TearDown() override {
    sequence.reset();
    core.reset();
    SetDefaultSerialBackend(nullptr);
  }

  void Arm(const FaultCase& c) {
    switch (c.fault) {
      case Fault::kPullCable:
      case Fault::kPullCableAfterClose: {
        const bool atClose = c.fault == Fault::kPullCableAfterClose;
        // The trigger counts in everything the host wrote, however its writes were split.
        line.SetTap([this, &c, atClose, heard = std::string(), from = size_t{0},
                     seen = 0](std::string_view bytes) mutable {
          heard += bytes;
          for (size_t at; (at = heard.find(c.trigger, from)) != std::string::npos;) {
            from = at + 1;
            if (++seen != c.nth) continue;
            if (atClose) {
              armed = true;
              return true;
            }
            backend.PullCable(kPort);
            return false;
          }
          return true;
        });
        line.SetCloseTap([this] {
          if (armed) backend.PullCable(kPort);
          armed = false;
        });
        break;
      }
      case Fault::kNoise:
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
        rig.instrument.RefuseSet("config");
        break;
    }
  }

  // The cable is back in, the relay gone, the device at its normal pace.
  void Heal() {
    line.Clear();
    rig.loader.SetReplyDelays(1, 2);
    rig.instrument.AcceptAllSets();
    backend.Attach(kPort, &line);
  }

  int Run() {
    ui = test::RecordingUi(&core->Log());
    clock.StartRun();
    try {
      return sequence->Run();
    } catch (const std::runtime_error& hang) {
      ADD_FAILURE() << hang.what() << " after " << clock.RunMs() << " ms";
      return 0;
    }
  }

  std::string SettingsFile() const { return dir.File("Hydrel 4 SNHS4-0042.settings.txt"); }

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
  Settings InstrumentSettings() const {
    Settings s{rig.instrument.values, rig.instrument.equations, rig.instrument.users};
    // The restore writes the records back in alphabetical order.
    std::sort(s.equations.begin(), s.equations.end());
    std::sort(s.users.begin(), s.users.end());
    return s;
  }

  HangGuardClock clock;
  ScopedClock useClock{&clock};
  test::TempDir dir;
  sim::MemoryBackend backend;
  sim::InstrumentRig rig{15, 213, 214};
  sim::LineFaults line{rig.Port()};
  bool armed = false;
  test::RecordingUi ui;
  std::unique_ptr<AppCore> core;
  std::unique_ptr<UpdateSequence> sequence;
};

TEST_P(FaultTest, ShowsTheRightMessageThenASecondRunFinishesTheUpdate) {
  const FaultCase& c = GetParam();
  const auto realStart = std::chrono::steady_clock::now();
  const Settings before = InstrumentSettings();

  Arm(c);
  EXPECT_EQ(Run(), c.result) << ui.ErrorTitles() << test::ReadFile(core->LogPath());
  ASSERT_EQ(ui.errors.size(), c.shown.size()) << ui.ErrorTitles() << test::ReadFile(core->LogPath());
  for (size_t i = 0; i < c.shown.size(); ++i) {
    EXPECT_EQ(ui.errors[i].title, c.shown[i].title);
    EXPECT_EQ(ui.errors[i].text, c.shown[i].text);
  }
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(std::filesystem::exists(SettingsFile()), c.settingsFileKept);
  EXPECT_EQ(rig.loader.CurrentState() == sim::ResidentLoader::State::kConnected,
            c.loaderLeftRunning);
  if (c.result < 0) {
    EXPECT_EQ(ui.progress.back(), 0);
    EXPECT_TRUE(ui.statusHidden);
  }
  if (c.result == 1 && c.shown.empty()) {
    EXPECT_EQ(InstrumentSettings(), before) << "the fault went unnoticed and changed settings";
  }

  Heal();
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_TRUE(ui.errors.empty()) << ui.ErrorTitles();
  EXPECT_EQ(ui.SawStatus("Saving settings for this Hydrel 4..."), !c.loaderLeftRunning);
  EXPECT_EQ(rig.instrument.Version(), 214);
  test::ExpectFlashHoldsImage(core->Loader().image, rig.loader, true);
  EXPECT_EQ(InstrumentSettings(), before);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

  EXPECT_LT(std::chrono::steady_clock::now() - realStart, kMaxRealTime);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file left behind for another instrument is not put into this one.
TEST_F(FaultTest, AnotherInstrumentsSettingsFileIsReplaced) {
  const Settings before = InstrumentSettings();
  test::WriteFile(SettingsFile(), std::string(kSettingsFileHeader) +
                                      "type=\"HS4\"\r\nsn=\"HS4-0777\"\r\nconfig=\"7777\"\r\n");
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), before);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// A file left by a run that stopped before the erase is not the instrument's only copy: the
// instrument kept its settings, and settings changed since then must survive the next update.
TEST_F(FaultTest, AFileLeftBeforeTheEraseDoesNotOverwriteNewerSettings) {
  Settings changed = InstrumentSettings();
  changed.values["config"] = "2048";
  rig.loader.SetBootAnswer(sim::ResidentLoader::BootAnswer::kError);
  EXPECT_EQ(Run(), kLoaderRefused);
  ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile() + ".erased"));

  rig.instrument.values["config"] = "2048";  // the user changes a setting in the meantime
  rig.loader.SetBootAnswer(sim::ResidentLoader::BootAnswer::kAccept);
  ui = test::RecordingUi(&core->Log());
  ASSERT_EQ(Run(), 1) << ui.ErrorTitles();
  EXPECT_EQ(InstrumentSettings(), changed);
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile() + ".erased"));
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

std::string FaultTable() {
  std::ostringstream table;
  table << "Each row is an update of a simulated Hydrel 4 (firmware 2.13 to 2.14) with a fault on "
           "the line, followed by a second run with the line healthy again. Every run must end "
           "within 10 minutes of simulated time (the waits of the update included) and each case "
           "within a minute of real time.\n\n"
        << "| Fault | Result of the run | Message shown | Settings file kept | Second run, "
           "line healthy again |\n"
        << "|---|---|---|---|---|\n";
  for (const FaultCase& c : Cases()) {
    std::string shown;
    for (const Box& box : c.shown)
      shown +=
          (shown.empty() ? "" : "<br><br>then ") + ("**" + box.title + "**: ") + Cell(box.text);
    if (shown.empty()) shown = "none";
    table << "| " << c.scenario << " | "
          << (c.result == 1 ? "1 (updated)" : std::to_string(c.result)) << " | " << shown << " | "
          << (c.settingsFileKept ? "yes" : "no") << " | "
          << (c.loaderLeftRunning ? "resumes through the loader left running; "
                                  : "starts from the application firmware; ")
          << "updates, settings as before the first run, settings file deleted |\n";
  }
  return table.str();
}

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
