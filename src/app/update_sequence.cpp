#include "app/update_sequence.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "instrument_protocol/protocol_codes.h"
#include "instrument_protocol/settings_file.h"

namespace tarn {
namespace {

constexpr const char* kHostTag = "TarnBSL Host";
constexpr int kUpdateBaudCode = 2;  // 9600
constexpr int kConnectTries = 3;
constexpr int kLoaderTries = 3;
constexpr int kReconnectAttempts = 3;
constexpr uint32_t kReconnectBackoffMs = 1500;
constexpr uint32_t kAnyVersion = 999;
constexpr int kLowBatteryPercent = 10;
constexpr const char* kCalibratedAdc = "50.98";

// Upload progress: 35328 points spread over the image text, starting at 21.
constexpr float kUploadStart = 21.0f;
constexpr float kUploadPoints = 35328.0f;

std::string Version2(uint32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", hundredths * 0.01);
  return text;
}

}  // namespace

UpdateSequence::UpdateSequence(ErrorLog* log, TarnProtocol& protocol, HostBSL& loader, UpdateUi& ui)
    : log_(log), protocol_(protocol), loader_(loader), ui_(ui) {
  loader_.progress = [this](uint32_t total, uint32_t done, int phase, char kind) {
    return LoaderProgress(total, done, phase, kind);
  };
}

void UpdateSequence::SetTarget(const FirmwareImage& image) {
  targetName_ = InstrumentTypeTable[image.typeIndex].names->displayName;
  targetType_ = image.typeIndex;
  targetVersion_ = static_cast<uint32_t>(image.version);
  eraseStep_ = 1;
  if (image.length > 0) uploadIncrement_ = kUploadPoints / static_cast<float>(image.length);
}

bool UpdateSequence::ValidNewSerial(const std::string& serial) {
  if (serial.size() > kNewSerialMax) return false;
  // The number travels inside a command line and a quoted settings value.
  for (unsigned char c : serial)
    if (c < 0x20 || c > 0x7E || c == '"') return false;
  return true;
}

bool UpdateSequence::SetReplaceSerialNumber(bool on, const std::string& newSerial) {
  if (on && !ValidNewSerial(newSerial)) return false;
  replaceSerial_ = on;
  newSerial_ = on ? newSerial : std::string();
  return true;
}

void UpdateSequence::SetStatus(const std::string& text) {
  ui_.SetStatus(text);
  ui_.Pump();
}

void UpdateSequence::SetProgress(int value) {
  progress_ = value;
  ui_.SetProgress(value);
}

int UpdateSequence::Fail(const std::string& title, const std::string& text, int rc) {
  ui_.ShowError(title, text);
  return rc;
}

int UpdateSequence::WorkError(const std::string& title, int rc) {
  return Fail(title,
              "The " + Caption() + " encountered an error working with your " + targetName_ +
                  ".\n\nPlease try again.\n\n[Error " + std::to_string(rc) + "]",
              rc);
}

int UpdateSequence::SettingsFileInUse(const std::string& path) {
  return Fail("Settings Error",
              "The settings file\n\"" + path +
                  "\"\nis in use by another updater.\n\nPlease wait for it to finish, then try "
                  "again.",
              kNoAttempt);
}

int UpdateSequence::DataFolderError(const std::string& reason, bool loaderStarted) {
  const std::string& name = targetName_;
  std::string text = "The " + Caption() + " cannot keep the settings of your " + name +
                     " in the data folder\n\"" + dataFolder_ + "\":\n" + reason + ".\n\n";
  text += loaderStarted ? "The firmware loader of your " + name +
                              " was started, but nothing in it was erased."
                        : "Nothing was changed in your " + name + ".";
  text += "\nPlease make room in that folder, or choose another one, and try again.";
  return Fail("Data Folder Error", text, kNoAttempt);
}

bool UpdateSequence::LoaderProgress(uint32_t, uint32_t, int, char kind) {
  if (kind == 'X') {
    Advance(eraseStep_);
  } else if (kind == 'W') {
    uploadPosition_ += uploadIncrement_;
    SetProgress(static_cast<int>(uploadPosition_ + 0.5f));
  }
  ui_.Pump();
  return goOn_;
}

int UpdateSequence::Run() {
  if (running_) return kNoAttempt;  // two sequences never run at once
  running_ = true;
  goOn_ = true;
  SetProgress(0);
  ui_.SetConnectLabel("Do NOT disconnect " + targetName_ + " until finished.");

  protocol_.snapshot = LoggerSettings{};
  protocol_.settings = InstrumentSettings{};
  protocol_.settingsHeld = false;
  identity_ = InstrumentIdentity{};
  versionFound_ = 0;
  store_ = std::make_unique<SettingsStore>(dataFolder_);
  settingsPath_.clear();
  archivedPath_.clear();
  savedSerial_.clear();
  savedUtc_.clear();
  settingsOutcome_ = SettingsOutcome::kNotNeeded;

  SetStatus("Connecting to " + targetName_ + "...");
  uint32_t start = MsTick();
  int rc;
  std::string reason;
  // Nothing is sent to the instrument before its settings are sure to have somewhere to go, nor
  // before the port is ours for the whole update: another updater must not take the instrument
  // over while it reboots.
  if (store_->CheckFolder(&reason) < 0) {
    rc = DataFolderError(reason, false);
  } else if (portLock_.Acquire(portName_) < 0) {
    rc = ConnectionError(kPortBusy);
  } else {
    rc = UpdateInstrument();
  }

  if (rc < 0) {
    ui_.HideStatus();
    SetProgress(0);
    BSLDisconnect(loader_);
    TPLogout(protocol_, false);
    ui_.SetConnectLabel("Connect " + targetName_ + " to computer comm port.");
  } else {
    elapsedSeconds_ = static_cast<int>((MsTick() - start) / 1000);
    if (identity_.recalibrationNotice) ui_.ShowCalibrationNotice(identity_.type);
    SetProgress(100);
    const std::string seconds = std::to_string(elapsedSeconds_);
    SetStatus(UpdatedWithoutSettings()
                  ? "Updated firmware in " + seconds +
                        " seconds, but the settings were not restored."
                  : "Successfully updated firmware in " + seconds + " seconds.");
    ui_.Beep();
    ui_.Pump();
    if (log_)
      log_->WriteEntry(kLogFailures, kHostTag, "Finished updating device in %d seconds",
                       elapsedSeconds_);
    // The file goes only once the settings are back in the instrument: after a failed restore
    // it is still their only copy (the archive keeps a copy either way).
    if (!UpdatedWithoutSettings()) store_->RemoveClaimed();
    ui_.SetConnectLabel("You may disconnect your " + targetName_ + " now.");
  }

  store_->Release();
  portLock_.Release();
  // The serial-number replacement is for one run only.
  replaceSerial_ = false;
  newSerial_.clear();
  running_ = false;
  return rc;
}

int UpdateSequence::Record(UpdateStage stage) {
  std::error_code error;
  if (store_->Claimed().empty() ||
      !std::filesystem::exists(std::filesystem::symlink_status(store_->Claimed(), error))) {
    return 1;
  }
  JournalEntry entry;
  entry.stage = stage;
  entry.type = identity_.type != 0 ? static_cast<int>(identity_.type) : targetType_;
  entry.serial = savedSerial_;
  entry.version = targetVersion_;
  entry.savedUtc = savedUtc_;
  entry.port = portName_;
  int rc = store_->WriteJournal(entry);
  if (log_) {
    if (rc < 0) {
      log_->WriteEntry(kLogFailures, kHostTag, "Could not record \"%s\" beside %s (error %d)",
                       StageName(stage), store_->Claimed().c_str(), rc);
    } else {
      log_->WriteEntry(kLogVerbose, kHostTag, "Recorded \"%s\" beside %s", StageName(stage),
                       store_->Claimed().c_str());
    }
  }
  return rc;
}

int UpdateSequence::ConnectionError(int rc) {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  const std::string& port = portDescription_;
  const std::string cannotConnect = "The " + caption + " is unable to connect to your " + name +
                                    "\n on Comm Port \"" + port + "\".\n\n" +
                                    "Please check your serial cable and Comm Port choice.";
  std::string text;
  switch (rc) {
    case kPortBusy:
      text = "Comm Port \"" + port + "\" is already in use by another application.\n" +
             "Please choose a new Comm Port to use or quit the application using this port.";
      break;
    case kNoSuchPort:
      text = "Comm Port \"" + port + "\" isn't available.\nPlease choose a new Comm Port to use.";
      break;
    case kPortNoPermission: {
      // Serial devices belong to a group ("dialout" on most Linux systems); its members may use
      // them, and a new membership counts from the next login.
      const std::string group = PortOwnerGroup(portName_);
      const std::string which = group.empty() ? "the group that owns the port, usually \"dialout\""
                                              : "the group \"" + group + "\", which owns the port";
      // The package's udev rule gives the maker's cable to whoever is logged in at the seat,
      // from the next time it is plugged in.
      text = "You do not have permission to use Comm Port \"" + port + "\".\n\n" +
             "Please add your user to " + which + "\n(sudo usermod -aG " +
             (group.empty() ? "dialout" : group) + " $USER), then log out and log in again.\n\n" +
             "A Halvern UCA cable needs no group once the tarnbsl package is installed:\n" +
             "its udev rule gives the cable to the logged-in user. Unplug the cable and plug it\n" +
             "in again after installing the package.";
      break;
    }
    case kNothingAnswered:
    case kNoAnswer:
      text = cannotConnect;
      break;
    case kUnsupportedDevice:
      if (identity_.version != 0 && identity_.type != 0) {
        text = "The " + caption + " does not support your " + identity_.displayName + "\n" +
               "running version " + std::to_string(identity_.version) + ".";
      } else {
        text = "The " + caption + " is unable to connect to your unknown device" +
               "\n on Comm Port \"" + port + "\".\n\n" +
               "Please check your serial cable and Comm Port choice.\n\n" +
               "Please verify the device connected is a \"" + name + "\" and has a version of\n" +
               "firmware that supports updates.";
      }
      break;
    case kLoginRefused:
      text = "The " + caption + " is unable to log into to your " + name + "\n on Comm Port \"" +
             port + "\".\n\nPlease try again or contact your Halvern representative.";
      break;
    default:
      text = cannotConnect + "\nError " + std::to_string(rc);
      break;
  }
  // Whatever kept the connection from being made, the sequence reports that nothing answered.
  return Fail("Connection Error", text, kNothingAnswered);
}

int UpdateSequence::UpdateInstrument() {
  bool inLoader = false;
  int rc = FindInstrument(&inLoader);
  if (rc < 0) return rc;
  if (!inLoader) versionFound_ = identity_.version;
  Advance(2);

  if (inLoader) {
    // 5: a loader left listening by an interrupted run: no checks and no save; the restore uses
    // the settings file that run left.
    SetIdentity(targetType_, kAnyVersion, &identity_);
    if (identity_.saveSettings && (rc = UseSettingsFileLeftBehind(nullptr)) < 0) return rc;
  } else {
    if ((rc = CheckInstrument()) < 0) return rc;
    if ((rc = CheckBattery()) < 0) return rc;
    Advance(2);
    if (identity_.saveSettings && (rc = SaveSettings()) < 0) return rc;
  }

  if ((rc = FlashFirmware()) < 0) return rc;
  if ((rc = FindNewFirmware()) < 0) return rc;
  RestoreSettings();
  return FinishInstrument();
}

int UpdateSequence::FindInstrument(bool* inLoader) {
  const char* port = portName_.c_str();
  int rc = TPConnect(protocol_, port, kUpdateBaudCode, kConnectTries, &identity_);
  // Whatever answered did not answer as application firmware: it may be a loader left running
  // by an interrupted update, at the loader's own rate (a loader at 9600 baud answers the
  // version request with "?").
  const bool portProblem = rc == kNoSuchPort || rc == kPortBusy || rc == kPortNoPermission;
  if (rc < 0 && rc != kLoaderRunning && rc != kLoaderWaiting && !portProblem) {
    const InstrumentIdentity found = identity_;
    TPLogout(protocol_, false);  // whatever the connection left open, the check needs the port
    SetIdentity(targetType_, kAnyVersion, &identity_);
    int loader = BSLCheck(loader_, port, static_cast<int32_t>(identity_.loaderBaud));
    BSLDisconnect(loader_);
    if (loader == kLoaderRunning || loader == kLoaderWaiting || rc == kNothingAnswered) {
      rc = loader;
    } else {
      identity_ = found;
    }
  }
  if (rc < 0 && rc != kLoaderRunning && rc != kLoaderWaiting) return ConnectionError(rc);
  *inLoader = rc == kLoaderRunning || rc == kLoaderWaiting;
  return 1;
}

int UpdateSequence::CheckInstrument() {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  // 6: wrong device.
  if (identity_.type != targetType_) {
    std::string found = identity_.displayName;
    std::string text = "The " + caption + " expected to find a " + name +
                       ";\nhowever, it found a " + found + ".\n\nThis updater can not update a " +
                       found + ".";
    if (!factory_) return Fail("Wrong Device", text, kWrongDevice);
    if (!ui_.AskOkCancel("Wrong Device",
                         text + "\n\n[Factory Mode Override: Click OK to load FW anyway]"))
      return kWrongDevice;
  }
  // 7: too old.
  if (!identity_.supported)
    return Fail("Firmware Too Old",
                "The firmware in the connected " + name +
                    "\nis too old.\n\nThis updater can not update this device.",
                kUnsupportedDevice);
  // 8: newer than ours.
  if (identity_.version > targetVersion_ && !factory_ &&
      !ui_.AskOkCancel("Newer Firmware", "The firmware in your " + name +
                                             "\nis newer than the version in this updater.\n\n" +
                                             "Are you sure you want to load older firmware."))
    return kStoppedByUser;
  // 9: running-version range.
  if (!identity_.checkRunningVersion) return 1;
  std::string limit;
  if (identity_.version > identity_.maxRunningVersion) {
    limit = Version2(identity_.maxRunningVersion) + " (or older).";
  } else if (identity_.version < identity_.minRunningVersion) {
    limit = Version2(identity_.minRunningVersion) + " (or newer).";
  } else {
    return 1;
  }
  const std::string text = "The " + caption + " doesn't support this " + name +
                           "\nrunning version " + Version2(identity_.version) +
                           ".\n\nThis updater only works with firmware version " + limit;
  if (!rep_) return Fail("Wrong Firmware Version", text, kUnsupportedDevice);
  if (!ui_.AskOkCancel("Wrong Firmware Version", text + "\n\nClick OK to force the update anyway." +
                                                     "\nClick CANCEL to quit the updater."))
    return kUnsupportedDevice;
  return 1;
}

int UpdateSequence::CheckBattery() {
  if (!identity_.checkBattery) return 1;
  SetStatus("Checking battery power...");
  int percent = 0;
  int rc = TPCheckBattery(protocol_, &percent);
  if (rc > 0 && percent < kLowBatteryPercent)
    return Fail("Batteries Too Low",
                "The battery power is too low!\n\n"
                "Please replace the batteries before running this updater.",
                kBatteryTooLow);
  return 1;
}

int UpdateSequence::SaveSettings() {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  SetStatus("Saving settings for this " + name + "...");
  const std::string cannotRetrieve = "This " + caption +
                                     " could not retrieve the settings from your " + name +
                                     ".\nPlease try again or contact Halvern for help.";
  int rc;
  if (identity_.needsLogin && (rc = TPLogin(protocol_)) < 0)
    return Fail("Login Error", cannotRetrieve, rc);

  char serial[kInstSerialMax + 1] = "";
  rc = TPSerialNumber(protocol_, serial);
  if (rc >= 0) {
    // An earlier run that erased this instrument left the only copy of its settings: the
    // instrument now holds factory settings, or some of its own after a restore cut short, and
    // a new save would put those into the file.
    int kept = UseSettingsFileLeftBehind(serial);
    if (kept != 0) return kept;
    const std::string path = store_->PathFor(identity_.type, serial);
    if (!store_->Claim(path)) return SettingsFileInUse(path);
    if (store_->Inspect(path).OnlyCopy())
      return Fail("Settings Error",
                  "The data folder holds the only copy of the settings of another " + name +
                      ", whose update did not finish:\n\"" + path + "\"\n\nThe " + caption +
                      " will not overwrite it. Please finish that " + name +
                      "'s update first, then update this one.",
                  kNoAttempt);
    settingsPath_ = path;
    rc = TPSaveInfo(protocol_, path.c_str());
  }
  if (rc < 0 && protocol_.settingsHeld)
    return DataFolderError(std::strerror(-rc), false);  // read, but the file could not be written
  if (rc < 0 && rc != kPartlyDone) {
    if (!rep_) return Fail("Settings Error", cannotRetrieve, rc);
    if (!ui_.AskOkCancel("Settings Retrieve Error",
                         "The " + caption + " could not retrieve the settings from your " + name +
                             ".\nThis can happen when an intrument is new or doesn't have " +
                             "a serial number set yet.\n\nClick OK to continue loading new " +
                             "firmware.\nClick CANCEL to try retrieving the settings again."))
      return kStoppedByUser;
    // Nothing is restored then: whatever file that name holds is not this run's save.
    settingsPath_.clear();
    store_->Release();
    return 1;
  }
  savedSerial_ = serial;
  savedUtc_ = UtcNowText();
  // Before the instrument is touched: a journal that cannot be written now would not record the
  // erase either.
  if ((rc = Record(UpdateStage::kSaved)) < 0) return DataFolderError(std::strerror(-rc), false);
  const std::string copy = store_->Archive(settingsPath_, identity_.type, serial);
  archivedPath_ = copy;
  if (log_) {
    if (copy.empty()) {
      log_->WriteEntry(kLogFailures, kHostTag, "Could not keep a copy of %s in the archive",
                       settingsPath_.c_str());
    } else {
      log_->WriteEntry(kLogSummary, kHostTag, "Archived the settings as %s", copy.c_str());
    }
  }
  return 1;
}

int UpdateSequence::UseSettingsFileLeftBehind(const char* serial) {
  const bool inLoader = serial == nullptr;
  const bool bySerial = !inLoader && serial[0] != '\0';
  // In its loader the instrument may have been left before the erase began, so a file of an
  // update that only got as far as the save counts too.
  std::vector<SettingsFileInfo> mine;
  for (const SettingsFileInfo& file :
       store_->Unfinished(targetType_, inLoader ? UpdateStage::kSaved : UpdateStage::kErased)) {
    if (bySerial) {
      if (file.serial == serial) mine.push_back(file);
    } else if (inLoader || file.legacyErased || file.journal.version == identity_.version) {
      // Known by its type alone (no serial number, or factory settings after an erase): only an
      // instrument that already runs the firmware that update was loading can be the one it
      // erased.
      mine.push_back(file);
    }
  }
  if (!bySerial && !chosenSettingsFile_.empty()) {
    SettingsFileInfo named = store_->Inspect(chosenSettingsFile_);
    std::string text;
    if (!ReadSmallFile(chosenSettingsFile_, &text))
      return Fail("Settings Error",
                  "The settings file\n\"" + chosenSettingsFile_ + "\"\ncannot be read.\n\n" +
                      "Nothing was changed in your " + targetName_ + ".",
                  kSettingsFileMissing);
    return ChooseSettingsFile({named});
  }
  if (mine.empty()) {
    if (inLoader) {
      // Nothing to restore from: the restore reports the missing file.
      settingsPath_ = store_->PathFor(targetType_, "");
      store_->Claim(settingsPath_);
    }
    return 0;
  }
  return ChooseSettingsFile(mine);
}

int UpdateSequence::ChooseSettingsFile(const std::vector<SettingsFileInfo>& candidates) {
  const std::string& name = targetName_;
  SettingsFileInfo chosen;
  if (candidates.size() == 1) {
    chosen = candidates.front();
  } else {
    std::vector<std::string> items;
    std::string list;
    for (const SettingsFileInfo& file : candidates) {
      std::string item = "SN " + (file.serial.empty() ? std::string("(none)") : file.serial) +
                         ", saved " +
                         (file.journal.savedUtc.empty() ? std::string("by an earlier version")
                                                        : file.journal.savedUtc) +
                         ": " + file.path;
      list += "\n" + item;
      items.push_back(item);
    }
    const std::string question = "Several updates of a " + name +
                                 " did not finish, and each left the only copy of its " +
                                 "instrument's settings:\n" + list +
                                 "\n\nWhich of them belongs to the " + name + " connected now?";
    int pick = ui_.AskChoice("Choose Settings File", question, items);
    if (pick < 0 || static_cast<size_t>(pick) >= candidates.size())
      return Fail("Settings Error",
                  "Several updates of a " + name +
                      " did not finish, and each left the only copy of its instrument's "
                      "settings:\n" +
                      list + "\n\nThe " + Caption() + " cannot tell which belongs to the " + name +
                      " connected now, so nothing was changed in it.",
                  kStoppedByUser);
    chosen = candidates[static_cast<size_t>(pick)];
  }
  if (!store_->Claim(chosen.path)) return SettingsFileInUse(chosen.path);
  settingsPath_ = chosen.path;
  savedSerial_ = chosen.journal.serial.empty() ? chosen.serial : chosen.journal.serial;
  savedUtc_ = chosen.journal.savedUtc;
  if (log_)
    log_->WriteEntry(kLogSummary, kHostTag,
                     "Keeping the settings file of an earlier run for serial number \"%s\"",
                     savedSerial_.c_str());
  return 1;
}

int UpdateSequence::FlashFirmware() {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  const char* port = portName_.c_str();
  // 13-14: hand over to the resident loader.
  TPLogout(protocol_, false);
  SetProgress(6);
  SetStatus("Starting the firmware loader...");
  int rc =
      BSLConnect(loader_, port, static_cast<int32_t>(identity_.loaderBaud), true, kLoaderTries);
  if (rc == kNoWorkingLoader)
    return Fail("Firmware Loader Error",
                "This " + name + " does not have a working firmware loader." +
                    "\n\nPlease contact Halvern for help.",
                kNoWorkingLoader);
  if (rc < 0)
    return Fail("Firmware Loader Error",
                "The " + caption + " is unable to connect to the firmware loader in your " + name +
                    ".\n\nPlease try again.",
                kLoaderRefused);

  // 15-20: erase, upload, vectors. From the erase on, the settings file is the only copy of the
  // instrument's settings, and the journal must say so before anything is erased.
  Advance(2);
  SetStatus("Erasing firmware memory...");
  if ((rc = Record(UpdateStage::kErased)) < 0) return DataFolderError(std::strerror(-rc), true);
  const bool extended = identity_.extendedAddressing;
  rc = BSLEraseINFO(loader_, identity_.infoStart, identity_.infoSegments, identity_.infoSegmentSize,
                    extended);
  if (rc < 0) return WorkError("INFO Memory Erase Error", rc);
  rc = BSLEraseFlash(loader_, identity_.flashStart, identity_.flashEnd, extended);
  if (rc < 0) return WorkError("Firmware Erase Error", rc);

  uploadPosition_ = kUploadStart;
  SetProgress(static_cast<int>(kUploadStart));
  SetStatus("Uploading new firmware code...");
  rc = BSLSendFirmware(loader_, extended);
  if (rc < 0) return WorkError("Firmware Upload Error", rc);

  SetStatus("Restarting the " + name + ", please wait...");
  rc = BSLSendVectors(loader_);
  if (rc < 0) return WorkError("Firmware Upload Error", rc);
  Record(UpdateStage::kWritten);  // the "erased" entry already keeps the file safe
  return 1;
}

int UpdateSequence::FindNewFirmware() {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  // 21-22: let the new firmware start, then find it again. The port stays locked meanwhile.
  BSLDisconnect(loader_);
  SleepPumping(identity_.rebootWaitMs);
  SetProgress(92);
  ui_.Pump();
  int rc = 0;
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    rc = TPConnect(protocol_, portName_.c_str(), kUpdateBaudCode, kConnectTries, &identity_);
    if (rc > 0) break;
    SleepPumping(static_cast<uint32_t>(attempt) * kReconnectBackoffMs);
  }
  if (rc < 0) return WorkError("Connection Error", rc);

