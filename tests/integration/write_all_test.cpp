#include "platform/posix/write_all.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"
#include "support/caught_signal.h"
#include "support/named_case.h"

namespace {

using platform::posix::WhenFull;
using platform::posix::write_all;
using platform::posix::WriteOutcome;

// Four times what a pipe holds, so that the writer meets a full pipe again
// and again while the reader takes a little at a time; not a whole number of
// the pipe's pages, so that the last write finds more room than it has bytes.
constexpr std::size_t page_size = 256 * 1024 + 1000;

// Bytes in which every offset of eight reads differently ("00000008", ...):
// a piece sent twice, or one left out, shows where it happened.
std::vector<std::uint8_t> numbered_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  char block[16];
  for (std::size_t offset = 0; offset < count; offset += 8) {
    std::snprintf(block, sizeof block, "%08zu", offset % 100'000'000);
    for (std::size_t i = 0; i < 8 && offset + i < count; ++i) {
      bytes[offset + i] = static_cast<std::uint8_t>(block[i]);
    }
  }
  return bytes;
}

testing::AssertionResult same_bytes(const std::vector<std::uint8_t>& sent,
                                    const std::vector<std::uint8_t>& received) {
  std::size_t first = 0;
  while (first < sent.size() && first < received.size() && sent[first] == received[first]) {
    ++first;
  }
  if (first == sent.size() && first == received.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << received.size() << " bytes arrived of the " << sent.size()
                                     << " written; the first that differs is at offset " << first;
}

using test_support::CaughtSignal;

// Sends `number` to the thread that made it every millisecond until its end.
class SignalStorm {
 public:
  explicit SignalStorm(int number)
      : target_(::pthread_self()), thread_([this, number] {
          while (!done_.load()) {
            ::pthread_kill(target_, number);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;
  ~SignalStorm() {
    done_ = true;
    thread_.join();
  }

 private:
  pthread_t target_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A pipe whose reading end a thread of its own drains, 4 KiB at a time with
// a pause after each read, beginning after `start_after`; the writing end is
// the test's.
class SlowReader {
 public:
  SlowReader(bool non_blocking, std::chrono::milliseconds start_after) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | (non_blocking ? O_NONBLOCK : 0)), 0);
    // The reader's own end always blocks.
    EXPECT_EQ(::fcntl(ends[0], F_SETFL, 0), 0);
    reader_ = ends[0];
    writer_ = ends[1];
    thread_ = std::thread([this, start_after] { read_all(start_after); });
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  ~SlowReader() {
    close_writer();
    if (thread_.joinable()) thread_.join();
    ::close(reader_);
  }

  int writer() const { return writer_; }

  // Ends the writing and gives everything that came through the pipe.
  std::vector<std::uint8_t> received() {
    close_writer();
    thread_.join();
    return received_;
  }

 private:
  void close_writer() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
  }

  void read_all(std::chrono::milliseconds start_after) {
    std::this_thread::sleep_for(start_after);
    std::uint8_t chunk[4096];
    for (;;) {
      const testing::AssertionResult ready =
          bounded::wait_readable(reader_, "the bytes of write_all in a pipe");
      if (!ready) {
        ADD_FAILURE() << ready.message();
        return;
      }
      const ssize_t got = ::read(reader_, chunk, sizeof chunk);
      if (got <= 0) return;
      received_.insert(received_.end(), chunk, chunk + got);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  int reader_ = -1;
  int writer_ = -1;
  std::vector<std::uint8_t> received_;
  std::thread thread_;
};

struct WriteCase : test_support::NamedCase {
  // The writing end returns at once when the pipe is full (EAGAIN), so that
  // writes come back short and write_all has to wait for room.
  bool non_blocking;
  WhenFull when_full;
  // Signals interrupt the writes and the waits between them.
  bool signals;
  // The reader starts late, so that the writer waits on a full pipe first.
  std::chrono::milliseconds reader_start;
};

class WriteAllTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAllTest, EveryByteArrivesOnceAndInOrder) {
  const WriteCase& c = GetParam();
  const std::vector<std::uint8_t> page = numbered_bytes(page_size);
  const CaughtSignal caught(SIGURG);
  SlowReader pipe(c.non_blocking, c.reader_start);
  WriteOutcome outcome;
  {
    const bounded::Watchdog watchdog(std::string("write_all of a page into a pipe, ") + c.name);
    std::optional<SignalStorm> storm;
    if (c.signals) storm.emplace(SIGURG);
    outcome = write_all(pipe.writer(), page.data(), page.size(), c.when_full);
  }
  EXPECT_EQ(outcome.written, page.size());
  EXPECT_EQ(outcome.error, 0) << std::strerror(outcome.error);
  EXPECT_TRUE(same_bytes(page, pipe.received()));
  if (c.signals) {
    EXPECT_GT(caught.caught(), 0) << "no signal came during the write";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteAllTest,
    testing::Values(
        // A pipe that is full takes part of a write, then nothing until the
        // reader makes room: write_all waits and goes on after what it took.
        WriteCase{"ShortWrites", true, WhenFull::wait, false, std::chrono::milliseconds(0)},
        // A blocking write that a signal interrupts has taken part of the
        // bytes, or none (EINTR).
        WriteCase{"InterruptedWrites", false, WhenFull::stop, true, std::chrono::milliseconds(0)},
        WriteCase{"InterruptedOnAFullPipe", false, WhenFull::stop, true,
                  std::chrono::milliseconds(100)},
        // A wait for room that a signal ends leads to the next write, not to
        // the end of the write.
        WriteCase{"InterruptedWaits", true, WhenFull::wait, true, std::chrono::milliseconds(100)}),
    testing::PrintToStringParamName());

// Left non-blocking and told not to wait, a write ends at the first full
// pipe, and what it says it wrote is exactly what arrived.
TEST(WriteAllWhenFull, StopEndsWithWhatThePipeTookAndWouldBlock) {
  const std::vector<std::uint8_t> page = numbered_bytes(page_size);
  // The reader starts only after the write has ended.
  SlowReader pipe(true, std::chrono::milliseconds(200));
  WriteOutcome outcome;
  {
    const bounded::Watchdog watchdog("write_all into a full pipe that it must not wait on");
    outcome = write_all(pipe.writer(), page.data(), page.size(), WhenFull::stop);
  }
  EXPECT_EQ(outcome.error, EAGAIN) << std::strerror(outcome.error);
  ASSERT_GT(outcome.written, 0u);
  ASSERT_LT(outcome.written, page.size());
  const std::vector<std::uint8_t> taken(
      page.begin(), page.begin() + static_cast<std::ptrdiff_t>(outcome.written));
  EXPECT_TRUE(same_bytes(taken, pipe.received()));
}

}  // namespace
