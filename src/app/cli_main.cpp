// tarnbsl-cli: the update sequence without a window, for scripts and factory lines.
//   tarnbsl-cli update --port PORT [--port PORT ...] [--firmware FILE] [--rep | --factory]
//                      [--yes] [--new-serial SN] [--keep-data] [--data-dir DIR]
//                      [--settings-file FILE] [--json] [--trace FILE]
//   tarnbsl-cli dump --out FILE [--firmware FILE]
//   tarnbsl-cli ports [--all]
//   tarnbsl-cli check-version
//   tarnbsl-cli settings-archive [--data-dir DIR]
// Exit status: 0 success, 1 failure, 2 usage error, 3 updated but the settings were not
// restored (or only in part).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/app_environment.h"
#include "app/cli_ui.h"
#include "app/multi_update.h"
#include "app/settings_store.h"
#include "app/update_sequence.h"
#include "app/web_services.h"

namespace tarn {
namespace {

const char kUsage[] =
    "usage:\n"
    "  tarnbsl-cli update --port PORT [--port PORT ...] [--firmware FILE] [--rep | --factory]\n"
    "                     [--yes] [--new-serial SN] [--keep-data] [--data-dir DIR]\n"
    "                     [--settings-file FILE] [--json] [--trace FILE]\n"
    "  tarnbsl-cli dump --out FILE [--firmware FILE]\n"
    "  tarnbsl-cli ports [--all]\n"
    "  tarnbsl-cli check-version\n"
    "  tarnbsl-cli settings-archive [--data-dir DIR]\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "tarnbsl-cli: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

struct Options {
  std::map<std::string, std::string> values;  // options that take a value
  std::map<std::string, bool> flags;
  bool Has(const char* name) const { return values.count(name) || flags.count(name); }
  std::string Value(const char* name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

// Parses args against the allowed options of one command; an empty error means success.
std::string Parse(const std::vector<std::string>& args, const std::vector<std::string>& withValue,
                  const std::vector<std::string>& flags, Options* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto in = [&](const std::vector<std::string>& list) {
      for (const auto& name : list)
        if (name == arg) return true;
      return false;
    };
    if (in(withValue)) {
      if (i + 1 >= args.size()) return arg + " needs a value";
      if (out->values.count(arg)) return arg + " given twice";
      out->values[arg] = args[++i];
    } else if (in(flags)) {
      out->flags[arg] = true;
    } else {
      return "unknown option " + arg;
    }
  }
  return {};
}

std::string DataFolderFrom(const Options& options) {
  if (options.values.count("--data-dir")) return options.Value("--data-dir");
  return DefaultDataFolder();
}

// Loads a firmware file into the engine, telling the user when it fails.
bool LoadFirmware(AppCore& core, CliUi& ui, const std::string& path) {
  UserMessage failure;
  if (OpenFirmwareFile(core.Loader(), path, AppCore::Caption(), &failure) < 0) {
    ui.ShowError(failure.title, failure.text);
    return false;
  }
  return true;
}

bool ReportConstructionError(AppCore& core, CliUi& ui) {
  if (core.ConstructionError() >= 0) return false;
  ui.ShowError("Application Launch Error",
               AppCore::ConstructionErrorText(core.ConstructionError()));
  return true;
}

int Update(const std::vector<std::string>& args) {
  Options options;
  // --port may be given once per instrument.
  std::vector<std::string> ports, rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--port") {
      rest.push_back(args[i]);
    } else if (i + 1 >= args.size()) {
      return Usage("--port needs a value");
    } else {
      ports.push_back(args[++i]);
    }
  }
  std::string error =
      Parse(rest, {"--firmware", "--new-serial", "--data-dir", "--settings-file", "--trace"},
            {"--rep", "--factory", "--yes", "--keep-data", "--json"}, &options);
  if (!error.empty()) return Usage(error);
  const bool factory = options.Has("--factory");
  const bool rep = options.Has("--rep") || factory;
  if (options.Has("--rep") && factory) return Usage("--rep and --factory exclude each other");
  if (options.Has("--firmware") && !rep) return Usage("--firmware needs --rep or --factory");
  if ((options.Has("--new-serial") || options.Has("--keep-data")) && !factory)
    return Usage("--new-serial and --keep-data need --factory");
  if (options.Value("--new-serial").size() > UpdateSequence::kNewSerialMax)
    return Usage("--new-serial takes at most 15 characters");
  if (!UpdateSequence::ValidNewSerial(options.Value("--new-serial")))
    return Usage("--new-serial takes printable characters only, without '\"'");
  if (options.Has("--settings-file") && options.Value("--settings-file").empty())
    return Usage("--settings-file needs a file");
  if (options.Has("--trace") && options.Value("--trace").empty())
    return Usage("--trace needs a file");

