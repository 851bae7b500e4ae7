#include "write_wrapper.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<dev_t> counted_device{0};
std::atomic<std::uint64_t> write_count{0};
std::atomic<dev_t> signalled_device{0};
std::atomic<int> signal_to_raise{0};
std::atomic<dev_t> announced_device{0};
std::atomic<int> announce_fd{-1};

bool goes_to(int fd, dev_t device) {
  struct stat status {};
  return device != 0 && ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
         status.st_rdev == device;
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* bytes, size_t count);
extern "C" ssize_t __wrap_write(int fd, const void* bytes, size_t count) {
  if (goes_to(fd, counted_device.load())) ++write_count;
  if (goes_to(fd, announced_device.load())) {
    announced_device = 0;
    const int announce = announce_fd.exchange(-1);
    if (announce >= 0) static_cast<void>(__real_write(announce, "w", 1));
  }
  if (count > 1 && goes_to(fd, signalled_device.load())) {
    const int signal_number = signal_to_raise.exchange(0);
    signalled_device = 0;
    if (signal_number != 0) {
      // The first half reaches the terminal, then the signal comes; the
      // caller sees a short write and goes on with the rest, if it still can.
      const ssize_t half = __real_write(fd, bytes, count / 2);
      ::raise(signal_number);
      return half;
    }
  }
  return __real_write(fd, bytes, count);
}

namespace write_wrapper {

void count_writes_to(dev_t device) {
  counted_device = device;
}

std::uint64_t counted_writes() {
  return write_count.load();
}

void raise_inside_next_write(dev_t device, int signal_number) {
  signal_to_raise = signal_number;
  signalled_device = device;
}

void announce_next_write(dev_t device, int fd) {
  announce_fd = fd;
  announced_device = device;
}

}  // namespace write_wrapper
