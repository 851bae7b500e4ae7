/*
 * Checks the errno translation, call retry and descriptor wait that the POSIX backends are built
 * on. An errno goes through `windows_error_of` to a Windows error number and then through
 * `errors::map_windows_error` to the code a run shows, and the table tests check each half and the
 * two chained. `SystemError` carries the call's name beside the errno, so the backend tests can
 * tell which call failed. The wait tests run on a fresh pipe, once for each `Device`, and the
 * signal tests among them change the process-wide SIGURG handler and put it back before they end.
 */
#include "platform/posix/system.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "errors/error_codes.h"
#include "errors/windows_errors.h"
#include "platform/files.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_sockets.h"
#include "platform/posix/unique_fd.h"
#include "support/bounded_wait.h"
#include "temp_dir.h"

namespace {

using platform::posix::descriptor;
using platform::posix::Device;
using platform::posix::Direction;
using platform::posix::errno_table;
using platform::posix::ErrnoRow;
using platform::posix::Readiness;
using platform::posix::retry_interrupted;
using platform::posix::SystemError;
using platform::posix::UniqueFd;
using platform::posix::wait_descriptor;
using platform::posix::windows_error_of;
namespace code = errors::code;

struct ErrorCase {
  int number;
  std::uint32_t windows_error;
};

// Looks each errno up by both routes, the free function and `SystemError::windows_error`, so the
// two cannot drift apart. EAGAIN and EWOULDBLOCK may be the same number on a platform; as rows of
// an array the duplicates do no harm, provided both expect the same error.
TEST(PosixSystemError, MapsErrnoToTheWindowsNumber) {
  namespace file_error = platform::file_error;
  const ErrorCase cases[] = {
      {ENOENT, file_error::path_not_found},      {ENOTDIR, file_error::path_not_found},
      {EACCES, file_error::access_denied},       {EPERM, file_error::access_denied},
      {EROFS, file_error::access_denied},        {EISDIR, file_error::access_denied},
      {EAGAIN, file_error::sharing_violation},   {EWOULDBLOCK, file_error::sharing_violation},
      {ETXTBSY, file_error::sharing_violation},  {EMFILE, file_error::too_many_open_files},
      {ENFILE, file_error::too_many_open_files}, {ENOSPC, file_error::disk_full},
      {EDQUOT, file_error::disk_full},           {EFBIG, file_error::disk_full},
      {ENOMEM, file_error::not_enough_memory},   {EBADF, file_error::invalid_handle},
      {EINVAL, file_error::invalid_parameter},   {EIO, file_error::gen_failure},
      {EPIPE, file_error::broken_pipe},          {ECONNRESET, file_error::internal_error},
      {ELOOP, file_error::internal_error},       {EBUSY, file_error::internal_error},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(windows_error_of(c.number), c.windows_error) << "errno " << c.number;
    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the initializer would otherwise split the macro's argument.
    EXPECT_EQ((SystemError{"open", c.number}.windows_error()), c.windows_error)
        << "errno " << c.number;
  }
}

TEST(PosixSystemError, KeepsTheCallAndErrnoOfTheFailedCall) {
  // Nothing may come between this assignment and `last`, since library calls in between could
  // change errno.
  errno = ENOSPC;
  const SystemError error = SystemError::last("write");
  EXPECT_STREQ(error.call, "write");
  EXPECT_EQ(error.number, ENOSPC);
}

// A failure of each backend names the system call that failed, with its
// errno: a log or a test can say which call it was.
struct FailedCallCase {
  const char* name;
  // Provokes the failure and returns the backend's `last_failure` straight after it, before
  // another call can replace the record. The lambdas capture the test's locals by reference, so
  // they must run inside the test.
  std::function<SystemError()> fail;
  const char* call;
  int number;
};

TEST(PosixSystemError, NamesTheCallThatFailed) {
  const test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  platform::posix::PosixFiles files;
  platform::posix::PosixSockets sockets;
  using platform::posix::PosixFiles;
  using platform::posix::PosixSockets;
  const FailedCallCase cases[] = {
      {"an open in a folder that is missing",
       [&] {
         // The parent folder is what is missing, so the open fails with ENOENT even though it is
         // meant to create the file. EXPECT is used in these lambdas because ASSERT returns
         // without a value, which does not compile in a function that returns `SystemError`.
         EXPECT_EQ(files.create_output_file(dir.file("missing/12345.html").c_str()),
                   platform::invalid_handle);
         return PosixFiles::last_failure();
       },
       "open", ENOENT},
      {"a close of a descriptor that is not open",
       [&] {
         EXPECT_FALSE(files.close(platform::invalid_handle));
         return PosixFiles::last_failure();
       },
       "close", EBADF},
      {"a socket option on a descriptor that is not open",
       [&] {
         EXPECT_FALSE(sockets.set_no_linger(platform::invalid_socket));
         return PosixSockets::last_failure();
       },
       "setsockopt", EBADF},
      {"a host name without room",
       [&] {
         char name[1];
         // The buffer exists only to give a valid pointer; the length of 0 is what makes the call
         // fail.
         EXPECT_FALSE(sockets.local_host_name(name, 0));
         return PosixSockets::last_failure();
       },
       "gethostname", EINVAL},
  };
  for (const FailedCallCase& c : cases) {
    const SystemError error = c.fail();
    EXPECT_STREQ(error.call, c.call) << c.name;
    EXPECT_EQ(error.number, c.number) << c.name;
  }
}

// Every errno of the table ends, through its Windows error and
// map_windows_error, as a code that a run can name in its closing row, and
// so does every errno without a row. The errno-to-code mapping is the two
// tables chained; nothing repeats the codes beside the errno table.
TEST(PosixErrnoTable, EveryErrnoEndsAsACodeThatARunCanShow) {
  const auto shown = [](std::uint8_t c) {
    return std::find(std::begin(code::shown_codes), std::end(code::shown_codes), c) !=
           std::end(code::shown_codes);
  };
  for (const ErrnoRow& row : errno_table()) {
    // Fails if an earlier row has the same errno with a different Windows error, because the
    // lookup would then never reach this row. Two rows that agree, as EAGAIN and EWOULDBLOCK may,
    // pass.
    EXPECT_EQ(windows_error_of(row.number), row.windows_error)
        << "errno " << row.number << " is looked up in an earlier row";
    const std::uint8_t c = errors::map_windows_error(row.windows_error);
    // `int{c}` makes the message show a number; a `std::uint8_t` streams as a character.
    EXPECT_TRUE(shown(c)) << "errno " << row.number << " ends as " << int{c};
  }
  const std::uint8_t other = errors::map_windows_error(windows_error_of(ELOOP));
  EXPECT_TRUE(shown(other)) << "an errno without a row ends as " << int{other};
}

// The failures that a user meets end as the codes that say what happened.
struct MeaningCase {
  const char* meaning;
  int number;
  std::uint8_t code;
};

TEST(PosixErrnoTable, FailuresEndAsTheCodesThatSayWhatHappened) {
  // The names of the two tables do not line up. ELOOP becomes `file_error::internal_error` and yet
  // ends as `code::path_file_access_error`, while `code::internal_error` is reached here by EBADF,
  // through `file_error::invalid_handle`.
  const MeaningCase cases[] = {
      {"no permission", EACCES, code::permission_denied},
      {"not permitted", EPERM, code::permission_denied},
      {"a read-only file system", EROFS, code::permission_denied},
      {"a folder in the file's place", EISDIR, code::permission_denied},
      {"a file that another holds under a lock", EWOULDBLOCK, code::permission_denied},
      {"a program that runs from the file", ETXTBSY, code::permission_denied},
      {"a folder on the way is missing", ENOENT, code::path_not_found},
      {"a name on the way is no folder", ENOTDIR, code::path_not_found},
      {"no descriptor left for the process", EMFILE, code::too_many_files},
      {"no descriptor left for the system", ENFILE, code::too_many_files},
      {"the disk is full", ENOSPC, code::disk_full},
      {"the user's quota is used up", EDQUOT, code::disk_full},
      {"the file may grow no more", EFBIG, code::disk_full},
      {"no memory for the call", ENOMEM, code::out_of_memory},
      {"the device failed", EIO, code::disk_media_error},
      {"a parameter the call refused", EINVAL, code::illegal_function_call},
      {"a descriptor the program never opened", EBADF, code::internal_error},
      {"a pipe whose reader is gone", EPIPE, code::path_file_access_error},
      {"too many links, which has no row", ELOOP, code::path_file_access_error},
  };
  for (const MeaningCase& c : cases) {
    EXPECT_EQ(int{errors::map_windows_error(windows_error_of(c.number))}, int{c.code})
        << c.meaning << " (errno " << c.number << ")";
  }
}

TEST(PosixRetryInterrupted, CallsAgainOnlyAfterAnInterruption) {
  int calls = 0;
  // Calls one and two return -1 with EINTR and are repeated; the third returns 7, which is passed
  // through, so the count ends at 3.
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
  // EIO is not an interruption, so one call is enough and both its -1 and its errno must reach the
  // caller unchanged. The `-1L` also exercises a call whose result is a `long`, as against the
  // `int` above.
  const long failed = retry_interrupted([&] {
    ++calls;
    errno = EIO;
    return -1L;
  });
  EXPECT_EQ(failed, -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(calls, 1);
}

// Gives each test an empty pipe with both ends open, so a read wait starts with neither bytes nor
// a hang-up to end it. The parameter selects the system call underneath: `select` for a terminal,
// `poll` otherwise.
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

  // Optional because it is built only in `SetUp`, once the pipe exists. Declared first, it is
  // destroyed last, so it still covers the closing of the descriptors.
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
  // The byte is already in the pipe, so even a time-out of -1 has to come back at once.
  EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, -1, GetParam(), error_),
            Readiness::ready);
}

