/*
 * Tests how the web server address is chosen and how the web client builds and fetches URLs from
 * it. LoadWebConfig uses the built-in server unless a stored setting or a non-empty environment
 * variable replaces it. The fixture clears both after each test, so the next test starts from the
 * built-in values again. The client tests check three things: paths are joined under the server's
 * address, a non-web address gives an empty URL and a failing request with a reason, and an https
 * request succeeds only once the server's certificate is trusted.
 */
#include "web/web_config.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "test_support/web_test_support.h"
#include "web/web_client.h"

namespace tarn {
namespace {

class WebConfigTest : public ::testing::Test {
 protected:
  // Runs after every test so an override set by one test cannot leak into the next. The settings
  // scope cleared here is the same one StoreServer writes to.
  void TearDown() override {
    qunsetenv("TARNBSL_SERVER");
    QSettings(QStringLiteral("Halvern Devices, Inc"), QStringLiteral("TarnBSL")).clear();
  }
  static void StoreServer(const QString& server) {
    QSettings settings(QStringLiteral("Halvern Devices, Inc"), QStringLiteral("TarnBSL"));
    settings.setValue(QStringLiteral("Server"), server);
  }
};

TEST_F(WebConfigTest, BuildValuesAreHttpsAddressesOfHalvern) {
  WebConfig config = LoadWebConfig();
  EXPECT_EQ(config.server, BuiltInWebConfig().server);
  EXPECT_TRUE(config.server.startsWith("https://")) << config.server.toStdString();
  EXPECT_TRUE(config.manualsAddress.startsWith("https://"));
  EXPECT_FALSE(config.siteHost.isEmpty());
  EXPECT_TRUE(config.supportEmail.contains('@'));
}

TEST_F(WebConfigTest, SettingOverridesBuildAndEnvironmentOverridesBoth) {
  StoreServer("http://staging.example:8080");
  EXPECT_EQ(LoadWebConfig().server, "http://staging.example:8080");

  qputenv("TARNBSL_SERVER", "https://test.example");
  EXPECT_EQ(LoadWebConfig().server, "https://test.example");

  // An empty variable counts as unset, so the stored setting wins again. The order traced here is:
  // environment variable, then setting, then built-in value.
  qputenv("TARNBSL_SERVER", "");
  EXPECT_EQ(LoadWebConfig().server, "http://staging.example:8080");
}

TEST(WebClientTest, PathsGoUnderTheServersAddress) {
  struct Case {
    const char* server;
    const char* url;
  } cases[] = {
      {"https://software.example", "https://software.example/versionfinder/HydrelSeries4.txt"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/versionfinder/HydrelSeries4.txt"},
      {"https://example.com/halvern/",
       "https://example.com/halvern/versionfinder/HydrelSeries4.txt"},
      {"ftp://software.example", ""},
      {"software.example", ""},
  };
  // A trailing slash on the server, as in the second and third cases, gives no doubled slash. Any
  // base path on the server is kept in front of the requested path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    WebClient client(c.server);
    EXPECT_EQ(client.UrlFor("/versionfinder/HydrelSeries4.txt").toString(), c.url);
  }
}

TEST(WebClientTest, ServerThatIsNoWebAddressFailsWithAReason) {
  WebClient client("ftp://software.example");
  HttpResult result = client.Get("/");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error,
            "The server address \"ftp://software.example\" is not an http or https address.");
}

// The production server is an https address: the client must speak TLS and check the server's
// certificate. The test trusts its own self-signed certificate for 127.0.0.1.
TEST(WebClientTest, HttpsServerIsReachedAndCheckedItsCertificate) {
  const std::string data = TARN_WEB_TEST_DATA;
  test::TestServer server(data + "/localhost.crt", data + "/localhost.key");
  server.Http().Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello over TLS", "text/plain");
  });
  server.Start();
  ASSERT_TRUE(server.Url().startsWith("https://"));

  {
    // No extra CA is trusted yet, so the self-signed certificate is refused and the request must
    // fail with a non-empty error.
    WebClient untrusting(server.Url());
    HttpResult refused = untrusting.Get("/");
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.isEmpty());
  }

  // The default SSL configuration is process-wide. It is put back right after the request so later
  // tests see the untouched default, and the client is built and used while the trusting default
  // is in place.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = saved;
  trusting.addCaCertificates(
      QSslCertificate::fromPath(QString::fromStdString(data + "/localhost.crt")));
  QSslConfiguration::setDefaultConfiguration(trusting);
  WebClient client(server.Url());
  HttpResult result = client.Get("/");
  QSslConfiguration::setDefaultConfiguration(saved);

  EXPECT_TRUE(result.ok) << result.error.toStdString();
  EXPECT_EQ(result.body, "hello over TLS");
}

}  // namespace
}  // namespace tarn
