/*
 * Tests of the version check. The reply of the version file is parsed into a version number, an
 * address and an installer flag. CheckVersion then runs against a real local HTTP server in the
 * fixture, whose handler serves body_ and records request headers under a mutex shared with the
 * test thread. RecordingUi scripts the Yes/No answers and captures every message. The quiet flag
 * suppresses every message unless a newer version is found. Refused and silent servers and the
 * console variant, which writes to two streams, are covered at the end.
 */
#include "web/version_check.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QString>
#include <atomic>
#include <mutex>
#include <sstream>

#include "test_support/web_test_support.h"
#include "web/web_client.h"
#include "web/web_codes.h"
#include "web/web_ui.h"

namespace tarn {
namespace {

using test::RecordingUi;
using test::TestServer;

const QString kPath = QStringLiteral("/versionfinder/HydrelSeries4.txt");
const QString kProduct = QStringLiteral("Hydrel 4 Firmware Updater");

// A version with a point is read in hundredths: "2.15" gives 215 and "0.9" gives 90. Bare "3"
// gives 300, while "215" and "1000" stay as they are. Only the .exe address sets installer. The
// version and the address may be separated by CRLF, LF or a blank.
TEST(ParseVersionReplyTest, ReadsVersionAndAddress) {
  struct Case {
    const char* response;
    int code;
    int latest;
    const char* address;
    bool installer;
  } cases[] = {
      {"2.15\r\nhttp://www.example.com/hydrel4.html\r\n", 0, 215,
       "http://www.example.com/hydrel4.html", false},
      {"215 https://www.example.com/Hydrel4Setup.exe", 0, 215,
       "https://www.example.com/Hydrel4Setup.exe", true},
      {"3\nhttp://a.example/", 0, 300, "http://a.example/", false},
      {"0.9\nhttp://a.example/", 0, 90, "http://a.example/", false},
      {"1000\nhttp://a.example/", 0, 1000, "http://a.example/", false},
      {"no address at all", kWebParseFailed, 0, "", false},
      {"abc\nhttp://a.example/", kWebParseFailed, 0, "http://a.example/", false},
      {"http://a.example/", kWebParseFailed, 0, "http://a.example/", false},
      {"99999999999\nhttp://a.example/", kWebParseFailed, 0, "http://a.example/", false},
      // A version number is never negative.
      {"-2 http://a.example/", kWebParseFailed, 0, "http://a.example/", false},
      {"-0.5\nhttp://a.example/", kWebParseFailed, 0, "http://a.example/", false},
      // The address goes to the desktop's browser: other schemes and broken addresses are refused.
      {"2.15\nhttpfoo://a.example/run", kWebParseFailed, 0, "httpfoo://a.example/run", false},
      {"2.15\nhttp:no-host", kWebParseFailed, 0, "http:no-host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    VersionReply reply = ParseVersionReply(QString::fromLatin1(c.response));
    EXPECT_EQ(reply.code, c.code);
    // The number, address and installer flag are compared only for successful rows, so the address
    // column of failing rows is not checked.
    if (c.code == 0) {
      EXPECT_EQ(reply.latest, c.latest);
      EXPECT_EQ(reply.address, QString::fromLatin1(c.address));
      EXPECT_EQ(reply.installer, c.installer);
    }
  }
}

// A server whose version file says what the test wants, recording the request headers.
class VersionCheckTest : public ::testing::Test {
 protected:
  // Handlers must be registered before Start. The handler runs on the server's thread, so it
  // writes the counters and headers only under mutex_.
  void SetUp() override {
    server_.Http().Get(kPath.toStdString(),
                       [this](const httplib::Request& request, httplib::Response& response) {
                         std::lock_guard lock(mutex_);
                         ++fetches_;
                         accept_ = request.get_header_value("Accept");
                         userAgent_ = request.get_header_value("User-Agent");
                         response.set_content(body_, "text/plain");
                       });
    server_.Http().Get("/versionfinder/moved.txt",
                       [](const httplib::Request&, httplib::Response& response) {
                         // This points at kPath, so RedirectIsFollowed can prove that one request
                         // reached the real file.
                         response.set_redirect(kPath.toStdString());
                       });
    server_.Start();
  }

  void SetBody(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  int Fetches() {
    std::lock_guard lock(mutex_);
    return fetches_;
  }

  // A new WebClient is made on each call, aimed at the server's own URL, and the result is the
  // latest version that CheckVersion returns.
  int Check(uint32_t current, bool quiet, const QString& path = kPath) {
    WebClient client(server_.Url());
    return CheckVersion(client, ui_, current, path, quiet, kProduct);
  }

  RecordingUi ui_;
  std::mutex mutex_;
  std::string body_;
  int fetches_ = 0;
  std::string accept_, userAgent_;
  // Last, so that its threads, which use the members above, end first.
  TestServer server_;
};

// Even a quiet check asks when a newer version exists. Yes opens the installer address, and the
// request must carry the two header values checked at the end.
TEST_F(VersionCheckTest, NewerInstallerIsOfferedAndOpenedOnYes) {
  SetBody("215 http://www.example.com/Hydrel4Setup.exe");
  ui_.answers = {true};

  EXPECT_EQ(Check(214, true), 215);

  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "New Version Available");
  EXPECT_EQ(ui_.shown[0].text,
            "There is newer version of Hydrel 4 Firmware Updater available for download.\n\n"
            "Would you like to download this new version with your web browser now?");
  EXPECT_TRUE(ui_.shown[0].askYesNo);
  EXPECT_EQ(ui_.shown[0].kind, kWebInformation);
  ASSERT_EQ(ui_.opened.size(), 1u);
  EXPECT_EQ(ui_.opened[0], QUrl("http://www.example.com/Hydrel4Setup.exe"));
  // accept_ and userAgent_ were written on the server's thread, so they are read under the same
  // lock.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(accept_, "text/html, */*");
  EXPECT_EQ(userAgent_, "Mozilla/3.0 (compatible; Indy Library)");
}

// A page address gets different wording from an installer address. No opens nothing, but the
// latest version, "3" read as 300, is still returned.
TEST_F(VersionCheckTest, NewerPageAnsweredNoOpensNothing) {
  SetBody("3\nhttp://www.example.com/hydrel4.html\n");
  ui_.answers = {false};

  EXPECT_EQ(Check(214, false), 300);

  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].text,
            "There is information about a newer version of Hydrel 4 Firmware Updater\n"
            "available at http://www.example.com/hydrel4.html\n\n"
            "Would you like to visit this page with your web browser now?");
  EXPECT_TRUE(ui_.opened.empty());
}

// A browser that fails to start adds a second message, a warning that names the address to visit
// by hand.
TEST_F(VersionCheckTest, BrowserThatWillNotStartIsReported) {
  SetBody("2.15\nhttp://www.example.com/hydrel4.html");
  ui_.answers = {true};
  ui_.browserStarts = false;

  EXPECT_EQ(Check(214, true), 215);

  ASSERT_EQ(ui_.shown.size(), 2u);
  EXPECT_EQ(ui_.shown[1].caption, "Web Browser Launch Error");
  EXPECT_EQ(ui_.shown[1].kind, kWebWarning);
  EXPECT_EQ(ui_.shown[1].text,
            "Hydrel 4 Firmware Updater had trouble launching your web browser.\n"
            "Please try manually going to:\nhttp://www.example.com/hydrel4.html");
}

// When the current version is not older, quiet shows nothing and non-quiet shows one information
// message. An equal version (214) and an older one (90) get different texts, and both calls return
// the number parsed from the file.
TEST_F(VersionCheckTest, SameOrOlderVersionSpeaksOnlyOnDemand) {
  struct Case {
    const char* body;
    int latest;
    const char* text;
  } cases[] = {
      {"2.14\r\nhttp://www.example.com/hydrel4.html", 214,
       "You are using the latest version of Hydrel 4 Firmware Updater."},
      {"0.9\nhttp://www.example.com/hydrel4.html", 90,
       "You are running a newer version of Hydrel 4 Firmware Updater\n"
       "than is available from Halvern's web site."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SetBody(c.body);
    // ui_ is shared by every row, so its messages are cleared before each one.
    ui_.shown.clear();
    EXPECT_EQ(Check(214, true), c.latest);
    EXPECT_TRUE(ui_.shown.empty());

    EXPECT_EQ(Check(214, false), c.latest);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].text, c.text);
    EXPECT_EQ(ui_.shown[0].caption, "Version Finder");
    EXPECT_EQ(ui_.shown[0].kind, kWebInformation);
    EXPECT_FALSE(ui_.shown[0].askYesNo);
  }
}