TEST_P(PosixWaitTest, HangUpCountsAsReady) {
  // Closing the only write end puts the reader at end of file. A read would then return 0 without
  // blocking, which is why the wait must report ready and not run out its second.
  writer_.reset();
  EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, 1000, GetParam(), error_),
            Readiness::ready);
}

TEST_P(PosixWaitTest, ClosedDescriptorFailsWithBadDescriptor) {
  // `release` takes the number away from the fixture, which would otherwise close it a second time
  // at the end. Nothing may open a descriptor before the wait, or the number could be in use
  // again.
  const int closed = reader_.release();
  ::close(closed);
  EXPECT_EQ(wait_descriptor(closed, Direction::read, 0, GetParam(), error_), Readiness::failed);
  EXPECT_EQ(error_.number, EBADF);
  // `poll` does not fail on a closed descriptor but flags it in its result, so EBADF has to be set
  // by `wait_descriptor` for the two devices to report alike.
  EXPECT_STREQ(error_.call, GetParam() == Device::terminal ? "select" : "poll");
}

// Empty, but it has to exist: SIGURG is ignored by default, and an ignored signal does not
// interrupt a wait.
void on_wake(int) {}

TEST_P(PosixWaitTest, SignalEndsTheWait) {
  struct sigaction wake {};
  wake.sa_handler = on_wake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no restart: the wait must come back
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGURG, &wake, &previous), 0);
  std::atomic<bool> done{false};
  // Taken here, in the waiting thread; inside the lambda it would name the signaller itself.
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
  // Must come before the join, as the signaller loops until it sees the flag.
  done.store(true);
  signaller.join();
  ::sigaction(SIGURG, &previous, nullptr);
  EXPECT_EQ(result, Readiness::interrupted);
  EXPECT_EQ(error_.number, EINTR);
}

