// The long-lived objects every update uses, created once in a fixed order: the diagnostic log,
// the instrument protocol object, the loader engine with its built-in image, and the port list.
// The window and the CLI both own one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host_link/comm_ports.h"
#include "host_link/error_log.h"
#include "instrument_protocol/tarn_protocol.h"
#include "loader/host_bsl.h"

namespace tarn {

constexpr uint32_t kTargetVersion = 214;
constexpr uint32_t kPortListCapacity = 16;

class AppCore {
 public:
  // dataFolder holds the diagnostic log and the settings files; it is created if missing.
  explicit AppCore(const std::string& dataFolder);

  static std::string TargetName();
  static std::string Caption() { return TargetName() + " Firmware Updater"; }

  const std::string& DataFolder() const { return dataFolder_; }
  std::string LogPath() const;

  ErrorLog& Log() { return *log_; }
  TarnProtocol& Protocol() { return *protocol_; }
  HostBSL& Loader() { return *loader_; }

  // 0, or the loader engine's construction error (-60, -101, ...).
  int ConstructionError() const;
  // The text the window shows for a construction error, and its log entry.
  static std::string ConstructionErrorText(int error);

  // The serial ports, as the port box lists them. A failed listing is an empty list.
  std::vector<CommPortEntry> ListPorts(bool findAll,
                                       const CommPortSources& sources = CommPortSources());

 private:
  std::string dataFolder_;
  std::unique_ptr<ErrorLog> log_;
  std::unique_ptr<TarnProtocol> protocol_;
  std::unique_ptr<HostBSL> loader_;
  SerialLink portListLink_;
};

// Firmware file selection. Each returns rc (negative on failure) and fills title and text with
// the box to show on failure.
struct UserMessage {
  std::string title;
  std::string text;
};
int OpenFirmwareFile(HostBSL& loader, const std::string& path, const std::string& caption,
                     UserMessage* failure);
int DumpFirmwareImage(HostBSL& loader, const std::string& path, UserMessage* failure);

// The log entry every message shown to the user leaves behind.
void LogToldUser(ErrorLog* log, const std::string& text);

}  // namespace tarn

namespace tarn {

// The recalibration notice shown after a successful update; false for types without one.
// manualsAddress is where the user manuals can be downloaded (WebServices::ManualsAddress).
bool CalibrationNotice(int type, const std::string& manualsAddress, std::string* title,
                       std::string* text);

}  // namespace tarn
