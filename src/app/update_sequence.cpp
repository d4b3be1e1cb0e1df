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

std::string UpdateSequence::SettingsFilePath() const {
  return (std::filesystem::path(dataFolder_) / (targetName_ + ".settings.txt")).string();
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
  settingsRestored_ = false;

  SetStatus("Connecting to " + targetName_ + "...");
  uint32_t start = MsTick();
  int rc = UpdateInstrument();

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
    SetStatus("Successfully updated firmware in " + std::to_string(elapsedSeconds_) + " seconds.");
    ui_.Beep();
    ui_.Pump();
    if (log_)
      log_->WriteEntry(kLogFailures, kHostTag, "Finished updating device in %d seconds",
                       elapsedSeconds_);
    // The file goes only once the settings are back in the instrument: after a failed restore
    // it is still their only copy.
    if (settingsRestored_) {
      std::error_code ignored;
      std::filesystem::remove(SettingsFilePath(), ignored);
      std::filesystem::remove(ErasedMarkerPath(), ignored);
    }
    ui_.SetConnectLabel("You may disconnect your " + targetName_ + " now.");
  }

  // The serial-number replacement is for one run only.
  replaceSerial_ = false;
  newSerial_.clear();
  running_ = false;
  return rc;
}

std::string UpdateSequence::ErasedMarkerPath() const {
  return SettingsFilePath() + ".erased";
}

void UpdateSequence::MarkSettingsFileAsOnlyCopy() {
  std::error_code ignored;
  if (!identity_.saveSettings || !std::filesystem::exists(SettingsFilePath(), ignored)) return;
  std::ofstream marker(ErasedMarkerPath(), std::ios::binary | std::ios::trunc);
}

