// Asks Halvern's software server whether newer firmware exists for the current target, and
// offers to open the download page.
#pragma once

#include <QString>
#include <cstdint>
#include <ostream>
#include <string>

namespace tarn {

class WebClient;
class WebUi;

// What a version file says: the version, one separator, then the download address.
struct VersionReply {
  int code = 0;            // 0, or kWebParseFailed when the file cannot be understood
  int latest = 0;          // the version in hundredths: "2.15" and "215" both give 215
  QString address;         // the download address (http or https)
  bool installer = false;  // the address names an installer (".exe") rather than a page
};

VersionReply ParseVersionReply(const QString& response);

// Fetches versionFinderPath and tells the user what it found. A quiet check speaks only when a
// newer version exists. Returns the latest version found, 0 when the check failed or was not
// made (empty path or a current version of 0).
int CheckVersion(WebClient& client, WebUi& ui, uint32_t currentVersion,
                 const QString& versionFinderPath, bool quiet, const QString& productName);

// The same check for the command line: prints what the window would show to out, answers the
// download question with No and uses the configured server (see LoadWebConfig). Works with or
// without a running Qt application.
int CheckVersionOnConsole(uint32_t currentVersion, const std::string& versionFinderPath,
                          const std::string& productName, bool quiet, std::ostream& out,
                          std::ostream& err);

}  // namespace tarn
