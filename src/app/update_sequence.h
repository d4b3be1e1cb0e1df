// The instrument update sequence: from the running application firmware, through the resident
// loader, to the new firmware and back to the instrument's own settings. The window, the CLI and
// the tests drive it the same way, through UpdateUi.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "app/update_ui.h"
#include "host_link/error_log.h"
#include "host_link/port_lock.h"
#include "instrument_protocol/tarn_protocol.h"
#include "loader/host_bsl.h"

namespace tarn {

class UpdateSequence {
 public:
  UpdateSequence(ErrorLog* log, TarnProtocol& protocol, HostBSL& loader, UpdateUi& ui);

  // Target: the built-in Hydrel 4 image until a firmware file replaces it; the image's type
  // gives the target's name, its version the target version.
  void SetTarget(const FirmwareImage& image);
  const std::string& TargetName() const { return targetName_; }
  int TargetType() const { return targetType_; }
  uint32_t TargetVersion() const { return targetVersion_; }
  std::string Caption() const { return targetName_ + " Firmware Updater"; }

  void SetDataFolder(const std::string& folder) { dataFolder_ = folder; }
  const std::string& DataFolder() const { return dataFolder_; }
  // The settings file of the last run's instrument (empty before a run found one). Each
  // instrument has its own, named by type and serial number.
  const std::string& SettingsFilePath() const { return settingsPath_; }
  // This run's copy of the saved settings in the archive (empty when the run saved none, or the
  // copy could not be made).
  const std::string& ArchivedSettingsPath() const { return archivedPath_; }
  // The settings to restore when the instrument is found in its loader (or without a serial
  // number after an interrupted update) and several unfinished updates of its type left theirs.
  void SetSettingsFile(const std::string& path) { chosenSettingsFile_ = path; }

  void SetPort(const std::string& name, const std::string& description) {
    portName_ = name;
    portDescription_ = description;
  }
  void SetModes(bool rep, bool factory) {
    rep_ = rep || factory;
    factory_ = factory;
  }
  // False (and nothing changed) when the number is not one an instrument takes: printable
  // characters other than '"', at most kNewSerialMax of them.
  bool SetReplaceSerialNumber(bool on, const std::string& newSerial);
  static bool ValidNewSerial(const std::string& serial);
  void SetDontEraseData(bool on) { dontEraseData_ = on; }

  // The driver: one whole run, with its clean-up. Returns UpdateInstrument's result: 1, or a
  // negative code after the failure was shown. A second call while a run is in progress (from an
  // event dispatched during a wait) does nothing and returns kNoAttempt.
  int Run();

  bool Running() const { return running_; }
  // Cleared by the quit path: the loader stops its current operation with -40.
  void Stop() { goOn_ = false; }

  const InstrumentIdentity& Identity() const { return identity_; }
  // The firmware version the last run found before loading (0 when it found the instrument in its
  // loader, or found nothing), and the instrument's serial number as its settings file names it.
  uint32_t VersionFound() const { return versionFound_; }
  const std::string& SerialNumber() const { return savedSerial_; }
  int Progress() const { return progress_; }

  // How the last run ended for the instrument's settings.
  enum class SettingsOutcome {
    kNotNeeded,  // the type keeps no settings across an update
    kRestored,
    kPartly,       // some settings were not restored
    kNotRestored,  // none were (no file, a failed restore, or the user chose to go on without)
  };
  SettingsOutcome Settings() const { return settingsOutcome_; }
  // The firmware was updated but the instrument did not get all its settings back.
  bool UpdatedWithoutSettings() const {
    return settingsOutcome_ == SettingsOutcome::kPartly ||
           settingsOutcome_ == SettingsOutcome::kNotRestored;
  }
  int ElapsedSeconds() const { return elapsedSeconds_; }

  // The loader engine's progress hook.
  bool LoaderProgress(uint32_t total, uint32_t done, int phase, char kind);

  static constexpr size_t kNewSerialMax = 15;

 private:
  int UpdateInstrument();
  // The steps of UpdateInstrument, each returning 1 to go on or the run's negative result.
  int FindInstrument(bool* inLoader);
  int CheckInstrument();
  int CheckBattery();
  int SaveSettings();
  // Finds the settings file an interrupted update left for this instrument and claims it for
  // this run: 1 when one is in use now, 0 when there is none, or the run's negative result.
  // serial is the number the instrument answered, or null when it was found in its loader.
  int UseSettingsFileLeftBehind(const char* serial);
  int ChooseSettingsFile(const std::vector<SettingsFileInfo>& candidates);
  int FlashFirmware();
  int FindNewFirmware();
  void RestoreSettings();
  int FinishInstrument();

  int ConnectionError(int rc);
  int DataFolderError(const std::string& reason, bool loaderStarted);
  int SettingsFileInUse(const std::string& path);
  // Records how far the update got beside the settings file in use.
  int Record(UpdateStage stage);
  int Fail(const std::string& title, const std::string& text, int rc);
  int WorkError(const std::string& title, int rc);
  void SetStatus(const std::string& text);
  void SetProgress(int value);
  void Advance(int by) { SetProgress(progress_ + by); }

  ErrorLog* log_;
  TarnProtocol& protocol_;
  HostBSL& loader_;
  UpdateUi& ui_;

  std::string targetName_ = "Hydrel 4";
  InstrumentType targetType_ = kTargetType;
  uint32_t targetVersion_ = 214;
  int eraseStep_ = 1;
  float uploadIncrement_ = 0.146889091f;
  float uploadPosition_ = 0;

  std::string dataFolder_;
  std::string portName_;
  std::string portDescription_;
  bool rep_ = false;
  bool factory_ = false;
  bool replaceSerial_ = false;
  std::string newSerial_;
  bool dontEraseData_ = false;

  std::string chosenSettingsFile_;

  InstrumentIdentity identity_{};
  bool running_ = false;
  bool goOn_ = true;
  std::unique_ptr<SettingsStore> store_;
  PortLock portLock_;
  std::string settingsPath_;
  std::string archivedPath_;
  std::string savedSerial_;
  std::string savedUtc_;
  SettingsOutcome settingsOutcome_ = SettingsOutcome::kNotNeeded;
  int progress_ = 0;
  int elapsedSeconds_ = 0;
  uint32_t versionFound_ = 0;
};

}  // namespace tarn
