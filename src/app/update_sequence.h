// The instrument update sequence: from the running application firmware, through the resident
// loader, to the new firmware and back to the instrument's own settings. The window, the CLI and
// the tests drive it the same way, through UpdateUi.
#pragma once

#include <cstdint>
#include <string>

#include "app/update_ui.h"
#include "host_link/error_log.h"
#include "instrument_protocol/tarn_protocol.h"
#include "loader/host_bsl.h"

namespace tarn {

// Results of UpdateInstrument besides the failed operation's own code.
constexpr int kUpdateNoConnection = -20;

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
  std::string SettingsFilePath() const;

  void SetPort(const std::string& name, const std::string& description) {
    portName_ = name;
    portDescription_ = description;
  }
  void SetModes(bool rep, bool factory) {
    rep_ = rep || factory;
    factory_ = factory;
  }
  void SetReplaceSerialNumber(bool on, const std::string& newSerial) {
    replaceSerial_ = on;
    newSerial_ = newSerial.substr(0, kNewSerialMax);
  }
  void SetDontEraseData(bool on) { dontEraseData_ = on; }

  // The driver: one whole run, with its clean-up. Returns UpdateInstrument's result: 1, or a
  // negative code after the failure was shown. A second call while a run is in progress (from an
  // event dispatched during a wait) does nothing and returns kNoAttempt.
  int Run();

  bool Running() const { return running_; }
  // Cleared by the quit path: the loader stops its current operation with -40.
  void Stop() { goOn_ = false; }

  const InstrumentIdentity& Identity() const { return identity_; }
  int Progress() const { return progress_; }
  int ElapsedSeconds() const { return elapsedSeconds_; }

  // The loader engine's progress hook.
  bool LoaderProgress(uint32_t total, uint32_t done, int phase, char kind);

  static constexpr size_t kNewSerialMax = 15;

 private:
  int UpdateInstrument();
  int ConnectionError(int rc);
  bool KeepsEarlierSettingsFile(const std::string& path);
  // Beside the settings file, a marker that the instrument was erased after it was saved: from
  // then on the file is the only copy of the instrument's settings.
  std::string ErasedMarkerPath() const;
  void MarkSettingsFileAsOnlyCopy();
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
  int targetType_ = 15;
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

  InstrumentIdentity identity_{};
  bool running_ = false;
  bool goOn_ = true;
  bool settingsRestored_ = false;
  int progress_ = 0;
  int elapsedSeconds_ = 0;
};

}  // namespace tarn
