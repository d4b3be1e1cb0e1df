// Every web test runs inside one headless Qt application whose settings live in a temporary
// folder, so no test ever touches the user's own settings or needs a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("TARNBSL_SERVER");
    settings_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(settings_->isValid());
    qputenv("XDG_CONFIG_HOME", settings_->path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_->path());
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    settings_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "test_web";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QTemporaryDir> settings_;
  std::unique_ptr<QApplication> app_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
