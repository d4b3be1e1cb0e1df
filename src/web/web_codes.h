// Result codes of the web services. They sit below every device-side code so that a web failure
// can never be mistaken for one.
#pragma once

namespace tarn {

constexpr int kWebSendFailed = -1000;     // the feedback POST failed or was not confirmed
constexpr int kWebConnectFailed = -1001;  // the HTTP exchange failed (network, server, time-out)
constexpr int kWebParseFailed = -1002;    // the version file could not be understood

}  // namespace tarn
