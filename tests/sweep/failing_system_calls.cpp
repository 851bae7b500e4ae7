// Linked into the test build of the real program, with the linker's --wrap
// for each watched call: the N-th call of one of them, counted from the
// start of the process, fails with a chosen errno instead of being made.
//   FORECAST_FAIL_CALL=NAME    read, write, poll, select, connect,
//                              tcsetattr, ioctl, open (open and openat) or
//                              mmap
//   FORECAST_FAIL_CALL_AT=N    the call that fails, from 1
//   FORECAST_FAIL_ERRNO=E      its errno, as a number
//   FORECAST_CALLS=PATH        written at exit: one line per watched call,
//                              its name and how many calls were made
// Only the program's own calls are watched: those inside the C library (its
// name look-up, its isatty) are not.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sweep/failing_allocator.h"

extern "C" {
ssize_t __real_read(int fd, void* bytes, std::size_t count);
ssize_t __real_write(int fd, const void* bytes, std::size_t count);
int __real_poll(pollfd* entries, nfds_t count, int timeout_ms);
int __real_select(int count, fd_set* reading, fd_set* writing, fd_set* failing, timeval* limit);
int __real_connect(int socket, const sockaddr* address, socklen_t length);
int __real_tcsetattr(int fd, int when, const termios* settings);
int __real_ioctl(int fd, unsigned long request, void* argument);
int __real_open(const char* path, int flags, mode_t mode);
int __real_openat(int directory, const char* path, int flags, mode_t mode);
}

namespace {

enum class Call : std::size_t { read, write, poll, select, connect, tcsetattr, ioctl, open, mmap };
constexpr std::size_t calls = 9;
constexpr std::array<const char*, calls> names = {"read",      "write", "poll", "select", "connect",
                                                  "tcsetattr", "ioctl", "open", "mmap"};

// How many calls of each were made so far.
std::array<unsigned long, calls> counts{};
std::size_t failing_call = calls;
unsigned long failing_at = 0;
int failing_errno = 0;

// Counts the call and tells whether it is to fail.
bool fails(Call call) {
  const auto index = static_cast<std::size_t>(call);
  ++counts[index];
  if (index != failing_call || counts[index] != failing_at) return false;
  errno = failing_errno;
  return true;
}

void write_calls() {
  const char* path = std::getenv("FORECAST_CALLS");
  if (path == nullptr) return;
  const sweep::Pause pause;
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  for (std::size_t call = 0; call < calls; ++call) {
    std::fprintf(file, "%s %lu\n", names[call], counts[call]);
  }
  std::fclose(file);
}

int mmap_failure() {
  return fails(Call::mmap) ? errno : 0;
}

struct ArmFromEnvironment {
  ArmFromEnvironment() {
    const char* name = std::getenv("FORECAST_FAIL_CALL");
    for (std::size_t call = 0; name != nullptr && call < calls; ++call) {
      if (std::strcmp(name, names[call]) == 0) failing_call = call;
    }
    const char* at = std::getenv("FORECAST_FAIL_CALL_AT");
    const char* number = std::getenv("FORECAST_FAIL_ERRNO");
    failing_at = at != nullptr ? std::strtoul(at, nullptr, 10) : 0;
    failing_errno = number != nullptr ? std::atoi(number) : EIO;
    sweep::mmap_failure = &mmap_failure;
    std::atexit(write_calls);
  }
};

const ArmFromEnvironment arm_now;

// The mode that an open which may create takes after its flags.
mode_t creation_mode(int flags, va_list rest) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, unsigned)) : 0;
}

}  // namespace

extern "C" {

ssize_t __wrap_read(int fd, void* bytes, std::size_t count) {
  if (fails(Call::read)) return -1;
  return __real_read(fd, bytes, count);
}

ssize_t __wrap_write(int fd, const void* bytes, std::size_t count) {
  if (fails(Call::write)) return -1;
  return __real_write(fd, bytes, count);
}

int __wrap_poll(pollfd* entries, nfds_t count, int timeout_ms) {
  if (fails(Call::poll)) return -1;
  return __real_poll(entries, count, timeout_ms);
}

int __wrap_select(int count, fd_set* reading, fd_set* writing, fd_set* failing, timeval* limit) {
  if (fails(Call::select)) return -1;
  return __real_select(count, reading, writing, failing, limit);
}

int __wrap_connect(int socket, const sockaddr* address, socklen_t length) {
  if (!fails(Call::connect)) {
    return __real_connect(socket, address, length);
  }
  // An interrupted connect goes on in the background, as the system's does.
  if (errno == EINTR) {
    static_cast<void>(__real_connect(socket, address, length));
    errno = EINTR;
  }
  return -1;
}

int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  if (fails(Call::tcsetattr)) return -1;
  return __real_tcsetattr(fd, when, settings);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (fails(Call::ioctl)) return -1;
  return __real_ioctl(fd, request, argument);
}

int __wrap_open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = creation_mode(flags, rest);
  va_end(rest);
  if (fails(Call::open)) return -1;
  return __real_open(path, flags, mode);
}

int __wrap_openat(int directory, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = creation_mode(flags, rest);
  va_end(rest);
  if (fails(Call::open)) return -1;
  return __real_openat(directory, path, flags, mode);
}

}  // extern "C"
