// Where the web services find Halvern: fixed in the build, the server overridable at run time.
#pragma once

#include <QString>

namespace tarn {

struct WebConfig {
  QString server;          // base URL of the software server, e.g. https://software.example
  QString siteHost;        // the web site's host, named in the connection error message
  QString manualsAddress;  // where the user manuals can be downloaded
  QString supportEmail;    // default recipient of feedback
};

// The values fixed in the build.
WebConfig BuiltInWebConfig();

// The build's values with the server overridden by the setting "Server" (organisation
// "Halvern Devices, Inc", application "TarnBSL") and, above that, by the environment variable
// TARNBSL_SERVER. Empty overrides are ignored.
WebConfig LoadWebConfig();

}  // namespace tarn
