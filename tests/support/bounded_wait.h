#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// Every wait of a test has a bound of its own, so that a wait that hangs
// fails within seconds and names what it waited for, instead of running into
// the test runner's time-out, which names nothing.
namespace bounded {

// Far longer than any of these waits takes on a loaded machine; only a wait
// that hangs reaches it.
inline constexpr std::chrono::milliseconds default_bound{15'000};

// For a wait that cannot be given a time-out of its own, such as a call of
// the code under test that blocks: when the watchdog is still alive after
// `bound`, it writes which wait hung to standard error and ends the test
// process with a failure. The test runner then reports the test as failed at
// once, with that message.
class Watchdog {
 public:
  // The message is made here, so that the watchdog needs no memory when it
  // fires (a test may be failing allocations meanwhile).
  explicit Watchdog(const std::string& what, std::chrono::milliseconds bound = default_bound)
      : message_("\nFAILED: gave up after " + std::to_string(bound.count()) + " ms waiting for " +
                 what + "\n"),
        thread_([this, bound] { watch(bound); }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (woken_.wait_for(lock, bound, [this] { return done_; })) return;
    static_cast<void>(::write(STDERR_FILENO, message_.data(), message_.size()));
    std::_Exit(EXIT_FAILURE);
  }

  const std::string message_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;
};

// Waits up to `bound` for the child `pid` to end and gives its wait status in
// `status`. A child still running then is killed and reaped, and the wait
// fails, naming `what`.
// With `options` WUNTRACED, a child that stops ends the wait too.
inline testing::AssertionResult wait_child(pid_t pid, int& status, const std::string& what,
                                           std::chrono::milliseconds bound = default_bound,
                                           int options = 0) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG | options);
    if (ended == pid) return testing::AssertionSuccess();
    if (ended < 0 && errno != EINTR) {
      return testing::AssertionFailure() << "waitpid failed (errno " << errno << ") for " << what;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return testing::AssertionFailure() << "gave up after " << bound.count() << " ms waiting for "
                                     << what << "; the child was killed";
}

// Waits up to `bound` until `fd` has something to read, or its other end is
// gone; fails naming `what` when the bound passes first.
inline testing::AssertionResult wait_readable(int fd, const std::string& what,
                                              std::chrono::milliseconds bound = default_bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return testing::AssertionSuccess();
    if (ready < 0 && errno != EINTR) {
      return testing::AssertionFailure()
             << "poll failed (errno " << errno << ") waiting for " << what;
    }
  }
  return testing::AssertionFailure()
         << "gave up after " << bound.count() << " ms waiting for " << what;
}

}  // namespace bounded
