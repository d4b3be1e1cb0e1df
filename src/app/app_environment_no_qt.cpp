// The data folder of a build without Qt (no window, so nothing is remembered between runs): the
// folder QStandardPaths names on Linux, $XDG_DATA_HOME or ~/.local/share, + "Halvern/TarnBSL".
#include <cstdlib>
#include <filesystem>

#include "app/app_environment.h"

namespace tarn {

std::string DefaultDataFolder() {
  const char* fromEnv = std::getenv("TARNBSL_DATA_DIR");
  if (fromEnv && *fromEnv) return fromEnv;
  std::filesystem::path base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && std::filesystem::path(dataHome).is_absolute()) {
    base = dataHome;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".local/share";
  } else {
    std::error_code ignored;
    base = std::filesystem::current_path(ignored);
  }
  return (base / "Halvern/TarnBSL").string();
}

}  // namespace tarn
