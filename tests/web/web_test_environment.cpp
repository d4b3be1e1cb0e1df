// Every web test runs inside one headless Qt application whose settings live in a temporary
// folder, so no test ever touches the user's own settings or needs a display.
#include <gtest/gtest.h>

#include <memory>

#include "test_support/web_test_support.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qunsetenv("TARNBSL_SERVER");
    qt_ = std::make_unique<tarn::test::HeadlessQt>("test_web");
  }
  void TearDown() override { qt_.reset(); }

 private:
  std::unique_ptr<tarn::test::HeadlessQt> qt_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
