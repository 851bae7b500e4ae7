#include "errors/error_state.h"

#include <gtest/gtest.h>

#include "fakes/fake_process.h"

namespace {

TEST(ErrorState, KeepsTheLatestAndTheFirstCode) {
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  EXPECT_EQ(errors.code(), 0);
  errors.raise_error(57);
  errors.raise_error(52);
  EXPECT_EQ(errors.code(), 52);
  EXPECT_EQ(errors.first_code(), 57);
}

TEST(ErrorState, StoresZeroAsInternalError) {
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  errors.raise_error(0);
  EXPECT_EQ(errors.code(), 51);
  EXPECT_EQ(errors.first_code(), 51);
}

TEST(ErrorState, FatalCodesEndTheProcessWith255) {
  for (const int code : {241, 242, 255}) {
    fakes::FakeProcess process;
    errors::ErrorState errors(process);
    try {
      errors.raise_error(static_cast<std::uint8_t>(code));
      ADD_FAILURE() << "code " << code << " did not end the process";
    } catch (const fakes::ProcessExit& exit) {
      EXPECT_EQ(exit.code, 255);
    }
  }
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  EXPECT_NO_THROW(errors.raise_error(240));
}

TEST(ErrorState, EveryCodeInUseHasAMessage) {
  for (const int code :
       {5, 7, 24, 51, 52, 53, 54, 55, 57, 61, 62, 64, 67, 68, 70, 71, 72, 74, 75, 76}) {
    EXPECT_FALSE(errors::error_message(static_cast<std::uint8_t>(code)).empty()) << code;
  }
  EXPECT_EQ(errors::error_message(57), "Device I/O error");
  EXPECT_EQ(errors::error_message(75), "Path/File access error");
  EXPECT_TRUE(errors::error_message(1).empty());
}

}  // namespace
