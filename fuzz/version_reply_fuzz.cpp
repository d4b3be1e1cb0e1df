// The version file from the web server: whatever it holds, the parser gives a code, and an
// address it accepts is an http(s) address with a host.
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "web/version_check.h"
#include "web/web_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString response =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const tarn::VersionReply reply = tarn::ParseVersionReply(response);
  if (reply.code == 0) {
    const QUrl url(reply.address);
    const QString scheme = url.scheme().toLower();
    if ((scheme != "http" && scheme != "https") || url.host().isEmpty()) std::abort();
    if (reply.latest < 0) std::abort();
  } else if (reply.code != tarn::kWebParseFailed) {
    std::abort();
  }
  return 0;
}