  // 23: a refused login is reported, but the firmware check still runs.
  if (identity_.needsLogin && TPLogin(protocol_) < 0)
    ui_.ShowError("Login Error", "This " + caption + " failed to log into your " + name +
                                     ".\nPlease check the settings on your instrument or " +
                                     "contact Halvern for help.");

  // 24: the new firmware checks itself.
  Advance(2);
  SetStatus("Checking new firmware...");
  rc = TPCheckFirmware(protocol_, identity_.postInit);
  if (rc < 0)
    return Fail("Firmware Error",
                "The new firmware for your " + name +
                    " is corrupt!\n\nPlease try again or contact Halvern.",
                rc);
  return 1;
}

void UpdateSequence::RestoreSettings() {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  // 25-26: problems are reported but never stop the run.
  Advance(2);
  SetStatus("Restoring settings...");
  if (!identity_.saveSettings) {
    settingsOutcome_ = SettingsOutcome::kNotNeeded;
    return;
  }
  settingsOutcome_ = SettingsOutcome::kNotRestored;
  if (settingsPath_.empty()) return;  // the user chose to go on without the settings
  const char* newSerial = replaceSerial_ && !newSerial_.empty() ? newSerial_.c_str() : nullptr;
  int rc = TPRestoreInfo(protocol_, settingsPath_.c_str(), newSerial);
  if (rc == kSettingsFileMissing)
    ui_.ShowError("Settings Error", "The " + caption +
                                        " couldn't find the settings file for your " + name +
                                        ".\n\nPlease try again or contact Halvern for help.");
  if (rc == kSettingsFileReadError || rc == kSettingsFileNoDevice || rc == kSettingsFileDamaged) {
    ui_.ShowError("Settings Error", "The " + caption +
                                        " failed to read the settings file for your " + name +
                                        ".\n\nPlease try again or contact Halvern for help." +
                                        "\n\nError: " + std::to_string(rc));
  } else if (rc == kPartlyDone) {
    ui_.ShowError("Settings Error",
                  "The " + caption + " failed to restore some of the settings for your " + name +
                      ".\n\nPlease check the settings after this updater is finished.");
  } else if (rc < 0) {
    ui_.ShowError("Settings Error", "The " + caption + " failed to restore the settings for your " +
                                        name + ".\n\nPlease try again.\n\n[Error " +
                                        std::to_string(rc) + "]");
  }
  if (rc < 0 && rc != kPartlyDone) return;
  settingsOutcome_ = rc == kPartlyDone ? SettingsOutcome::kPartly : SettingsOutcome::kRestored;
  // The instrument holds its settings again (or what it would take of them): from now on the
  // file is no longer their only copy, whatever happens to the rest of the run.
  store_->ClearJournal();
}

int UpdateSequence::FinishInstrument() {
  // 27-29: clock and old data.
  if (identity_.setClockAfterUpdate) TPSetTime(protocol_);
  Advance(2);
  if (identity_.eraseDataAfterUpdate && !dontEraseData_) {
    SetStatus("Erasing old data...");
    int rc = TPEraseData(protocol_);
    if (rc < 0) {
      std::string text =
          "The " + Caption() + " was unable to erase the data in your " + targetName_;
      if (rc == kDataMemoryBroken) {
        text +=
            "because the data storage chip is reporting errors.\n\nPlease contact Halvern for "
            "help.";
      } else {
        text += ".\nPlease try again.\n[Error: " + std::to_string(rc) + "]";
      }
      return Fail("Data Erase Error", text, rc);
    }
  }

  // 30: an instrument whose ADC reference is not the factory value needs recalibrating.
  if (std::strcmp(protocol_.settings.adc, kCalibratedAdc) != 0)
    identity_.recalibrationNotice = true;

  TPLogout(protocol_, true);
  return 1;
}

}  // namespace tarn
