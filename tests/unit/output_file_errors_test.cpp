/*
 * Checks how Windows error numbers become one-byte codes, and how guarded_call wraps a file call
 * and puts such a code on its result. FakeFiles plays the system: it holds the error mode and the
 * last error and logs the calls in order. The last two tests change the thread's floating-point
 * state, so they put it back for whatever runs next.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "channels/guarded_call.h"
#include "errors/windows_errors.h"
#include "fakes/fake_files.h"

namespace {

using Calls = std::vector<std::string>;

TEST(WindowsErrorMap, GivesTheCodeOfEveryListedError) {
  // Both ends of a range belong to it.
  struct Case {
    std::uint32_t first;
    std::uint32_t last;
    std::uint8_t code;
  };
  const Case table[] = {
      {1, 1, 75},    {2, 2, 53},     {3, 3, 76},      {4, 4, 67},   {5, 5, 70},   {6, 6, 51},
      {7, 7, 241},   {8, 8, 7},      {9, 10, 241},    {11, 13, 51}, {14, 14, 7},  {15, 15, 68},
      {16, 16, 75},  {17, 17, 74},   {18, 18, 53},    {19, 19, 70}, {20, 20, 68}, {21, 21, 71},
      {22, 22, 51},  {23, 23, 72},   {24, 24, 51},    {25, 31, 72}, {32, 33, 70}, {34, 35, 72},
      {36, 36, 70},  {37, 37, 75},   {38, 38, 62},    {39, 39, 61}, {40, 86, 75}, {87, 87, 5},
      {88, 111, 75}, {112, 112, 61}, {113, 1000, 75},
  };
  std::uint32_t next = 1;
  for (const Case& range : table) {
    // The table covers every number from 1 to 1000 without a gap.
    ASSERT_EQ(range.first, next);
    // The inclusive test would never end for a range up to 0xFFFFFFFF, so numbers that large are
    // tried singly below.
    for (std::uint32_t error = range.first; error <= range.last; ++error) {
      EXPECT_EQ(errors::map_windows_error(error), range.code) << "Windows error " << error;
    }
    next = range.last + 1;
  }
  // 183 repeats a number from the last range; the others lie above the table and get the same 75.
  for (const std::uint32_t error : {183u, 1359u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(errors::map_windows_error(error), 75) << "Windows error " << error;
  }
}

TEST(WindowsErrorMap, NoErrorNeverReadsAsSuccess) {
  // Zero is the code of a call that did not fail, so a failure without an error number needs
  // another one.
  EXPECT_NE(errors::map_windows_error(0), 0);
}

TEST(GuardedCall, BracketsTheCallWithTheErrorModeAndAClearedLastError) {
  fakes::FakeFiles files;
  files.error_mode = 0x0004;
  // A stale error from before the call. If the guard did not clear it, the call would count as
  // failed with code 75.
  files.set_last_error(183);
  files.clear_calls();
  const auto result = channels::guarded_call(files, [&] {
    files.record("call");
    // Looked at inside the call, because the old mode is back once the guard returns.
    EXPECT_EQ(files.error_mode, 0x8001u);
    return 42;
  });
  // The last error is read before the mode is restored, so the restoring call cannot disturb it.
  EXPECT_EQ(files.calls(),
            (Calls{"set_error_mode", "set_last_error", "call", "last_error", "set_error_mode"}));
  EXPECT_EQ(files.error_mode, 0x0004u);
  EXPECT_EQ(result.value, 42);
  EXPECT_FALSE(result.failed());
  EXPECT_EQ(result.code, 0);
}

TEST(GuardedCall, JudgesByTheLastErrorNotByTheResult) {
  struct Case {
    bool result;
    std::uint32_t error;
    bool failed;
    std::uint8_t code;
  };
  // The results and the errors disagree on purpose: false with error 0 is a success, true with
  // error 112 a failure with code 61.
  const Case cases[] = {
      {false, 0, false, 0},
      {true, 183, true, 75},
      {true, 112, true, 61},
      {false, 3, true, 76},
  };
  for (const Case& test : cases) {
    fakes::FakeFiles files;
    const auto result = channels::guarded_call(files, [&] {
      if (test.error != 0) files.set_last_error(test.error);
      return test.result;
    });
    EXPECT_EQ(result.value, test.result);
    EXPECT_EQ(result.failed(), test.failed) << test.error;
    EXPECT_EQ(result.last_error, test.error);
    EXPECT_EQ(result.code, test.code) << test.error;
  }
}

TEST(GuardedCall, RestoresTheFloatingPointEnvironment) {
  const int rounding = std::fegetround();
  fakes::FakeFiles files;
  channels::guarded_call(files, [] { return std::fesetround(FE_UPWARD); });
  EXPECT_EQ(std::fegetround(), rounding);
  // Starting from a mode other than the usual one shows that the guard restores what it found, not
  // a fixed default.
  ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
  channels::guarded_call(files, [] { return std::fesetround(FE_DOWNWARD); });
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  std::fesetround(rounding);
}

TEST(GuardedCall, RestoresTheFloatingPointExceptionFlags) {
  fakes::FakeFiles files;
  std::feclearexcept(FE_ALL_EXCEPT);
  channels::guarded_call(files, [] { return std::feraiseexcept(FE_INVALID | FE_DIVBYZERO); });
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  // The other direction: a flag raised before the call must survive a call that clears them all.
  std::feraiseexcept(FE_INEXACT);
  channels::guarded_call(files, [] { return std::feclearexcept(FE_ALL_EXCEPT); });
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_INEXACT);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