// Milliseconds since `start`.
long long waited_since(std::chrono::steady_clock::time_point start) {
  // The cast drops the fraction, so 149.9 ms counts as 149 and a wait that ends slightly early
  // fails a check for 150.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A wait that nothing ends lasts its whole time-out: the milliseconds below
// a second, and those beyond whole seconds.
TEST_P(PosixWaitTest, TimesOutOnlyWhenTheWholeTimeOutHasPassed) {
  // 1050 ms is one second and 50 ms: a wait that lost the part below a second would end near 1000
  // and fail, and 150 ms would not wait at all.
  for (const int timeout_ms : {150, 1050}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_descriptor(reader_.get(), Direction::read, timeout_ms, GetParam(), error_),
              Readiness::timed_out);
    EXPECT_GE(waited_since(start), timeout_ms) << "a wait of " << timeout_ms << " ms";
  }
}

// A signal ends a wait early; the rest, waited for after it, is whole: a
// wait of whole seconds leaves a remainder of milliseconds after a signal.
TEST_P(PosixWaitTest, TheRestOfAWaitAfterASignalIsWaitedWhole) {
  struct sigaction wake {};
  wake.sa_handler = on_wake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGURG, &wake, &previous), 0);
  const pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(waiter, SIGURG);
  });
  constexpr int whole_ms = 1000;
  const auto start = std::chrono::steady_clock::now();
  // Fixed once, before the loop, so that an interruption shortens the next wait and does not start
  // the full second again.
  const auto deadline = start + std::chrono::milliseconds(whole_ms);
  int interruptions = 0;
  Readiness result = Readiness::interrupted;
  while (result == Readiness::interrupted) {
    // Rounded up: with 899.3 ms left, a wait of 899 could time out before the deadline, while 900
    // cannot. Once the deadline has passed the value may be negative, and the `max` below turns it
    // into a wait of 0, since a negative time-out need not mean "at once".
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    result =
        wait_descriptor(reader_.get(), Direction::read,
                        static_cast<int>(std::max<long long>(left.count(), 0)), GetParam(), error_);
    if (result == Readiness::interrupted) ++interruptions;
  }
  signaller.join();
  ::sigaction(SIGURG, &previous, nullptr);
  EXPECT_EQ(result, Readiness::timed_out);
  EXPECT_GE(waited_since(start), whole_ms) << "after " << interruptions << " interruptions";
}

