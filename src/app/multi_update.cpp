/*
 * Runs one instrument update per port, each on its own thread when several ports are given, and
 * reports each port in one of three forms: the single port's terminal output, lines prefixed with
 * the port, or JSON objects. UpdateInstruments picks the form and an optional shared wire trace,
 * then calls UpdateOneGuarded for each port. UpdateOne builds a fresh AppCore, UI and
 * UpdateSequence for its port, runs the sequence and turns the result into a PortOutcome through
 * Fill. Threads share only the Job, the OutputLines and the trace, and each writes its own slot of
 * the outcome vector. UpdateCommand adds a summary table for several ports and returns the worst
 * exit status.
 */
#include "app/multi_update.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "app/cli_ui.h"
#include "app/update_sequence.h"
#include "host_link/comm_ports.h"
#include "host_link/result_codes.h"
#include "host_link/serial_backend.h"
#include "host_link/timing.h"
#include "host_link/wire_trace.h"

namespace tarn {
namespace {

// Exit statuses from best to worst.
int Badness(int status) {
  // Ranks statuses by badness, not by number: kExitUsage is worst, then any other status including
  // kExitFailure, then kExitWithoutSettings, then kExitOk. For example, statuses {3, 1} give 1,
  // because Badness(1) is 2 and Badness(3) is 1.
  switch (status) {
    case kExitOk:
      return 0;
    case kExitWithoutSettings:
      return 1;
    case kExitUsage:
      return 3;
    default:
      return 2;
  }
}

// One port's human output among several: whole lines, each beginning with the port, and
// questions answered by --yes as on the terminal.
class PortLineUi : public PortUi {
 public:
  using PortUi::PortUi;

