#include "settings_wrapper.h"

#include <termios.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> call_count{0};
std::atomic<int> first_refused{0};
std::atomic<int> last_refused{0};
std::atomic<int> refusal_error{0};
std::atomic<bool> set_anyway{false};

}  // namespace

extern "C" int __real_tcsetattr(int fd, int when, const termios* settings);
extern "C" int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  const int call = ++call_count;
  if (call < first_refused.load() || call > last_refused.load()) {
    return __real_tcsetattr(fd, when, settings);
  }
  if (set_anyway.load()) __real_tcsetattr(fd, when, settings);
  errno = refusal_error.load();
  return -1;
}

namespace settings_wrapper {

void refuse(int nth, int error, int times, Refusal refusal) {
  refuse_none();
  call_count = 0;
  refusal_error = error;
  set_anyway = refusal == Refusal::set_all_the_same;
  last_refused = nth + times - 1;
  first_refused = nth;
}

void refuse_none() {
  first_refused = 0;
  last_refused = 0;
}

int calls() {
  return call_count.load();
}

}  // namespace settings_wrapper
