#include "settings_wrapper.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> refusing{false};
std::atomic<unsigned> refused{0};
std::atomic<int> report_fd{-1};

}  // namespace

extern "C" int __real_tcsetattr(int fd, int when, const termios* settings);
extern "C" int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  if (refusing.load() && settings != nullptr && (settings->c_lflag & ICANON) == 0) {
    ++refused;
    const int report = report_fd.load();
    if (report >= 0) static_cast<void>(::write(report, "r", 1));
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

void report_refusals_to(int fd) {
  report_fd = fd;
}

}  // namespace settings_wrapper