// Both bodies fail to parse. The result is 0, with no message when quiet and one error message
// otherwise.
TEST_F(VersionCheckTest, UnreadableVersionFileIsAParseErrorOnDemandOnly) {
  for (const char* body : {"2.15 but no address", "abc\nhttp://www.example.com/"}) {
    SCOPED_TRACE(body);
    SetBody(body);
    ui_.shown.clear();
    EXPECT_EQ(Check(214, true), 0);
    EXPECT_TRUE(ui_.shown.empty());

    EXPECT_EQ(Check(214, false), 0);
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].caption, "Version Check Error");
    EXPECT_EQ(ui_.shown[0].kind, kWebError);
    EXPECT_EQ(ui_.shown[0].text,
              "Error parsing the version information returned by \n"
              "Halvern's version check service.\n[error -1002]\n\n"
              "Please try again or contact Halvern for help.");
  }
}

TEST_F(VersionCheckTest, RedirectIsFollowed) {
  SetBody("2.14\nhttp://www.example.com/hydrel4.html");
  EXPECT_EQ(Check(214, false, "/versionfinder/moved.txt"), 214);
  EXPECT_EQ(Fetches(), 1);
}

// An empty path or a current version of 0 returns 0 before any request is made or any message is
// shown.
TEST_F(VersionCheckTest, NothingIsFetchedWithoutPathOrVersion) {
  SetBody("2.15\nhttp://www.example.com/hydrel4.html");
  EXPECT_EQ(Check(214, false, QString()), 0);
  EXPECT_EQ(Check(0, false), 0);
  EXPECT_EQ(Fetches(), 0);
  EXPECT_TRUE(ui_.shown.empty());
}

