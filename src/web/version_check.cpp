/*
 * Reads the server's version file and turns it into a version in hundredths and a download
 * address. It then tells the user through WebUi whether a newer version exists and can open the
 * address in the browser. ParseVersionReply works on text only. CheckVersion fetches the file with
 * the given WebClient, parses it, compares the versions and speaks. CheckVersionOnConsole supplies
 * a console WebUi, a client on the configured server and, when there is none, a Qt application
 * object.
 */
#include "web/version_check.h"

#include <QCoreApplication>
#include <QUrl>
#include <climits>
#include <cmath>
#include <memory>

#include "web/web_client.h"
#include "web/web_codes.h"
#include "web/web_config.h"
#include "web/web_ui.h"

namespace tarn {
namespace {

// The address is cut to this length, as the download page addresses always were.
constexpr int kMaxAddressLength = 999;

// Removes trailing blanks and control characters.
QString TrimRight(QString text) {
  // Every character at or below a space counts, so tabs, CR and LF at the end of the reply are
  // removed too.
  int end = text.size();
  while (end > 0 && text.at(end - 1).unicode() <= ' ') --end;
  text.truncate(end);
  return text;
}

bool IsWebAddress(const QString& address) {
  QUrl url(address, QUrl::StrictMode);
  QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

}  // namespace

VersionReply ParseVersionReply(const QString& response) {
  VersionReply reply;
  // The address starts at the first "http" anywhere in the reply, so the version text before it
  // must not contain that word.
  int at = response.indexOf(QStringLiteral("http"));
  if (at < 0) {
    reply.code = kWebParseFailed;
    return reply;
  }
  reply.address = TrimRight(response.mid(at, kMaxAddressLength));
  // Everything before the one separator character that precedes the address.
  QString versionText = TrimRight(response.left(at > 0 ? at - 1 : 0)).trimmed();

  bool isInteger = false;
  // A text such as "2.15" is not an integer, so latest stays 0 and the text takes the decimal path
  // below.
  int latest = versionText.toInt(&isInteger, 10);
  if (!isInteger) latest = 0;
  if (latest < 0) {  // a version number is never negative
    reply.code = kWebParseFailed;
    return reply;
  }
  if (latest < 10) {
    // "2.15" is read as hundredths, "3" as 3.00. The decimal point is always '.', whatever the
    // PC's locale.
    bool isNumber = false;
    double value = versionText.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value)) {
      reply.code = kWebParseFailed;
      return reply;
    }
    // Values below 100 are read as major.minor: "2.15" gives 215 and "3" gives 300. "150.5" is
    // left as it is and rounds to 151.
    if (value < 100) value *= 100;
    if (value > INT_MAX || value < 0) {
      reply.code = kWebParseFailed;
      return reply;
    }
    latest = static_cast<int>(std::lround(value));
  }
  // The address goes to the desktop's browser: anything but a plain web address is refused.
  if (!IsWebAddress(reply.address)) {
    reply.code = kWebParseFailed;
    return reply;
  }
  reply.latest = latest;
  // Any ".exe" in the address, not only at its end, chooses the installer wording.
  reply.installer = reply.address.contains(QStringLiteral(".exe"));
  return reply;
}

int CheckVersion(WebClient& client, WebUi& ui, uint32_t currentVersion,
                 const QString& versionFinderPath, bool quiet, const QString& productName) {
  // No request is made and nothing is shown when there is no path or the current version is 0.
  if (versionFinderPath.isEmpty() || currentVersion == 0) return 0;
  const QString errorCaption = QStringLiteral("Version Check Error");

  HttpResult fetched = client.Get(versionFinderPath);
  if (!fetched.ok) {
    if (!quiet) {
      QString text = QStringLiteral(
          "Error connecting to Halvern's version check service.\n"
          "This feature requires your computer to be connected \n"
          "to the internet.\n"
          "\n\nPlease make a connection to the internet and try again.");
      if (!fetched.error.isEmpty()) text += QStringLiteral("\n\nError: ") + fetched.error;
      ui.WebMessage(text, errorCaption, false, kWebError);
    }
    return 0;
  }

  VersionReply reply = ParseVersionReply(QString::fromUtf8(fetched.body));
  if (reply.code != 0) {
    if (!quiet) {
      QString text = QStringLiteral(
                         "Error parsing the version information returned by \n"
                         "Halvern's version check service.\n"
                         "[error %1]"
                         "\n\nPlease try again or contact Halvern for help.")
                         .arg(reply.code);
      ui.WebMessage(text, errorCaption, false, kWebError);
    }
    return 0;
  }

  // Widening to 64 bits keeps a current version above INT_MAX from wrapping when it is compared
  // with the int latest.
  const qint64 current = currentVersion;
  if (current < reply.latest) {
    QString text =
        reply.installer
            ? QStringLiteral("There is newer version of ") + productName +
                  QStringLiteral(" available for download.") +
                  QStringLiteral(
                      "\n\nWould you like to download this new version with your web browser now?")
            : QStringLiteral("There is information about a newer version of ") + productName +
                  QStringLiteral("\navailable at ") + reply.address +
                  QStringLiteral(
                      "\n\nWould you like to visit this page with your web browser now?");
    // Only a Yes leads to the browser, and the warning follows only when the browser cannot be
    // started. A quiet check still asks this question.
    if (ui.WebMessage(text, QStringLiteral("New Version Available"), true, kWebInformation) &&
        !ui.OpenInBrowser(QUrl(reply.address, QUrl::StrictMode))) {
      ui.WebMessage(productName + QStringLiteral(" had trouble launching your web browser.\n") +
                        QStringLiteral("Please try manually going to:\n") + reply.address,
                    QStringLiteral("Web Browser Launch Error"), false, kWebWarning);
    }
  } else if (!quiet && current == reply.latest) {
    ui.WebMessage(QStringLiteral("You are using the latest version of ") + productName + '.',
                  QStringLiteral("Version Finder"), false, kWebInformation);
  } else if (!quiet && current > reply.latest) {
    ui.WebMessage(QStringLiteral("You are running a newer version of ") + productName +
                      QStringLiteral("\nthan is available from Halvern's web site."),
                  QStringLiteral("Version Finder"), false, kWebInformation);
  }
  // The latest version is returned whether or not the user was told anything.
  return reply.latest;
}

int CheckVersionOnConsole(uint32_t currentVersion, const std::string& versionFinderPath,
                          const std::string& productName, bool quiet, std::ostream& out,
                          std::ostream& err) {
  // The HTTP client needs a Qt application object; the command line may not have one.
  std::unique_ptr<QCoreApplication> ownApp;
  // QCoreApplication keeps references to argc and argv, so they are static and outlive it. ownApp
  // is declared first, so it is destroyed after the client and ui.
  static int argc = 1;
  static char name[] = "tarnbsl-cli";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) ownApp = std::make_unique<QCoreApplication>(argc, argv);

  ConsoleWebUi ui(out, err);
  // The client has no log set, so failures reach only ui.
  WebClient client(LoadWebConfig().server);
  return CheckVersion(client, ui, currentVersion, QString::fromStdString(versionFinderPath), quiet,
                      QString::fromStdString(productName));
}

}  // namespace tarn
