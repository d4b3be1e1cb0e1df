// The data folder of a build without Qt (no window, so nothing is remembered between runs): the
// folder QStandardPaths names ($XDG_DATA_HOME or ~/.local/share on Linux, the roaming application
// data folder on Windows) + "Halvern/TarnBSL".
#include <cstdlib>
#include <filesystem>

#include "app/app_environment.h"
#include "host_link/platform.h"

namespace tarn {

std::string DefaultDataFolder() {
  const char* fromEnv = std::getenv("TARNBSL_DATA_DIR");
  if (fromEnv && *fromEnv) return fromEnv;
  std::filesystem::path base = UserDataBase();
  if (base.empty()) {
    std::error_code ignored;
    base = std::filesystem::current_path(ignored);
  }
  return (base / "Halvern/TarnBSL").string();
}

}  // namespace tarn
