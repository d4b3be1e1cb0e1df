// Several instruments updated at once, each on its own port and its own thread, for factory
// lines: every update has its own log object (naming its port), protocol object, loader engine,
// settings file, journal and port lock, and runs wholly on its thread, so one instrument's failure
// never stops or disturbs the others. The same holds for several tarnbsl-cli processes sharing
// one data folder: they meet only in files, each guarded by its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/json_ui.h"

namespace tarn {

// tarnbsl-cli's exit statuses, from best to worst: 0, 3, 1 (2 is a usage error).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWithoutSettings = 3;

// The worst of several updates' exit statuses; kExitOk for none.
int WorstExitStatus(const std::vector<int>& statuses);

struct UpdateOptions {
  std::string dataFolder;
  bool rep = false;
  bool factory = false;
  bool answerYes = false;
  std::string firmwareFile;  // empty: the built-in image
  bool replaceSerial = false;
  std::string newSerial;
  bool keepData = false;
  std::string settingsFile;
  bool json = false;
  std::string tracePath;       // empty: no wire trace
  bool terminal = false;       // standard error is a terminal (one port's progress bar)
  std::string manualsAddress;  // named by the recalibration notice of some types
};

// What became of one port's update.
struct PortOutcome {
  std::string port;  // as given
  std::string path;  // the device path it was opened as
  int rc = 0;        // the update sequence's result
  int exitStatus = kExitFailure;
  std::string result;      // "updated", "updated without settings", "failed"
  std::string instrument;  // the type found, empty when nothing was
  std::string serial;
  uint32_t versionBefore = 0;  // 0: not known
  uint32_t versionAfter = 0;
  double seconds = 0;
  std::string settingsFile;      // empty once the settings are back and the file is gone
  std::string archivedSettings;  // this run's copy in the archive
};

// Empty, or why these ports and options cannot go together (a usage error).
std::string CheckUpdatePorts(const std::vector<std::string>& ports, const UpdateOptions& options);

// Called on each update's own thread before its run, with its objects: tests plug in a simulated
// line and a virtual clock there. Whatever it returns lives until the run is over.
using PrepareUpdate = std::function<std::shared_ptr<void>(AppCore& core, const std::string& port)>;

// Updates the instruments on the ports given, all at once, and reports each one's events on the
// lines given (JSON objects with options.json, else text). Returns each port's outcome, in the
// order given.
std::vector<PortOutcome> UpdateInstruments(const UpdateOptions& options,
                                           const std::vector<std::string>& ports,
                                           OutputLines& lines, const PrepareUpdate& prepare = {});

// The table at the end of a run of several ports: one line per port with its result.
std::vector<std::string> SummaryTable(const std::vector<PortOutcome>& outcomes);

// tarnbsl-cli update: runs the updates, prints the summary and returns the exit status.
int UpdateCommand(const UpdateOptions& options, const std::vector<std::string>& ports);

}  // namespace tarn