  // Each status becomes one line beginning with the port. This form shows no progress.
  void SetStatus(const std::string& text) override { lines_.Out(port_ + ": " + text); }
  void SetProgress(int) override {}
  // The question and its automatic answer go to the error stream. Without --yes every confirmation
  // is refused, so the sequence takes its cancel path instead of waiting for input.
  bool AskOkCancel(const std::string& title, const std::string& text) override {
    lines_.Err(port_ + ": " + title + ": " + text + "\n" + port_ + ": " +
               (answerYes_ ? "-> OK (--yes)" : "-> Cancel (no --yes)"));
    return answerYes_;
  }
  // A choice cannot be asked among several ports. The user is pointed to --settings-file, and -1
  // is returned instead of an index.
  int AskChoice(const std::string&, const std::string&, const std::vector<std::string>&) override {
    lines_.Err(port_ + ": tarnbsl-cli: name the settings file to use with --settings-file FILE");
    return -1;
  }
  void ShowError(const std::string& title, const std::string& text) override {
    lines_.Err(port_ + ": " + title + ": " + text);
    // The text shown is also recorded in this port's own log.
    LogToldUser(log_, text);
  }
  void ShowCalibrationNotice(int type) override {
    std::string title, text;
    // When Notice returns false for the type, nothing is printed.
    if (Notice(type, &title, &text)) lines_.Err(port_ + ": " + title + ": " + text);
  }
};

// How the output of one update looks: the single port's terminal output as it always was, a
// prefix per line among several, or JSON objects.
enum class Output { kTerminal, kPortLines, kJson };

// Everything the port threads share. The members are references, so options, lines and prepare
// must outlive every thread; UpdateInstruments joins all threads before it returns.
struct Job {
  const UpdateOptions& options;
  OutputLines& lines;
  WireTrace* trace;
  const PrepareUpdate& prepare;
  Output output;
};

// Collects what the sequence learned into the outcome. An identity type of 0 means no instrument
// was identified, so instrument stays empty; that shows as null in JSON and as "-" in the table.
void Fill(PortOutcome& outcome, int rc, const UpdateSequence& sequence) {
  outcome.rc = rc;
  const InstrumentIdentity& identity = sequence.Identity();
  if (identity.type != 0) outcome.instrument = identity.displayName;
  outcome.serial = sequence.SerialNumber();
  outcome.versionBefore = sequence.VersionFound();
  // The settings file is named only while it exists: once the settings are back in the
  // instrument it is gone, and the archive holds this run's copy.
  std::error_code ignored;
  if (!sequence.SettingsFilePath().empty() &&
      std::filesystem::exists(sequence.SettingsFilePath(), ignored))
    outcome.settingsFile = sequence.SettingsFilePath();
  outcome.archivedSettings = sequence.ArchivedSettingsPath();
  // A negative rc is a failure. versionAfter stays 0, so the table shows "<before> > -".
  if (rc < 0) {
    outcome.exitStatus = kExitFailure;
    outcome.result = "failed";
    return;
  }
  outcome.versionAfter = identity.version;
  // A successful run maps to exit status 3 when the settings did not all go back, and to 0
  // otherwise.
  if (sequence.UpdatedWithoutSettings()) {
    outcome.exitStatus = kExitWithoutSettings;
    outcome.result = "updated without settings";
  } else {
    outcome.exitStatus = kExitOk;
    outcome.result = "updated";
  }
}

// Version 0 means not known and becomes JSON null rather than a text.
nlohmann::ordered_json VersionOrNull(uint32_t version) {
  return version ? nlohmann::ordered_json(VersionText(version)) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// What the terminal showed after a single port's update, unchanged.
void TellOutcomeOnTerminal(const PortOutcome& outcome, const UpdateSequence& sequence,
                           OutputLines& lines) {
  if (!outcome.settingsFile.empty()) lines.Out("Settings file: " + outcome.settingsFile);
  if (!outcome.archivedSettings.empty())
    lines.Out("Settings archived as: " + outcome.archivedSettings);
  if (outcome.rc < 0) {
    lines.Out("Update failed (" + std::to_string(outcome.rc) + ").");
    return;
  }
  // A fully successful run prints nothing more. Only an update without settings explains itself on
  // the error stream.
  if (outcome.exitStatus != kExitWithoutSettings) return;
  // Named only while it exists (outcome.settingsFile is empty once the file is gone).
  const bool kept = !outcome.settingsFile.empty();
  lines.Err(
      std::string("tarnbsl-cli: the firmware was updated, but the settings were ") +
      (sequence.Settings() == UpdateSequence::SettingsOutcome::kPartly ? "only partly" : "not") +
      " restored.");
  if (kept) lines.Err("tarnbsl-cli: the settings are kept in " + outcome.settingsFile);
}

// The port-prefixed form of the same report. The without-settings message here does not tell
// partly restored settings from settings not restored.
void TellOutcomeOnLines(const PortOutcome& outcome, OutputLines& lines) {
  const std::string& port = outcome.port;
  if (!outcome.settingsFile.empty()) lines.Out(port + ": Settings file: " + outcome.settingsFile);
  if (!outcome.archivedSettings.empty())
    lines.Out(port + ": Settings archived as: " + outcome.archivedSettings);
  if (outcome.rc < 0)
    lines.Out(port + ": Update failed (" + std::to_string(outcome.rc) + ").");
  else if (outcome.exitStatus == kExitWithoutSettings)
    lines.Err(port + ": the firmware was updated, but the settings were not all restored.");
}

// The terminal form ignores job.lines and writes through CliUi, which gets the terminal flag so it
// can draw one port's progress.
std::unique_ptr<UpdateUi> MakeUi(const Job& job, AppCore& core, const std::string& port) {
  switch (job.output) {
    case Output::kJson:
      return std::make_unique<JsonUi>(&core.Log(), job.lines, port, job.options.answerYes,
                                      job.options.manualsAddress);
    case Output::kPortLines:
      return std::make_unique<PortLineUi>(&core.Log(), job.lines, port, job.options.answerYes,
                                          job.options.manualsAddress);
    case Output::kTerminal:
      break;
  }
  return std::make_unique<CliUi>(&core.Log(), job.options.answerYes, job.options.terminal,
                                 job.options.manualsAddress);
}

// One port's whole update, on the calling thread.
PortOutcome UpdateOne(const Job& job, const std::string& port) {
  const UpdateOptions& options = job.options;
  PortOutcome outcome;
  outcome.port = port;
  outcome.path = PortDevicePath(port);

  // A fresh AppCore for each port gives this thread its own log, protocol and loader, none of them
  // shared with other threads.
  AppCore core(options.dataFolder);
  core.Log().SetSource(port);
  // Runs before the trace is attached and before the UI is made. The object it returns is held in
  // prepared until this function returns, so test objects outlive the run and the final report.
  std::shared_ptr<void> prepared = job.prepare ? job.prepare(core, port) : nullptr;
  // All ports' links and loaders write to the one shared trace.
  if (job.trace) {
    core.Protocol().link.trace = job.trace;
    core.Loader().trace = job.trace;
  }
  std::unique_ptr<UpdateUi> ui = MakeUi(job, core, port);
  // The cast is valid only because MakeUi returns a JsonUi for Output::kJson.
  auto* json = job.output == Output::kJson ? static_cast<JsonUi*>(ui.get()) : nullptr;
  const uint32_t startMs = MsTick();

  UpdateSequence sequence(&core.Log(), core.Protocol(), core.Loader(), *ui);
  // A run that never started (no loader engine, an unreadable firmware file) has told the user
  // why in its box; the terminal shows nothing more for it, as it always did.
  auto finish = [&](int rc, bool ran = true) {
    outcome.seconds = static_cast<double>(MsTick() - startMs) / 1000.0;
    Fill(outcome, rc, sequence);
    // JSON rounds seconds to one decimal: 12.34 s gives 123.4 + 0.5 = 123.9, truncated to 123,
    // then 12.3.
    if (json)
      json->Emit("result", {{"exit_status", outcome.exitStatus},
                            {"result", outcome.result},
                            {"rc", outcome.rc},
                            {"instrument", TextOrNull(outcome.instrument)},
                            {"serial", TextOrNull(outcome.serial)},
                            {"firmware_before", VersionOrNull(outcome.versionBefore)},
                            {"firmware_after", VersionOrNull(outcome.versionAfter)},
                            {"seconds", static_cast<int64_t>(outcome.seconds * 10 + 0.5) / 10.0},
                            {"settings_file", TextOrNull(outcome.settingsFile)},
                            {"settings_archived", TextOrNull(outcome.archivedSettings)}});
    else if (job.output == Output::kTerminal && ran)
      TellOutcomeOnTerminal(outcome, sequence, job.lines);
    else
      TellOutcomeOnLines(outcome, job.lines);
    return outcome;
  };

  // A core that failed to build stops the update before any port work. The run is reported with
  // ran = false.
  if (core.ConstructionError() < 0) {
    ui->ShowError("Application Launch Error",
                  AppCore::ConstructionErrorText(core.ConstructionError()));
    return finish(core.ConstructionError(), false);
  }
  sequence.SetDataFolder(core.DataFolder());
  sequence.SetModes(options.rep, options.factory);
  // With no firmware file the sequence keeps its built-in target. A file that fails to open ends
  // the run before the port is touched.
  if (!options.firmwareFile.empty()) {
    UserMessage failure;
    if (int rc =
            OpenFirmwareFile(core.Loader(), options.firmwareFile, AppCore::Caption(), &failure);
        rc < 0) {
      ui->ShowError(failure.title, failure.text);
      return finish(rc, false);
    }
    sequence.SetTarget(core.Loader().image);
  }
  sequence.SetReplaceSerialNumber(options.replaceSerial, options.newSerial);
  sequence.SetSettingsFile(options.settingsFile);
  sequence.SetDontEraseData(options.keepData);
  // The port is named in messages by the description the port list gives it. It is looked up,
  // not listed: listing opens every port, and an open drops the lines other devices hang on.
  const std::string description = CommPortDescribe(outcome.path);
  // When the port list gives no description, the device path names the port.
  sequence.SetPort(port, description.empty() ? outcome.path : description);

  const std::string target = sequence.TargetName();
  if (json) {
    json->Emit("start", {{"path", outcome.path},
                         {"target", target},
                         {"target_firmware", VersionText(sequence.TargetVersion())},
                         {"log", core.LogPath()}});
  } else if (job.output == Output::kTerminal) {
    job.lines.Out("Updating " + target + " on " + outcome.path);
    job.lines.Out("Diagnostic log: " + core.LogPath());
  } else {
    job.lines.Out(port + ": Updating " + target + " on " + outcome.path);
  }
  const int rc = sequence.Run();
  // Only the terminal form has a CliUi to finish. MakeUi guarantees that type for
  // Output::kTerminal.
  if (job.output == Output::kTerminal) static_cast<CliUi*>(ui.get())->Finish();
  return finish(rc);
}

// A failure nobody foresaw stays with its own port.
PortOutcome UpdateOneGuarded(const Job& job, const std::string& port) {
  // An exception that escaped a std::thread's function would call std::terminate and end every
  // port's update, so it is caught here and reported against this port alone.
  try {
    return UpdateOne(job, port);
  } catch (const std::exception& e) {
    job.lines.Err(port + ": tarnbsl-cli: the update stopped: " + e.what());
  } catch (...) {
    job.lines.Err(port + ": tarnbsl-cli: the update stopped");
  }
  // The fallback keeps the default exit status, kExitFailure, with rc kNoAttempt, zero seconds and
  // no instrument.
  PortOutcome outcome;
  outcome.port = port;
  outcome.path = PortDevicePath(port);
  outcome.rc = kNoAttempt;
  outcome.result = "failed";
  return outcome;
}

}  // namespace

// Starts from kExitOk, so an empty list gives 0.
int WorstExitStatus(const std::vector<int>& statuses) {
  int worst = kExitOk;
  for (int status : statuses)
    if (Badness(status) > Badness(worst)) worst = status;
  return worst;
}

// Duplicate ports are compared by device path, so two spellings of the same device are caught. An
// empty port name counts as a missing --port.
std::string CheckUpdatePorts(const std::vector<std::string>& ports, const UpdateOptions& options) {
  if (ports.empty()) return "--port is required";
  std::set<std::string> paths;
  for (const std::string& port : ports) {
    if (port.empty()) return "--port is required";
    if (!paths.insert(PortDevicePath(port)).second) return "--port " + port + " given twice";
  }
  if (ports.size() > 1 && options.replaceSerial)
    return "--new-serial takes one --port: each instrument has its own number";
  if (ports.size() > 1 && !options.settingsFile.empty())
    return "--settings-file takes one --port: each instrument has its own settings";
  return {};
}

std::vector<PortOutcome> UpdateInstruments(const UpdateOptions& options,
                                           const std::vector<std::string>& ports,
                                           OutputLines& lines, const PrepareUpdate& prepare) {
  // The trace is opened once and shared by every port.
  std::unique_ptr<WireTrace> trace;
  if (!options.tracePath.empty()) {
    trace = std::make_unique<WireTrace>(options.tracePath);
    // When the trace cannot be opened, no port is tried. Each port gets a "failed" outcome with rc
    // kNoAttempt and the default exit status kExitFailure.
    if (trace->OpenError() < 0) {
      lines.Err("tarnbsl-cli: cannot write the wire trace " + options.tracePath + " (" +
                std::strerror(-trace->OpenError()) + ")");
      std::vector<PortOutcome> none;
      for (const std::string& port : ports) {
        PortOutcome outcome;
        outcome.port = port;
        outcome.path = PortDevicePath(port);
        outcome.rc = kNoAttempt;
        outcome.result = "failed";
        none.push_back(outcome);
      }
      return none;
    }
  }
  // --json wins even for one port. For example, two ports without --json give kPortLines, and one
  // port gives kTerminal.
  const Output output = options.json       ? Output::kJson
                        : ports.size() > 1 ? Output::kPortLines
                                           : Output::kTerminal;
  const Job job{options, lines, trace.get(), prepare, output};
  // In the port-lines form the log path is printed once, before any port starts, instead of in
  // each port's start line.
  if (output == Output::kPortLines)
    lines.Out("Diagnostic log: " +
              (std::filesystem::path(options.dataFolder) / (AppCore::Caption() + ".errors.txt"))
                  .string());

  std::vector<PortOutcome> outcomes(ports.size());
  // A single port runs on the calling thread, and no thread is started.
  if (ports.size() == 1) {
    outcomes[0] = UpdateOneGuarded(job, ports[0]);
    return outcomes;
  }
  std::vector<std::thread> threads;
  threads.reserve(ports.size());
  for (size_t i = 0; i < ports.size(); ++i)
    threads.emplace_back([&, i] { outcomes[i] = UpdateOneGuarded(job, ports[i]); });
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

// The port column is at least as wide as "Port" and widens to the longest port name. Failed rows
// append rc to the result, as in "failed (-5)". The firmware column reads "before > after", with
// "-" for an unknown version. snprintf cuts any row longer than the 512-byte buffer.
std::vector<std::string> SummaryTable(const std::vector<PortOutcome>& outcomes) {
  size_t portWidth = 4;
  for (const PortOutcome& o : outcomes) portWidth = std::max(portWidth, o.port.size());
  std::vector<std::string> table;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %4s  %-25s  %-12s  %-12s  %-11s  %7s",
                static_cast<int>(portWidth), "Port", "Exit", "Result", "Instrument", "Serial",
                "Firmware", "Seconds");
  table.push_back(line);
  for (const PortOutcome& o : outcomes) {
    std::string firmware = o.versionBefore ? VersionText(o.versionBefore) : "-";
    firmware += " > ";
    firmware += o.versionAfter ? VersionText(o.versionAfter) : "-";
    std::string result = o.result + (o.rc < 0 ? " (" + std::to_string(o.rc) + ")" : "");
    std::snprintf(line, sizeof line, "%-*s  %4d  %-25s  %-12s  %-12s  %-11s  %7.1f",
                  static_cast<int>(portWidth), o.port.c_str(), o.exitStatus, result.c_str(),
                  o.instrument.empty() ? "-" : o.instrument.c_str(),
                  o.serial.empty() ? "-" : o.serial.c_str(), firmware.c_str(), o.seconds);
    table.push_back(line);
  }
  return table;
}

// The summary is printed only for several ports without --json. The return value is the worst
// status over all ports.
int UpdateCommand(const UpdateOptions& options, const std::vector<std::string>& ports) {
  OutputLines lines(std::cout, std::cerr);
  std::vector<PortOutcome> outcomes = UpdateInstruments(options, ports, lines);
  std::vector<int> statuses;
  for (const PortOutcome& o : outcomes) statuses.push_back(o.exitStatus);
  if (ports.size() > 1 && !options.json) {
    lines.Out("");
    for (const std::string& row : SummaryTable(outcomes)) lines.Out(row);
  }
  return WorstExitStatus(statuses);
}

}  // namespace tarn
