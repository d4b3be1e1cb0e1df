// The web services of a build without Qt: the manuals address fixed in the build, no version check.
#include <memory>

#include "app/web_services.h"

namespace tarn {
namespace {

class OfflineWebServices : public WebServices {
 public:
  std::string ManualsAddress() const override { return TARN_WEB_MANUALS; }

  int CheckVersionOnConsole(uint32_t, const std::string&, const std::string&, std::ostream&,
                            std::ostream& err) override {
    err << "tarnbsl-cli: check-version is not in this build (it was built without Qt)\n";
    return 0;
  }
};

}  // namespace

std::unique_ptr<WebServices> MakeWebServices() {
  return std::make_unique<OfflineWebServices>();
}

}  // namespace tarn
