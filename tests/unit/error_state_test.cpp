/*
 * Checks how raised error codes are recorded, which of them end the process, and that the shown
 * codes have distinct messages. One raise_error call feeds three views: the latest code, the first
 * code of all, and the first code since begin_step. The fake process reports its end as a
 * ProcessExit exception, which lets a test outlive a fatal code.
 */
#include "errors/error_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "errors/error_codes.h"
#include "errors/error_messages.h"
#include "fakes/fake_process.h"

namespace {

namespace code = errors::code;

TEST(ErrorState, KeepsTheLatestAndTheFirstCode) {
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  EXPECT_EQ(errors.code(), 0);
  errors.raise_error(code::device_io_error);
  errors.raise_error(code::bad_file_name_or_number);
  EXPECT_EQ(errors.code(), code::bad_file_name_or_number);
  EXPECT_EQ(errors.first_code(), code::device_io_error);
}

// begin_step clears the step's code alone; the first code of the run stays device_io_error through
// later steps and raises.
TEST(ErrorState, AStepKeepsItsOwnFirstCode) {
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  errors.raise_error(code::device_io_error);
  errors.begin_step();
  EXPECT_EQ(errors.step_code(), 0);
  errors.raise_error(code::permission_denied);
  errors.raise_error(code::bad_file_name_or_number);
  EXPECT_EQ(errors.step_code(), code::permission_denied);
  EXPECT_EQ(errors.first_code(), code::device_io_error);
  EXPECT_EQ(errors.code(), code::bad_file_name_or_number);
}

// A code of 0 reads as no error, so storing it unchanged would hide the failure.
TEST(ErrorState, StoresZeroAsInternalError) {
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  errors.raise_error(0);
  EXPECT_EQ(errors.code(), code::internal_error);
  EXPECT_EQ(errors.first_code(), code::internal_error);
}

TEST(ErrorState, FatalCodesEndTheProcessWith255) {
  // Both ends of the fatal range, first_fatal to 255, and the code after the first; first_fatal -
  // 1 below must return normally.
  for (const int fatal : {int{code::first_fatal}, code::first_fatal + 1, 255}) {
    fakes::FakeProcess process;
    errors::ErrorState errors(process);
    try {
      errors.raise_error(static_cast<std::uint8_t>(fatal));
      ADD_FAILURE() << "code " << fatal << " did not end the process";
    } catch (const fakes::ProcessExit& exit) {
      EXPECT_EQ(exit.code, errors::fatal_exit_code);
    }
  }
  fakes::FakeProcess process;
  errors::ErrorState errors(process);
  EXPECT_NO_THROW(errors.raise_error(code::first_fatal - 1));
}

// Every code a run can end with names itself in the closing row, each with
// a text of its own; none of them would end the process before that row.
TEST(ErrorState, EveryShownCodeHasAMessageOfItsOwn) {
  std::set<std::string_view> messages;
  for (const std::uint8_t shown : code::shown_codes) {
    const std::string_view message = errors::error_message(shown);
    EXPECT_FALSE(message.empty()) << int{shown};
    // insert reports false when an earlier code already has the same text.
    EXPECT_TRUE(messages.insert(message).second) << int{shown} << " repeats " << message;
    EXPECT_LT(shown, code::first_fatal);
  }
  EXPECT_EQ(errors::error_message(code::device_io_error), "Device I/O error");
  EXPECT_EQ(errors::error_message(code::path_file_access_error), "Path/File access error");
  EXPECT_TRUE(errors::error_message(1).empty());
}

}  // namespace
