// What the update core and the programs ask of the web: where the user manuals are, and whether a
// newer version exists. The core holds no Qt: the web layer (src/web) supplies these services in a
// build with Qt, and a build without Qt has offline ones that only know the manuals address.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace tarn {

class WebServices {
 public:
  virtual ~WebServices() = default;

  // Where the user manuals can be downloaded.
  virtual std::string ManualsAddress() const = 0;

  // Asks the software server for the latest version and prints what the window would show:
  // messages to out, errors to err. Returns the latest version found, 0 when the check failed or
  // is not in this build.
  virtual int CheckVersionOnConsole(uint32_t currentVersion, const std::string& versionFinderPath,
                                    const std::string& productName, std::ostream& out,
                                    std::ostream& err) = 0;
};

// The services this build has. Defined by whichever the program links: the web layer's
// (src/web/web_services.cpp) or the offline ones (src/app/offline_web_services.cpp).
std::unique_ptr<WebServices> MakeWebServices();

}  // namespace tarn