// The client's own error text follows "Error: ", so later tests check only this prefix plus a word
// of that text.
const QString kConnectText = QStringLiteral(
    "Error connecting to Halvern's version check service.\n"
    "This feature requires your computer to be connected \nto the internet.\n\n\n"
    "Please make a connection to the internet and try again.\n\nError: ");

// A path the server does not know gives a Not Found reply, which is reported with the
// connection-error text rather than the parse error.
TEST_F(VersionCheckTest, MissingVersionFileIsAConnectionError) {
  EXPECT_EQ(Check(214, false, "/versionfinder/Nothing.txt"), 0);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_TRUE(ui_.shown[0].text.startsWith(kConnectText)) << ui_.shown[0].text.toStdString();
  EXPECT_TRUE(ui_.shown[0].text.contains("Not Found")) << ui_.shown[0].text.toStdString();
}

// RefusingUrl gives a port with no listener. A quiet check stays silent, and a non-quiet check
// shows an error naming the refusal.
TEST(VersionCheckNetworkTest, RefusedConnectionEndsWithTheClientsMessage) {
  RecordingUi ui;
  WebClient client(test::RefusingUrl());
  EXPECT_EQ(CheckVersion(client, ui, 214, kPath, true, kProduct), 0);
  EXPECT_TRUE(ui.shown.empty());

  EXPECT_EQ(CheckVersion(client, ui, 214, kPath, false, kProduct), 0);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].caption, "Version Check Error");
  EXPECT_EQ(ui.shown[0].kind, kWebError);
  EXPECT_TRUE(ui.shown[0].text.startsWith(kConnectText)) << ui.shown[0].text.toStdString();
  EXPECT_TRUE(ui.shown[0].text.contains("refused")) << ui.shown[0].text.toStdString();
}

TEST(VersionCheckNetworkTest, SilentServerTimesOut) {
  std::atomic<bool> release{false};  // outlives the server's threads
  TestServer server;
  server.Http().Get(kPath.toStdString(), [&](const httplib::Request&, httplib::Response& r) {
    // The handler waits up to 200 × 10 ms = 2 s, so the 200 ms deadline ends first. Setting
    // release after Get lets the handler return at once, and the server's stop need not wait out
    // the rest.
    for (int i = 0; i < 200 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content("2.14 http://a.example/", "text/plain");
  });
  server.Start();
  WebClient client(server.Url());
  client.SetDeadlineMs(200);

  HttpResult result = client.Get(kPath);
  release = true;

  EXPECT_FALSE(result.ok);
  // A deadline of 200 ms is reported as 0.2 seconds.
  EXPECT_EQ(result.error, "The server did not answer within 0.2 seconds.");
}

TEST(VersionCheckNetworkTest, ConsoleCheckPrintsWhatTheWindowWouldShow) {
  TestServer server;
  server.Http().Get(kPath.toStdString(), [](const httplib::Request&, httplib::Response& r) {
    r.set_content("2.15\nhttp://www.example.com/hydrel4.html", "text/plain");
  });
  server.Start();
  // The console check is pointed at this server through TARNBSL_SERVER. The variable is unset
  // right after the call so that later tests are not redirected.
  qputenv("TARNBSL_SERVER", server.Url().toUtf8());
  std::ostringstream out, err;

  int latest =
      CheckVersionOnConsole(214, kPath.toStdString(), kProduct.toStdString(), false, out, err);
  qunsetenv("TARNBSL_SERVER");

  EXPECT_EQ(latest, 215);
  // The caption and the text are printed with a colon between them. A Yes/No question gets no
  // reader, so "[Yes/No] No" is printed, and the version is still returned.
  EXPECT_EQ(out.str(),
            "New Version Available: "
            "There is information about a newer version of Hydrel 4 Firmware Updater\n"
            "available at http://www.example.com/hydrel4.html\n\n"
            "Would you like to visit this page with your web browser now?\n"
            "[Yes/No] No\n");
  EXPECT_EQ(err.str(), "");

  // Errors go to the error stream, as every error of the command line does.
  qputenv("TARNBSL_SERVER", "http://127.0.0.1:1");
  // Port 1 on loopback is expected to refuse the connection. out is reset, but err is not; err was
  // empty before this call, so it holds only this error.
  out.str("");
  latest = CheckVersionOnConsole(214, kPath.toStdString(), kProduct.toStdString(), false, out, err);
  qunsetenv("TARNBSL_SERVER");
  EXPECT_EQ(latest, 0);
  EXPECT_EQ(out.str(), "");
  // rfind starting at position 0 finds the text only at the start, so this checks that err begins
  // with the message.
  EXPECT_EQ(err.str().rfind("Version Check Error: Error connecting to Halvern's", 0), 0u)
      << err.str();
}

}  // namespace
}  // namespace tarn
