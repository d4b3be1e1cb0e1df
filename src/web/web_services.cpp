/*
 * Backs the WebServices interface with the web layer. Each call loads the configuration afresh, so
 * a changed setting or environment variable takes effect at the next call.
 */
#include "web/web_services.h"

#include "web/version_check.h"
#include "web/web_config.h"

namespace tarn {

std::string QtWebServices::ManualsAddress() const {
  return LoadWebConfig().manualsAddress.toStdString();
}

int QtWebServices::CheckVersionOnConsole(uint32_t currentVersion,
                                         const std::string& versionFinderPath,
                                         const std::string& productName, std::ostream& out,
                                         std::ostream& err) {
  // The check is never quiet here, so the console reports every outcome, including an up-to-date
  // version.
  return tarn::CheckVersionOnConsole(currentVersion, versionFinderPath, productName, false, out,
                                     err);
}

std::unique_ptr<WebServices> MakeWebServices() {
  return std::make_unique<QtWebServices>();
}

}  // namespace tarn
