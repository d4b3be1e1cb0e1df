/*
 * Builds the long-lived objects in dependency order: the data folder, then the error log inside
 * it, then the protocol and loader that both write to that log, and the port-list link that shares
 * it. Loader error codes become the text shown to the user. The free functions load and save
 * firmware files, filling a UserMessage with a title and text whenever rc is negative, and
 * CalibrationNotice picks the recalibration message after an update by instrument type.
 */
#include "app/app_core.h"

#include <filesystem>

#include "host_link/result_codes.h"
#include "loader/loader_codes.h"

namespace tarn {
namespace {
constexpr const char* kFrmMainTag = "TarnBSL frmMain";
}

AppCore::AppCore(const std::string& dataFolder) : dataFolder_(dataFolder) {
  std::error_code ignored;  // an uncreatable folder only means the log cannot be written
  std::filesystem::create_directories(dataFolder_, ignored);
  // The log comes first because the protocol, the loader and the port link all get its raw
  // pointer; members are destroyed in reverse declaration order, so log_ outlives them.
  log_ = std::make_unique<ErrorLog>(LogPath().c_str(), kLogVerbose, false);
  protocol_ = std::make_unique<TarnProtocol>(log_.get());
  loader_ = std::make_unique<HostBSL>(log_.get());
  portListLink_.log = log_.get();
  // A construction failure is only logged here; callers learn of it through ConstructionError.
  if (loader_->constructionError < 0)
    log_->WriteEntry(kLogFailures, kFrmMainTag, "HostBSL class got an constructor error (%d)",
                     loader_->constructionError);
}

std::string AppCore::TargetName() {
  return InstrumentTypeTable[kTargetType].names->displayName;
}

std::string AppCore::LogPath() const {
  // The file sits in the data folder and is named from the caption, as "<target name> Firmware
  // Updater.errors.txt".
  return (std::filesystem::path(dataFolder_) / (Caption() + ".errors.txt")).string();
}

int AppCore::ConstructionError() const {
  return loader_->constructionError;
}

std::string AppCore::ConstructionErrorText(int error) {
  std::string text;
  // Out of memory and a corrupt built-in image get their own wording; any other code is shown by
  // number, so -60 gives "[Error: -60]".
  if (error == kOutOfMemory) {
    text = "The " + Caption() + " ran out of memory while allocating internal buffers.\n\n";
  } else if (error == kBuiltInImageCorrupt) {
    text = "The internal firware file for this " + Caption() + " is corrupt.\n\n";
  } else {
    text = "The " + Caption() + " got an unexpected error starting up.\n" +
           "[Error: " + std::to_string(error) + "]\n\n";
  }
  return text + "Please restart this application and try again.";
}

std::vector<CommPortEntry> AppCore::ListPorts(bool findAll, const CommPortSources& sources) {
  // The buffer is sized to kPortListCapacity and count starts there; afterwards the vector is cut
  // to count, or emptied when rc is negative.
  std::vector<CommPortEntry> entries(kPortListCapacity);
  uint32_t count = kPortListCapacity;
  int rc = CommPortEnum(portListLink_, entries.data(), &count, findAll, sources);
  if (rc < 0) count = 0;
  entries.resize(count);
  return entries;
}

int OpenFirmwareFile(HostBSL& loader, const std::string& path, const std::string& caption,
                     UserMessage* failure) {
  // Messages name only the file, not its folder.
  std::string fileName = std::filesystem::path(path).filename().string();
  int rc = BSLLoadTIFile(loader, path.c_str());
  if (rc < 0) {
    failure->title = "File Error";
    // Each known rc gets its own wording, and any other failure also shows the number.
    if (rc == kInvalidFirmwareFile) {
      failure->text = "The file \"" + fileName + "\" is not a valid firmware file.\n" +
                      "Please choose a new firmware file to open.";
    } else if (rc == kFirmwareFileTooLarge) {
      failure->text = "The file \"" + fileName + "\" is too large to be a firmware file.\n" +
                      "Please choose a new firmware file to open.";
    } else if (rc == kOutOfMemory) {
      failure->text = "The " + caption + " ran out of memory opening \"" + fileName + "\".\n" +
                      "Please restart this application and try again.";
    } else {
      failure->text = "The " + caption + " could not opening \"" + fileName + "\".\n" +
                      "Please try again.\nError " + std::to_string(rc);
    }
    return rc;
  }
  // A file whose name names no known type is taken as firmware for this build's target.
  if (loader.image.typeIndex == 0) loader.image.typeIndex = kTargetType;
  return rc;
}

int DumpFirmwareImage(HostBSL& loader, const std::string& path, UserMessage* failure) {
  int rc = BSLWriteTIFile(loader, path.c_str());
  if (rc < 0) {
    failure->title = "Error";
    failure->text = "Error saving firmware image: " + std::to_string(rc);
  }
  return rc;
}

void LogToldUser(ErrorLog* log, const std::string& text) {
  // A null log is allowed; passing the text as a %s argument keeps a '%' in it from being read as
  // a format directive.
  if (log) log->WriteEntry(kLogFailures, "ErrorOK Told User:", "%s", text.c_str());
}

}  // namespace tarn

namespace tarn {

// Only types 7, 8 and 9 have a notice, and manualsAddress appears only in type 9's text; other
// types return false and leave title and text untouched.
bool CalibrationNotice(int type, const std::string& manualsAddress, std::string* title,
                       std::string* text) {
  switch (type) {
    case 7:
      *title = "TQ9 Pro Calibration";
      *text = std::string("The calibration of your TQ9 Pro is outdated or missing.\n\n") +
              "Please contact Halvern or your authorized Halvern representative\n" +
              "to have your TQ9 Pro calibrated.";
      return true;
    case 8:
      *title = "Please Calibrate Your LR-60";
      *text =
          std::string("Updating the firmware in your Lumora LR-60 requires you to calibrate\n") +
          "the internal sensors using the external sensor as a reference.\n\n" +
          "Please see your LR-60 user manual for probe calibration instructions.\n\n" +
          "Please also reset the Daylight Savings setting in your Lumora LR-60.";
      return true;
    case 9:
      *title = "Please Calibrate Your Gasgauge";
      *text =
          std::string("Updating the firmware in your Leaf Gasgauge requires you to calibrate\n") +
          "the the sensor head using the Halvern-supplied calibration plate.\n\n" +
          "Please see the Leaf Gasgauge user manual (version 7 or newer) for\n" +
          "calibration instructions. The latest user manual is available for download " +
          "from:\n" + manualsAddress;
      return true;
    default:
      return false;
  }
}

}  // namespace tarn
