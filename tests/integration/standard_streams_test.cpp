#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "child_process.h"
#include "platform/platform.h"
#include "platform/posix/posix_process.h"
#include "support/bounded_wait.h"
#include "support/named_case.h"

namespace {

using terminal_test::fork_child;

struct ClosedStreamsCase : test_support::NamedCase {
  std::vector<int> closed;
};

// What a child that was started without the streams `closed` finds after
// start-up has given them the null device: 0 when each is open on the null
// device, for reading (input) or writing (output, error), and takes or gives
// what a stream does; a code naming the first that is not.
int check_streams(const std::vector<int>& closed) {
  for (const int stream : closed) ::close(stream);
  if (!platform::open_closed_standard_streams()) return 10;
  struct stat null_device {};
  if (::stat("/dev/null", &null_device) != 0) return 11;
  for (const int stream : closed) {
    struct stat status {};
    if (::fstat(stream, &status) != 0) return 20 + stream;
    if (!S_ISCHR(status.st_mode) || status.st_rdev != null_device.st_rdev) return 30 + stream;
    const int access = ::fcntl(stream, F_GETFL) & O_ACCMODE;
    if (access != (stream == STDIN_FILENO ? O_RDONLY : O_WRONLY)) return 40 + stream;
    char byte = 'x';
    const ssize_t moved =
        stream == STDIN_FILENO ? ::read(stream, &byte, 1) : ::write(stream, &byte, 1);
    // The null device gives nothing to read and takes every byte written.
    if (moved != (stream == STDIN_FILENO ? 0 : 1)) return 50 + stream;
  }
  // The program's own answers and rows are not for a stream that was
  // closed: the process names no handle for it, and the others as they are.
  platform::posix::PosixProcess process(0, nullptr);
  constexpr platform::StandardStream streams[] = {platform::StandardStream::input,
                                                  platform::StandardStream::output,
                                                  platform::StandardStream::error};
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    const bool was_closed = std::find(closed.begin(), closed.end(), stream) != closed.end();
    const platform::Handle expected = was_closed ? platform::invalid_handle : stream;
    if (process.get_standard_handle(streams[stream]) != expected) return 60 + stream;
  }
  return 0;
}

class ClosedStandardStreamsTest : public testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(ClosedStandardStreamsTest, EachGetsTheNullDeviceOpenedTheWayTheStreamIsUsed) {
  const std::vector<int>& closed = GetParam().closed;
  const pid_t child = fork_child([&] { return check_streams(closed); });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "a child that closed its standard streams"));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1x: start-up failed; 2x: stream x not open; 3x: not the null device; "
         "4x: opened for the wrong direction; 5x: it refused a read or a write; "
         "6x: the process named the wrong handle for it";
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStandardStreamsTest,
                         testing::Values(ClosedStreamsCase{"Input", {STDIN_FILENO}},
                                         ClosedStreamsCase{"Output", {STDOUT_FILENO}},
                                         ClosedStreamsCase{"Error", {STDERR_FILENO}},
                                         ClosedStreamsCase{
                                             "All", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
                         testing::PrintToStringParamName());

}  // namespace
