/*
 * Hands each tcsetattr call to the real one unless a numbered range or the raw-mode switch refuses
 * it. The functions below only store atomics, which the wrapper reads at each call. The range is
 * tested first, so a call it refuses is not counted as a raw-mode refusal.
 */
#include "settings_wrapper.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> call_count{0};
std::atomic<int> first_refused{0};
std::atomic<int> last_refused{0};
std::atomic<int> refusal_error{0};
std::atomic<bool> set_anyway{false};

std::atomic<bool> refusing_raw_mode{false};
std::atomic<unsigned> raw_mode_refused{0};
std::atomic<int> report_fd{-1};

}  // namespace

extern "C" int __real_tcsetattr(int fd, int when, const termios* settings);
extern "C" int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  const int call = ++call_count;
  if (call >= first_refused.load() && call <= last_refused.load()) {
    // The real call's result is dropped, and errno is stored after it so that the chosen error is
    // what the caller sees.
    if (set_anyway.load()) __real_tcsetattr(fd, when, settings);
    errno = refusal_error.load();
    return -1;
  }
  if (refusing_raw_mode.load() && settings != nullptr && (settings->c_lflag & ICANON) == 0) {
    ++raw_mode_refused;
    const int report = report_fd.load();
    if (report >= 0) static_cast<void>(::write(report, "r", 1));
    errno = EINVAL;
    return -1;
  }
  return __real_tcsetattr(fd, when, settings);
}

namespace settings_wrapper {

void refuse(int nth, int error, int times, Refusal refusal) {
  refuse_none();
  call_count = 0;
  refusal_error = error;
  set_anyway = refusal == Refusal::set_all_the_same;
  // Both ends count: nth 2 with times 3 gives 4, so calls 2, 3 and 4 fail.
  last_refused = nth + times - 1;
  first_refused = nth;
}

void refuse_none() {
  first_refused = 0;
  // Calls are numbered from 1, so a range ending at 0 matches none.
  last_refused = 0;
}

int calls() {
  return call_count.load();
}

void refuse_raw_mode(bool refuse) {
  if (refuse) raw_mode_refused = 0;
  refusing_raw_mode = refuse;
}

unsigned refusals() {
  return raw_mode_refused.load();
}

void report_refusals_to(int fd) {
  report_fd = fd;
}

}  // namespace settings_wrapper