bool UpdateSequence::KeepsEarlierSettingsFile(const std::string& path) {
  // A settings file is still there when an earlier run failed after saving it. Only if that run
  // went on to erase the instrument (it left the marker) is the file the one copy of the
  // instrument's settings: the instrument now answers with no serial number (factory settings)
  // or, after a restore cut short, with its own, and a new save would put factory settings into
  // the file. Without the marker the instrument still holds its own, perhaps newer, settings,
  // and a file with another instrument's serial number is replaced as usual.
  std::error_code ignored;
  if (!std::filesystem::exists(ErasedMarkerPath(), ignored)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char fileSerial[kInstSerialMax + 1] = "";
  if (!ReadTextKey(text.c_str(), "sn", fileSerial, sizeof fileSerial)) return false;
  char serial[kInstSerialMax + 1] = "";
  int rc = GetValueString(protocol_, "get -sn", kGetTimeoutMs, serial, kInstSerialMax);
  if (rc < 0 && rc != kEmptyAnswer) return false;  // the save will meet the same problem
  if (serial[0] != '\0' && std::strcmp(serial, fileSerial) != 0) return false;
  if (log_)
    log_->WriteEntry(kLogSummary, kHostTag,
                     "Keeping the settings file of an earlier run for serial number \"%s\"",
                     fileSerial);
  return true;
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
      text = "You do not have permission to use Comm Port \"" + port + "\".\n\n" +
             "Please add your user to " + which + "\n(sudo usermod -aG " +
             (group.empty() ? "dialout" : group) + " $USER), then log out and log in again.";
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
  return Fail("Connection Error", text, kUpdateNoConnection);
}

int UpdateSequence::UpdateInstrument() {
  const std::string caption = Caption();
  const std::string& name = targetName_;
  const char* port = portName_.c_str();
  const std::string settingsPath = SettingsFilePath();

  // 1-3: find the application firmware, or a loader left listening by an interrupted run.
  int rc = TPConnect(protocol_, port, kUpdateBaudCode, kConnectTries, &identity_);
  if (rc == kNothingAnswered) {
    SetIdentity(static_cast<InstrumentType>(15), kAnyVersion, &identity_);
    rc = BSLCheck(loader_, port, static_cast<int32_t>(identity_.loaderBaud));
    BSLDisconnect(loader_);
  }
  if (rc < 0 && rc != kLoaderRunning && rc != kLoaderWaiting) return ConnectionError(rc);
  Advance(2);

  const bool loaderListening = rc == kLoaderRunning || rc == kLoaderWaiting;
  if (loaderListening) {
    SetIdentity(static_cast<InstrumentType>(targetType_), kAnyVersion, &identity_);
  } else {
    // 6: wrong device.
    if (identity_.type != targetType_) {
      std::string found = identity_.displayName;
      std::string text = "The " + caption + " expected to find a " + name +
                         ";\nhowever, it found a " + found + ".\n\nThis updater can not update a " +
                         found + ".";
      if (factory_) {
        if (!ui_.AskOkCancel("Wrong Device",
                             text + "\n\n[Factory Mode Override: Click OK to load FW anyway]"))
          return kWrongDevice;
      } else {
        return Fail("Wrong Device", text, kWrongDevice);
      }
    }
    // 7: too old.
    if (!identity_.supported)
      return Fail("Firmware Too Old",
                  "The firmware in the connected " + name +
                      "\nis too old.\n\nThis updater can not update this device.",
                  kUnsupportedDevice);
    // 8: newer than ours.
    if (identity_.version > targetVersion_ && !factory_) {
      if (!ui_.AskOkCancel("Newer Firmware",
                           "The firmware in your " + name +
                               "\nis newer than the version in this updater.\n\n" +
                               "Are you sure you want to load older firmware."))
        return kStoppedByUser;
    }
    // 9: running-version range.
    if (identity_.checkRunningVersion) {
      std::string text;
      if (identity_.version > identity_.maxRunningVersion) {
        text = "The " + caption + " doesn't support this " + name + "\nrunning version " +
               Version2(identity_.version) + ".\n\nThis updater only works with firmware version " +
               Version2(identity_.maxRunningVersion) + " (or older).";
      } else if (identity_.version < identity_.minRunningVersion) {
        text = "The " + caption + " doesn't support this " + name + "\nrunning version " +
               Version2(identity_.version) + ".\n\nThis updater only works with firmware version " +
               Version2(identity_.minRunningVersion) + " (or newer).";
      }
      if (!text.empty()) {
        if (rep_) {
          if (!ui_.AskOkCancel("Wrong Firmware Version",
                               text + "\n\nClick OK to force the update anyway." +
                                   "\nClick CANCEL to quit the updater."))
            return kUnsupportedDevice;
        } else {
          return Fail("Wrong Firmware Version", text, kUnsupportedDevice);
        }
      }
    }
    // 10: battery.
    if (identity_.checkBattery) {
      SetStatus("Checking battery power...");
      int percent = 0;
      rc = TPCheckBattery(protocol_, &percent);
      if (rc > 0 && percent < kLowBatteryPercent)
        return Fail("Batteries Too Low",
                    "The battery power is too low!\n\n"
                    "Please replace the batteries before running this updater.",
                    kBatteryTooLow);
    }
    Advance(2);
    // 12: save the settings.
    if (identity_.saveSettings) {
      SetStatus("Saving settings for this " + name + "...");
      const std::string cannotRetrieve = "This " + caption +
                                         " could not retrieve the settings from your " + name +
                                         ".\nPlease try again or contact Halvern for help.";
      if (identity_.needsLogin) {
        rc = TPLogin(protocol_);
        if (rc < 0) return Fail("Login Error", cannotRetrieve, rc);
      }
      if (KeepsEarlierSettingsFile(settingsPath)) {
        rc = 1;
      } else {
        rc = TPSaveInfo(protocol_, settingsPath.c_str());
      }
      if (rc < 0) {
        if (rep_) {
          if (!ui_.AskOkCancel(
                  "Settings Retrieve Error",
                  "The " + caption + " could not retrieve the settings from your " + name +
                      ".\nThis can happen when an intrument is new or doesn't have " +
                      "a serial number set yet.\n\nClick OK to continue loading new firmware." +
                      "\nClick CANCEL to try retrieving the settings again."))
            return kStoppedByUser;
        } else if (rc != kPartlyDone) {
          return Fail("Settings Error", cannotRetrieve, rc);
        }
      }
    }
  }

  // 13-14: hand over to the resident loader.
  TPLogout(protocol_, false);
  SetProgress(6);
  SetStatus("Starting the firmware loader...");
  rc = BSLConnect(loader_, port, static_cast<int32_t>(identity_.loaderBaud), true, kLoaderTries);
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

  // 15-20: erase, upload, vectors.
  Advance(2);
  SetStatus("Erasing firmware memory...");
  const bool extended = identity_.extendedAddressing;
  MarkSettingsFileAsOnlyCopy();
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

  // 21-22: let the new firmware start, then find it again.
  BSLDisconnect(loader_);
  SleepPumping(identity_.rebootWaitMs);
  SetProgress(92);
  ui_.Pump();
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    rc = TPConnect(protocol_, port, kUpdateBaudCode, kConnectTries, &identity_);
    if (rc > 0) break;
    SleepPumping(static_cast<uint32_t>(attempt) * kReconnectBackoffMs);
  }
  if (rc < 0) return WorkError("Connection Error", rc);

  // 23: a refused login is reported, but the firmware check still runs.
  if (identity_.needsLogin) {
    rc = TPLogin(protocol_);
    if (rc < 0)
      ui_.ShowError("Login Error", "This " + caption + " failed to log into your " + name +
                                       ".\nPlease check the settings on your instrument or " +
                                       "contact Halvern for help.");
  }

  // 24: the new firmware checks itself.
  Advance(2);
  SetStatus("Checking new firmware...");
  rc = TPCheckFirmware(protocol_, identity_.postInit);
  if (rc < 0)
    return Fail("Firmware Error",
                "The new firmware for your " + name +
                    " is corrupt!\n\nPlease try again or contact Halvern.",
                rc);

  // 25-26: restore; problems are reported but never stop the run.
  Advance(2);
  SetStatus("Restoring settings...");
  if (identity_.saveSettings) {
    const char* newSerial = replaceSerial_ && !newSerial_.empty() ? newSerial_.c_str() : nullptr;
    rc = TPRestoreInfo(protocol_, settingsPath.c_str(), newSerial);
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
      ui_.ShowError("Settings Error",
                    "The " + caption + " failed to restore the settings for your " + name +
                        ".\n\nPlease try again.\n\n[Error " + std::to_string(rc) + "]");
    }
    settingsRestored_ = rc >= 0;
  } else {
    settingsRestored_ = true;
  }

  // 27-29: clock and old data.
  if (identity_.setClockAfterUpdate) TPSetTime(protocol_);
  Advance(2);
  if (identity_.eraseDataAfterUpdate && !dontEraseData_) {
    SetStatus("Erasing old data...");
    rc = TPEraseData(protocol_);
    if (rc < 0) {
      std::string text = "The " + caption + " was unable to erase the data in your " + name;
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
