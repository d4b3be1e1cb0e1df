// tarnbsl-cli: the update sequence without a window, for scripts and factory lines.
//   tarnbsl-cli update --port PORT [--firmware FILE] [--rep | --factory] [--yes]
//                      [--new-serial SN] [--keep-data] [--data-dir DIR]
//                      [--settings-file FILE]
//   tarnbsl-cli dump --out FILE [--firmware FILE]
//   tarnbsl-cli ports [--all]
//   tarnbsl-cli check-version
//   tarnbsl-cli settings-archive [--data-dir DIR]
//   tarnbsl-cli --help | --version
// Exit status: 0 success, 1 failure, 2 usage error, 3 updated but the settings were not
// restored (or only in part).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/app_environment.h"
#include "app/cli_ui.h"
#include "app/settings_store.h"
#include "app/update_sequence.h"
#include "app/web_services.h"
#include "loader/program_version.h"

namespace tarn {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWithoutSettings = 3;

const char kUsage[] =
    "usage:\n"
    "  tarnbsl-cli update --port PORT [--firmware FILE] [--rep | --factory] [--yes]\n"
    "                     [--new-serial SN] [--keep-data] [--data-dir DIR]\n"
    "                     [--settings-file FILE]\n"
    "  tarnbsl-cli dump --out FILE [--firmware FILE]\n"
    "  tarnbsl-cli ports [--all]\n"
    "  tarnbsl-cli check-version\n"
    "  tarnbsl-cli settings-archive [--data-dir DIR]\n";

// What --help adds to the usage: everything the manual page says, for a machine without it.
const char kHelp[] =
    "  tarnbsl-cli --help | --version\n"
    "\n"
    "Updates the firmware of a Halvern Hydrel 4 over a serial port without a window: identifies\n"
    "the instrument, saves its settings to a file, starts its resident loader, erases and\n"
    "reprograms its flash with the built-in firmware, restarts it, checks the new firmware and\n"
    "restores the settings.\n"
    "\n"
    "Commands:\n"
    "  update            Update the instrument on PORT. Every error the window would show in\n"
    "                    a box goes to standard error as \"<title>: <text>\" and into the\n"
    "                    diagnostic log. Questions are answered OK with --yes, Cancel without.\n"
    "  dump              Write the firmware image (the built-in one, or --firmware FILE) to\n"
    "                    FILE as TI-Text.\n"
    "  ports             List the serial ports, name and description separated by a tab.\n"
    "                    A port that cannot be opened is marked \"(busy)\" or\n"
    "                    \"(no permission)\".\n"
    "  check-version     Ask Halvern's version server whether newer firmware exists; exit 0\n"
    "                    when it answered.\n"
    "  settings-archive  List every settings file the updater ever saved: type, serial\n"
    "                    number, UTC date and path, separated by tabs.\n"
    "\n"
    "Options:\n"
    "  --port PORT           The instrument's serial port: a device path (/dev/ttyUSB0) or a\n"
    "                        bare name under /dev (ttyUSB0).\n"
    "  --firmware FILE       Load this firmware file (TI-Text or Intel HEX) instead of the\n"
    "                        built-in image. With update it needs --rep or --factory.\n"
    "  --rep                 Representative mode: allows --firmware and asks, instead of\n"
    "                        stopping, when the instrument runs an unexpected firmware version\n"
    "                        or its settings cannot be read.\n"
    "  --factory             Factory mode: everything --rep allows, plus --new-serial and\n"
    "                        --keep-data; also asks before updating a different instrument type\n"
    "                        and does not ask before loading older firmware.\n"
    "  --yes                 Answer OK to every question (without it: Cancel).\n"
    "  --new-serial SN       Give the instrument this serial number: at most 15 printable\n"
    "                        characters, without '\"'. Needs --factory.\n"
    "  --keep-data           Do not erase the instrument's stored data. Needs --factory.\n"
    "  --data-dir DIR        The data folder: diagnostic log, settings files and their archive.\n"
    "  --settings-file FILE  The settings file to restore: one from the archive, or the one to\n"
    "                        use when several interrupted updates left files of this type.\n"
    "  --out FILE            The file dump writes.\n"
    "  --all                 Also try ttyUSB0-15, ttyACM0-15 and ttyS0-15 directly.\n"
    "  -h, --help            Show this help and exit.\n"
    "  --version             Show the program's version and its built-in firmware, and exit.\n"
    "\n"
    "Exit status:\n"
    "  0  Success: the instrument was updated and has its settings back.\n"
    "  1  Failure; standard error says what went wrong.\n"
    "  2  Usage error.\n"
    "  3  The firmware was updated, but the settings were not restored, or only in part;\n"
    "     standard error says so and names the settings file kept.\n"
    "\n"
    "Environment:\n"
    "  TARNBSL_DATA_DIR  The data folder when --data-dir is not given; otherwise it is\n"
    "                    $XDG_DATA_HOME/Halvern/TarnBSL (~/.local/share/Halvern/TarnBSL).\n"
    "  TARNBSL_SERVER    The version server; otherwise the setting Server in\n"
    "                    ~/.config/Halvern Devices, Inc/TarnBSL.conf, else the build's default.\n"
    "\n"
    "Files in the data folder:\n"
    "  Hydrel 4 Firmware Updater.errors.txt  The diagnostic log.\n"
    "  <type> SN<serial>.settings.txt        The instrument's settings while it is updated,\n"
    "                                        with its .journal; kept when the update failed.\n"
    "  Settings archive/                     A copy of every settings file saved.\n"
    "\n"
    "Serial ports: a port is held for the whole update with the lock /run/lock/LCK..<tty>.\n"
    "To open a port the user must be allowed to: the tarnbsl package's udev rule gives the\n"
    "logged-in user the Halvern UCA cable; any other port needs membership of the group that\n"
    "owns it, usually \"dialout\" (sudo usermod -aG dialout $USER, then log out and in again).\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "tarnbsl-cli: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// The options one command was given: values by option name, and the flags present.
struct Options {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool Has(const char* name) const { return values.count(name) || flags.count(name); }
  std::string Value(const char* name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

// One command of the command line: its name, the options it takes (with a value or without)
// and what runs it.
struct Command {
  const char* name;
  std::vector<const char*> withValue;
  std::vector<const char*> flags;
  int (*run)(const Options&);
};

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

int Update(const Options& options) {
  if (!options.Has("--port") || options.Value("--port").empty()) return Usage("--port is required");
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

  AppCore core(DataFolderFrom(options));
  CliUi ui(&core.Log(), options.Has("--yes"), isatty(STDERR_FILENO) != 0,
           MakeWebServices()->ManualsAddress());
  if (ReportConstructionError(core, ui)) return kExitFailure;

  UpdateSequence sequence(&core.Log(), core.Protocol(), core.Loader(), ui);
  sequence.SetDataFolder(core.DataFolder());
  sequence.SetModes(rep, factory);
  if (options.Has("--firmware")) {
    if (!LoadFirmware(core, ui, options.Value("--firmware"))) return kExitFailure;
    sequence.SetTarget(core.Loader().image);
  }
  sequence.SetReplaceSerialNumber(options.Has("--new-serial"), options.Value("--new-serial"));
  sequence.SetSettingsFile(options.Value("--settings-file"));
  sequence.SetDontEraseData(options.Has("--keep-data"));

  // The port is named in messages by the description the port list gives it. It is looked up,
  // not listed: listing opens every port, and an open drops the lines other devices hang on.
  std::string port = options.Value("--port");
  std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
  std::string description = CommPortDescribe(path);
  sequence.SetPort(port, description.empty() ? path : description);

  std::printf("Updating %s on %s\n", sequence.TargetName().c_str(), path.c_str());
  std::printf("Diagnostic log: %s\n", core.LogPath().c_str());
  std::fflush(stdout);
  int rc = sequence.Run();
  ui.Finish();
  // The settings file is named only while it exists: once the settings are back in the
  // instrument it is gone, and the archive holds this run's copy.
  const std::string& settingsFile = sequence.SettingsFilePath();
  std::error_code ignored;
  const bool kept = !settingsFile.empty() && std::filesystem::exists(settingsFile, ignored);
  if (kept) std::printf("Settings file: %s\n", settingsFile.c_str());
  if (!sequence.ArchivedSettingsPath().empty())
    std::printf("Settings archived as: %s\n", sequence.ArchivedSettingsPath().c_str());
  if (rc < 0) {
    std::printf("Update failed (%d).\n", rc);
    return kExitFailure;
  }
  if (sequence.UpdatedWithoutSettings()) {
    std::fprintf(
        stderr, "tarnbsl-cli: the firmware was updated, but the settings were %s restored.\n",
        sequence.Settings() == UpdateSequence::SettingsOutcome::kPartly ? "only partly" : "not");
    if (kept)
      std::fprintf(stderr, "tarnbsl-cli: the settings are kept in %s\n", settingsFile.c_str());
    return kExitWithoutSettings;
  }
  return kExitOk;
}

int Dump(const Options& options) {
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

int Ports(const Options& options) {
  AppCore core(DataFolderFrom(options));
  std::vector<CommPortEntry> ports = core.ListPorts(options.Has("--all"));
  if (ports.empty()) std::printf("No Comm Ports Found\n");
  for (const CommPortEntry& entry : ports) std::printf("%s\t%s\n", entry.name, entry.description);
  return kExitOk;
}

// Prints what the window's Help > Check for Newer Firmware Version would show.
int CheckVersionCommand(const Options&) {
  const char* path = InstrumentTypeTable[kTargetType].versionFinderPath;
  int latest = MakeWebServices()->CheckVersionOnConsole(kTargetVersion, path, AppCore::Caption(),
                                                        std::cout, std::cerr);
  std::cout.flush();
  return latest > 0 ? kExitOk : kExitFailure;
}

// Lists every settings file the updater ever saved: type, serial number, UTC date, path.
int SettingsArchive(const Options& options) {
  const std::string folder = DataFolderFrom(options);
  std::vector<ArchiveEntry> entries = SettingsStore::ListArchive(folder);
  if (entries.empty())
    std::printf("No settings archived in %s\n", SettingsStore::ArchiveFolder(folder).c_str());
  for (const ArchiveEntry& e : entries)
    std::printf("%s\t%s\t%s\t%s\n", e.type.c_str(), e.serial.empty() ? "-" : e.serial.c_str(),
                e.savedUtc.c_str(), e.path.c_str());
  return kExitOk;
}

const Command kCommands[] = {
    {"update",
     {"--port", "--firmware", "--new-serial", "--data-dir", "--settings-file"},
     {"--rep", "--factory", "--yes", "--keep-data"},
     Update},
    {"dump", {"--out", "--firmware", "--data-dir"}, {}, Dump},
    {"ports", {"--data-dir"}, {"--all"}, Ports},
    {"check-version", {}, {}, CheckVersionCommand},
    {"settings-archive", {"--data-dir"}, {}, SettingsArchive},
};

// What the command line asks for: a command with its options, or help, or the version.
struct Request {
  const Command* command = nullptr;
  Options options;
  bool help = false;
  bool version = false;
};

// "--yes=false": a flag of some command written with a value.
bool IsFlagWithValue(const std::string& arg) {
  for (const Command& command : kCommands)
    for (const char* flag : command.flags)
      if (arg.rfind(std::string(flag) + "=", 0) == 0) return true;
  return false;
}

// One command as CLI11 reads it: the option objects that count what the user gave it, and the
// values, which CLI11 writes into the map by name.
struct CommandParser {
  const Command* command;
  CLI::App* app;
  std::map<std::string, CLI::Option*> values;
  std::map<std::string, CLI::Option*> flags;
};

CommandParser AddCommand(CLI::App& app, const Command& command,
                         std::map<std::string, std::string>* values, bool* help) {
  CommandParser parser{&command, app.add_subcommand(command.name), {}, {}};
  parser.app->set_help_flag();
  parser.app->allow_extras();
  parser.app->add_flag("-h,--help", *help);
  for (const char* name : command.withValue)
    parser.values[name] = parser.app->add_option(name, (*values)[name])
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // "--yes=false" would otherwise count as --yes.
  for (const char* name : command.flags)
    parser.flags[name] = parser.app->add_flag(name)->disable_flag_override();
  return parser;
}

// What one command was given, once CLI11 has read the line; an empty result means success.
std::string ReadCommand(const CommandParser& parser, const std::vector<std::string>& extras,
                        const std::map<std::string, std::string>& values, Options* options) {
  if (!extras.empty()) {
    const Command& command = *parser.command;
    if (command.withValue.empty() && command.flags.empty())
      return std::string(command.name) + " takes no options";
    return "unknown option " + extras.front();
  }
  for (const auto& [name, option] : parser.values) {
    if (option->count() > 1) return name + " given twice";
    if (option->count() == 1) options->values[name] = values.at(name);
  }
  for (const auto& [name, option] : parser.flags)
    if (option->count() > 0) options->flags.insert(name);
  return {};
}

// Reads the command line into request; an empty result means success, else the problem to show
// above the usage. Each option is given once, and its value is the next argument whatever it
// looks like ("--port --yes" names a port "--yes"); "--port=PORT" is read too.
std::string ParseCommandLine(int argc, char** argv, Request* request) {
  CLI::App app("tarnbsl-cli");
  app.set_help_flag();  // the help is ours: the usage first, as scripts have always seen it
  app.allow_extras();   // unknown commands are named below, in our words
  app.require_subcommand(0, 1);  // "update ports" is an unknown option of update, not two commands
  app.add_flag("-h,--help", request->help);
  app.add_flag("--version", request->version);
  std::map<std::string, std::string> values;
  bool commandHelp = false;
  std::vector<CommandParser> parsers;
  for (const Command& command : kCommands)
    parsers.push_back(AddCommand(app, command, &values, &commandHelp));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch&) {
    // A flag given a value it cannot take, or else the last argument, which alone can have run
    // out of values.
    for (int i = 1; i < argc; ++i)
      if (IsFlagWithValue(argv[i])) return std::string("unknown option ") + argv[i];
    return std::string(argv[argc - 1]) + " needs a value";
  } catch (const CLI::ParseError& e) {
    return e.what();
  }

  std::vector<std::string> extras = app.remaining();
  for (const CommandParser& parser : parsers) {
    if (!parser.app->parsed()) continue;
    request->command = parser.command;
    request->help = request->help || commandHelp;
    std::vector<std::string> commandExtras = parser.app->remaining();
    commandExtras.insert(commandExtras.end(), extras.begin(), extras.end());
    return ReadCommand(parser, commandExtras, values, &request->options);
  }
  if (!extras.empty()) {
    if (extras.front() != "help") return "unknown command " + extras.front();
    request->help = true;
  }
  return {};
}

}  // namespace
}  // namespace tarn

int main(int argc, char** argv) {
  tarn::IgnoreFileSizeSignal();
  tarn::Request request;
  std::string problem = tarn::ParseCommandLine(argc, argv, &request);
  if (!problem.empty()) return tarn::Usage(problem);
  if (request.help) {
    std::fputs(tarn::kUsage, stdout);
    std::fputs(tarn::kHelp, stdout);
    return tarn::kExitOk;
  }
  if (request.version) {
    std::printf("%s\n", tarn::ProgramVersion("tarnbsl-cli").c_str());
    return tarn::kExitOk;
  }
  if (!request.command) return tarn::Usage("");
  return request.command->run(request.options);
}
