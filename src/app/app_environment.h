// Where the updater keeps its files and what it remembers between runs (QtCore: the settings
// store is the registry on Windows, a configuration file on Linux).
#pragma once

#include <string>

namespace tarn {

// The data folder: TARNBSL_DATA_DIR when set, else the user's application data folder +
// "Halvern/TarnBSL". Not created here.
std::string DefaultDataFolder();

struct RememberedSettings {
  bool findAllComms = false;
  std::string commPort;
  bool verboseLog = true;
};

RememberedSettings ReadRememberedSettings();
void WriteRememberedSettings(const RememberedSettings& settings);

}  // namespace tarn
