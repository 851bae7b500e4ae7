#include <gtest/gtest.h>

#include <chrono>

#include "platform/win32/win32_keys.h"

namespace {

using platform::win32::UniqueHandle;

// A manual-reset event that is set stays signalled and holds no console
// records, so each wait succeeds and each peek fails, as with a console
// whose peek fails. The line input then waits and peeks in a loop: every
// round must pause instead of spinning.
TEST(Win32KeysWait, ASignalledInputWithoutRecordsPausesEachRound) {
  const UniqueHandle signalled(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  ASSERT_TRUE(signalled.valid());
  const platform::Handle input = platform::win32::seam_handle(signalled.get());
  platform::win32::Win32Keys keys;

  constexpr int rounds = 20;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(keys.wait_event(input));
    platform::InputEvent event;
    ASSERT_FALSE(keys.peek_event(input, event));
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // A millisecond a round; half of it leaves room for a coarse clock, and a
  // spinning loop takes microseconds.
  EXPECT_GE(elapsed, std::chrono::microseconds(rounds * 500));
}

}  // namespace
