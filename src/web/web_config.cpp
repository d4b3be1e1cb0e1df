/*
 * Supplies the web addresses: the values fixed at build time, with only the server replaceable at
 * run time.
 */
#include "web/web_config.h"

#include <QSettings>

namespace tarn {

WebConfig BuiltInWebConfig() {
  return WebConfig{QStringLiteral(TARN_WEB_SERVER), QStringLiteral(TARN_WEB_SITE_HOST),
                   QStringLiteral(TARN_WEB_MANUALS), QStringLiteral(TARN_WEB_SUPPORT_EMAIL)};
}

WebConfig LoadWebConfig() {
  WebConfig config = BuiltInWebConfig();
  QSettings settings(QStringLiteral("Halvern Devices, Inc"), QStringLiteral("TarnBSL"));
  QString stored = settings.value(QStringLiteral("Server")).toString().trimmed();
  if (!stored.isEmpty()) config.server = stored;
  QString fromEnvironment = qEnvironmentVariable("TARNBSL_SERVER").trimmed();
  // The environment variable is applied last, so it wins over the stored setting. Both values are
  // trimmed before they are tested.
  if (!fromEnvironment.isEmpty()) config.server = fromEnvironment;
  return config;
}

}  // namespace tarn
