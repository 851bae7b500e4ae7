#include "platform/posix/system.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "errors/windows_errors.h"
#include "platform/files.h"
#include "platform/posix/unique_fd.h"
#include "support/bounded_wait.h"

namespace {

using platform::posix::descriptor;
using platform::posix::Device;
using platform::posix::Direction;
using platform::posix::errno_table;
using platform::posix::ErrnoRow;
using platform::posix::other_failure;
using platform::posix::Readiness;
using platform::posix::retry_interrupted;
using platform::posix::SystemError;
using platform::posix::UniqueFd;
using platform::posix::wait_descriptor;

struct ErrorCase {
  int number;
  std::uint32_t windows_error;
};

TEST(PosixSystemError, MapsErrnoToTheWindowsNumber) {
  namespace file_error = platform::file_error;
  const ErrorCase cases[] = {
      {ENOENT, file_error::path_not_found},
      {ENOTDIR, file_error::path_not_found},
      {EACCES, file_error::access_denied},
      {EPERM, file_error::access_denied},
      {EROFS, file_error::access_denied},
      {EISDIR, file_error::access_denied},
      {EAGAIN, file_error::sharing_violation},
      {EWOULDBLOCK, file_error::sharing_violation},
      {ETXTBSY, file_error::sharing_violation},
      {EMFILE, file_error::too_many_open_files},
      {ENFILE, file_error::too_many_open_files},
      {ENOSPC, file_error::disk_full},
      {EDQUOT, file_error::disk_full},
      {EFBIG, file_error::disk_full},
      {ENOMEM, file_error::not_enough_memory},
      {EBADF, file_error::invalid_handle},
      {EINVAL, file_error::invalid_parameter},
      {EIO, file_error::gen_failure},
      {EPIPE, file_error::broken_pipe},
      {ECONNRESET, 1359},
      {ELOOP, 1359},
      {EBUSY, 1359},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ((SystemError{c.number}.windows_error()), c.windows_error) << "errno " << c.number;
  }
}

TEST(PosixSystemError, KeepsErrnoOfTheFailedCall) {
  errno = ENOSPC;
  const SystemError error = SystemError::last();
  EXPECT_EQ(error.number, ENOSPC);
}

// The code written beside each errno in system.cpp is the one that the
// Windows error table gives its Windows error, so that system.cpp alone says
// what ends as which code.
TEST(PosixSystemError, ErrnoTableAgreesWithTheWindowsErrorTable) {
  for (const ErrnoRow& row : errno_table()) {
    EXPECT_EQ((SystemError{row.number}.windows_error()), row.windows_error)
        << "errno " << row.number << " is looked up in an earlier row";
    EXPECT_EQ(errors::map_windows_error(row.windows_error), row.code)
        << "errno " << row.number << ", Windows error " << row.windows_error;
  }
  EXPECT_EQ(errors::map_windows_error(other_failure.windows_error), other_failure.code);
  EXPECT_EQ((SystemError{ELOOP}.windows_error()), other_failure.windows_error);
}

TEST(PosixRetryInterrupted, CallsAgainOnlyAfterAnInterruption) {
  int calls = 0;
  const int result = retry_interrupted([&] {
    ++calls;
    if (calls < 3) {
      errno = EINTR;
      return -1;
    }
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(calls, 3);

  calls = 0;
  const long failed = retry_interrupted([&] {
    ++calls;
    errno = EIO;
    return -1L;
  });
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls, 1);
}

class PosixWaitTest : public testing::TestWithParam<Device> {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    reader_.reset(ends[0]);
    writer_.reset(ends[1]);
    // Each wait here ends within its own time-out or at once; one that hangs
    // (a time-out taken for "for ever") ends the test with this message.
    watchdog_.emplace(std::string("the waits on a pipe of ") +
                      testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  std::optional<bounded::Watchdog> watchdog_;
  UniqueFd reader_;
  UniqueFd writer_;
  SystemError error_;
};

TEST_P(PosixWaitTest, TimesOutWithNothingToRead) {
  EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, 0, GetParam(), error_),
            Readiness::timed_out);
  EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, 20, GetParam(), error_),
            Readiness::timed_out);
}

TEST_P(PosixWaitTest, ReadyWhenBytesOrRoomAreThere) {
  EXPECT_EQ(wait_descriptor(writer_.get(), Direction::write, 0, GetParam(), error_),
            Readiness::ready);
  ASSERT_EQ(::write(writer_.get(), "x", 1), 1);
  EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, -1, GetParam(), error_),
            Readiness::ready);
}

TEST_P(PosixWaitTest, HangUpCountsAsReady) {
  writer_.reset();
  EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, 1000, GetParam(), error_),
            Readiness::ready);
}

TEST_P(PosixWaitTest, ClosedDescriptorFailsWithBadDescriptor) {
  const int closed = reader_.release();
  ::close(closed);
  EXPECT_EQ(wait_descriptor(closed, Direction::read, 0, GetParam(), error_), Readiness::failed);
  EXPECT_EQ(error_.number, EBADF);
}

void on_wake(int) {}

TEST_P(PosixWaitTest, SignalEndsTheWait) {
  struct sigaction wake {};
  wake.sa_handler = on_wake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no restart: the wait must come back
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGURG, &wake, &previous), 0);
  std::atomic<bool> done{false};
  const pthread_t waiter = ::pthread_self();
  // The signal comes again and again, so that one sent before the wait
  // started cannot leave the wait to run out its time.
  std::thread signaller([&] {
    while (!done.load()) {
      ::pthread_kill(waiter, SIGURG);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const Readiness result =
      wait_descriptor(reader_.get(), Direction::read, 30'000, GetParam(), error_);
  done.store(true);
  signaller.join();
  ::sigaction(SIGURG, &previous, nullptr);
  EXPECT_EQ(result, Readiness::interrupted);
  EXPECT_EQ(error_.number, EINTR);
}

INSTANTIATE_TEST_SUITE_P(Devices, PosixWaitTest, testing::Values(Device::any, Device::terminal),
                         [](const testing::TestParamInfo<Device>& info) {
                           return info.param == Device::terminal ? "Terminal" : "Any";
                         });

TEST(PosixWait, NegativeDescriptorFailsOnATerminalAndIsPassedOverByPoll) {
  const bounded::Watchdog watchdog("zero-time waits on a negative descriptor");
  SystemError error;
  EXPECT_EQ(wait_descriptor(-1, Direction::read, 0, Device::terminal, error), Readiness::failed);
  EXPECT_EQ(error.number, EBADF);
  EXPECT_EQ(wait_descriptor(-1, Direction::read, 0, Device::any, error), Readiness::timed_out);
}

TEST(PosixDescriptor, IsTheHandleItself) {
  EXPECT_EQ(descriptor(platform::Handle{5}), 5);
  EXPECT_EQ(descriptor(platform::invalid_handle), -1);
}

}  // namespace