INSTANTIATE_TEST_SUITE_P(Devices, PosixWaitTest, testing::Values(Device::any, Device::terminal),
                         [](const testing::TestParamInfo<Device>& info) {
                           // The suffix becomes part of the test's name, as in
                           // `HangUpCountsAsReady/Terminal`, and so of the watchdog's message.
                           // Suffixes must be unique and made of letters, digits or underscores.
                           return info.param == Device::terminal ? "Terminal" : "Any";
                         });

// `poll` skips entries with a negative descriptor, so the wait merely times out. With
// `Device::any`, then, a time-out does not prove that the descriptor was valid, although a closed
// non-negative one does fail.
TEST(PosixWait, NegativeDescriptorFailsOnATerminalAndIsPassedOverByPoll) {
  const bounded::Watchdog watchdog("zero-time waits on a negative descriptor");
  SystemError error;
  EXPECT_EQ(wait_descriptor(-1, Direction::read, 0, Device::terminal, error), Readiness::failed);
  EXPECT_EQ(error.number, EBADF);
  EXPECT_STREQ(error.call, "select");
  EXPECT_EQ(wait_descriptor(-1, Direction::read, 0, Device::any, error), Readiness::timed_out);
}

TEST(PosixDescriptor, IsTheHandleItself) {
  EXPECT_EQ(descriptor(platform::Handle{5}), 5);
  // The invalid handle is -1 as a descriptor, which is why closing it above ends in EBADF.
  EXPECT_EQ(descriptor(platform::invalid_handle), -1);
}

}  // namespace
