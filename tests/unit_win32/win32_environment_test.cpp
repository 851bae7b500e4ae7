#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_process.h"

namespace {

// Sets a variable of the process for the test's time and removes it again.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    SetEnvironmentVariableA(name, value);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char* name_;
};

TEST(Win32Environment, VariableIsFoundByItsExactName) {
  const ScopedVariable proxy("forecast_test_proxy", "http://u:p@proxy.test:3128/");
  platform::win32::Win32Process process;
  EXPECT_EQ(process.environment_variable("forecast_test_proxy"), "http://u:p@proxy.test:3128/");
  // The system's own look-up finds the variable under a name in any case;
  // the seam does not.
  char buffer[64] = {};
  EXPECT_GT(GetEnvironmentVariableA("FORECAST_TEST_PROXY", buffer, sizeof buffer), 0u);
  EXPECT_EQ(process.environment_variable("FORECAST_TEST_PROXY"), "");
  EXPECT_EQ(process.environment_variable("forecast_test"), "");
  EXPECT_EQ(process.environment_variable("forecast_test_unset"), "");
}

TEST(Win32Environment, UnsetVariableIsEmpty) {
  platform::win32::Win32Process process;
  {
    const ScopedVariable proxy("forecast_test_proxy", "x");
    EXPECT_EQ(process.environment_variable("forecast_test_proxy"), "x");
  }
  EXPECT_EQ(process.environment_variable("forecast_test_proxy"), "");
}

}  // namespace
