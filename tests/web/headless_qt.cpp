/*
 * A Qt application is made to run on the offscreen platform, and the XDG config home,
 * QStandardPaths test mode and both user-scope QSettings paths point into a fresh temporary
 * folder. The constructor aborts when that folder cannot be made. The destructor ends the
 * application before removing the folder.
 */
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "test_support/web_test_support.h"

namespace tarn::test {

HeadlessQt::HeadlessQt(const char* programName) : name_(programName) {
  // QApplication keeps references to argc and argv, so argv_ points into name_, a member that
  // lives as long as app_.
  argv_[0] = name_.data();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  settings_ = std::make_unique<QTemporaryDir>();
  if (!settings_->isValid()) {
    std::fprintf(stderr, "no temporary folder for the test's settings\n");
    std::abort();
  }
  qputenv("XDG_CONFIG_HOME", settings_->path().toUtf8());
  QStandardPaths::setTestModeEnabled(true);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_->path());
  app_ = std::make_unique<QApplication>(argc_, argv_);
}

HeadlessQt::~HeadlessQt() {
  app_.reset();
  settings_.reset();
}

}  // namespace tarn::test
