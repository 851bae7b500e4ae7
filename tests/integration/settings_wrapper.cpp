#include "settings_wrapper.h"

#include <termios.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> refusing{false};
std::atomic<unsigned> refused{0};

}  // namespace

extern "C" int __real_tcsetattr(int fd, int when, const termios* settings);
extern "C" int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  if (refusing.load() && settings != nullptr && (settings->c_lflag & ICANON) == 0) {
    ++refused;
    errno = EINVAL;
    return -1;
  }
  return __real_tcsetattr(fd, when, settings);
}

namespace settings_wrapper {

void refuse_raw_mode(bool refuse) {
  if (refuse) refused = 0;
  refusing = refuse;
}

unsigned refusals() {
  return refused.load();
}

}  // namespace settings_wrapper
