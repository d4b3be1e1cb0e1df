#include "web/web_config.h"

#include <gtest/gtest.h>

#include <QSettings>

#include "web/web_client.h"

namespace tarn {
namespace {

class WebConfigTest : public ::testing::Test {
 protected:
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

}  // namespace
}  // namespace tarn
