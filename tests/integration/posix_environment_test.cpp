/*
 * Checks that environment lookups match the whole name, case included, and return the value's
 * bytes unchanged, with an empty string for both unset and empty variables.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/posix/posix_process.h"

namespace {

// Sets a variable for the test's time and removes it again.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
};

TEST(PosixEnvironment, VariableIsFoundByItsExactName) {
  const ScopedVariable proxy("forecast_test_proxy", "http://u:p@proxy.test:3128/\xC3\xA9");
  const ScopedVariable empty("forecast_test_empty", "");
  platform::posix::PosixProcess process(0, nullptr);
  EXPECT_EQ(process.environment_variable("forecast_test_proxy"),
            "http://u:p@proxy.test:3128/\xC3\xA9");
  EXPECT_EQ(process.environment_variable("FORECAST_TEST_PROXY"), "");
  // A prefix of both names set above: matching only its 13 characters would wrongly find the
  // proxy's value.
  EXPECT_EQ(process.environment_variable("forecast_test"), "");
  EXPECT_EQ(process.environment_variable("forecast_test_empty"), "");
  EXPECT_EQ(process.environment_variable("forecast_test_unset"), "");
}

}  // namespace
