/*
 * Finds the data folder and reads and writes the settings kept between runs, always through
 * QSettings under the same organisation and application names.
 */
#include "app/app_environment.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace tarn {
namespace {
constexpr const char* kOrganisation = "Halvern Devices, Inc";
constexpr const char* kApplication = "TarnBSL";
}  // namespace

std::string DefaultDataFolder() {
  // A non-empty TARNBSL_DATA_DIR wins outright; otherwise Qt's generic data location is used, or
  // the current directory when Qt reports none, with Halvern/TarnBSL added.
  QByteArray fromEnv = qgetenv("TARNBSL_DATA_DIR");
  if (!fromEnv.isEmpty()) return fromEnv.toStdString();
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) base = QDir::currentPath();
  return QDir(base).filePath("Halvern/TarnBSL").toStdString();
}

RememberedSettings ReadRememberedSettings() {
  QSettings store(kOrganisation, kApplication);
  RememberedSettings settings;
  // Keys not yet stored read as false and an empty port name.
  settings.findAllComms = store.value("FindAllComms", false).toBool();
  settings.commPort = store.value("CommPort", QString()).toString().toStdString();
  settings.verboseLog = true;  // verbose logging is always on at start-up
  return settings;
}

void WriteRememberedSettings(const RememberedSettings& settings) {
  QSettings store(kOrganisation, kApplication);
  store.setValue("FindAllComms", settings.findAllComms);
  store.setValue("VerboseLog", settings.verboseLog);
  store.setValue("CommPort", QString::fromStdString(settings.commPort));
}

}  // namespace tarn