  UpdateOptions update;
  update.dataFolder = DataFolderFrom(options);
  update.rep = rep;
  update.factory = factory;
  update.answerYes = options.Has("--yes");
  update.firmwareFile = options.Value("--firmware");
  update.replaceSerial = options.Has("--new-serial");
  update.newSerial = options.Value("--new-serial");
  update.keepData = options.Has("--keep-data");
  update.settingsFile = options.Value("--settings-file");
  update.json = options.Has("--json");
  update.tracePath = options.Value("--trace");
  update.terminal = isatty(STDERR_FILENO) != 0;
  update.manualsAddress = MakeWebServices()->ManualsAddress();
  if (std::string problem = CheckUpdatePorts(ports, update); !problem.empty())
    return Usage(problem);
  return UpdateCommand(update, ports);
}

int Dump(const std::vector<std::string>& args) {
  Options options;
  std::string error = Parse(args, {"--out", "--firmware", "--data-dir"}, {}, &options);
  if (!error.empty()) return Usage(error);
  if (options.Value("--out").empty()) return Usage("--out is required");
  AppCore core(DataFolderFrom(options));
  CliUi ui(&core.Log(), false, false, MakeWebServices()->ManualsAddress());
  if (ReportConstructionError(core, ui)) return kExitFailure;
  if (options.Has("--firmware") && !LoadFirmware(core, ui, options.Value("--firmware")))
    return kExitFailure;
  UserMessage failure;
  if (DumpFirmwareImage(core.Loader(), options.Value("--out"), &failure) < 0) {
    ui.ShowError(failure.title, failure.text);
    return kExitFailure;
  }
  std::printf("Wrote %s (%s)\n", options.Value("--out").c_str(), core.Loader().image.label);
  return kExitOk;
}

int Ports(const std::vector<std::string>& args) {
  Options options;
  std::string error = Parse(args, {"--data-dir"}, {"--all"}, &options);
  if (!error.empty()) return Usage(error);
  AppCore core(DataFolderFrom(options));
  std::vector<CommPortEntry> ports = core.ListPorts(options.Has("--all"));
  if (ports.empty()) std::printf("No Comm Ports Found\n");
  for (const CommPortEntry& entry : ports) std::printf("%s\t%s\n", entry.name, entry.description);
  return kExitOk;
}

// Prints what the window's Help > Check for Newer Firmware Version would show.
int CheckVersionCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("check-version takes no options");
  const char* path = InstrumentTypeTable[kTargetType].versionFinderPath;
  int latest = MakeWebServices()->CheckVersionOnConsole(kTargetVersion, path, AppCore::Caption(),
                                                        std::cout, std::cerr);
  std::cout.flush();
  return latest > 0 ? kExitOk : kExitFailure;
}

// Lists every settings file the updater ever saved: type, serial number, UTC date, path.
int SettingsArchive(const std::vector<std::string>& args) {
  Options options;
  std::string error = Parse(args, {"--data-dir"}, {}, &options);
  if (!error.empty()) return Usage(error);
  const std::string folder = DataFolderFrom(options);
  std::vector<ArchiveEntry> entries = SettingsStore::ListArchive(folder);
  if (entries.empty())
    std::printf("No settings archived in %s\n", SettingsStore::ArchiveFolder(folder).c_str());
  for (const ArchiveEntry& e : entries)
    std::printf("%s\t%s\t%s\t%s\n", e.type.c_str(), e.serial.empty() ? "-" : e.serial.c_str(),
                e.savedUtc.c_str(), e.path.c_str());
  return kExitOk;
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  tarn::IgnoreFileSizeSignal();
  if (argc < 2) return tarn::Usage("");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "update") return tarn::Update(args);
  if (command == "dump") return tarn::Dump(args);
  if (command == "ports") return tarn::Ports(args);
  if (command == "check-version") return tarn::CheckVersionCommand(args);
  if (command == "settings-archive") return tarn::SettingsArchive(args);
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(tarn::kUsage, stdout);
    return tarn::kExitOk;
  }
  return tarn::Usage("unknown command " + command);
}
