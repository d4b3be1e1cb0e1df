// The web layer's side of the services the update core and the programs ask for
// (app/web_services.h): the configured manuals address and the version check on the console.
#pragma once

#include "app/web_services.h"

namespace tarn {

class QtWebServices : public WebServices {
 public:
  std::string ManualsAddress() const override;
  int CheckVersionOnConsole(uint32_t currentVersion, const std::string& versionFinderPath,
                            const std::string& productName, std::ostream& out,
                            std::ostream& err) override;
};

}  // namespace tarn
