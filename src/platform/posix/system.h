#pragma once

#include <cerrno>
#include <cstdint>
#include <span>

namespace platform::posix {

// The system calls of the POSIX backend that more than one file needs, each
// written once: the restart after a signal, the wait on a descriptor, and the
// error of a failed call.

// The Windows error number that stands for the errno `number`, as the file
// calls report it (errno_table); ERROR_INTERNAL_ERROR for failures without a
// closer match.
std::uint32_t windows_error_of(int number);

// A failed system call: its name and errno as it stood right after it, so
// that a test or a log can say which call failed and why.
struct SystemError {
  // The system call by its POSIX name ("open", "connect"); empty while
  // nothing has failed.
  const char* call = "";
  int number = 0;

  // The failure that errno reports for the call `call` that has just failed.
  static SystemError last(const char* call) { return SystemError{call, errno}; }

  std::uint32_t windows_error() const { return windows_error_of(number); }
};

// One row of the table from errno to the Windows error that the file calls
// report. The code that each Windows error ends as, which is also the exit
// code, is map_windows_error's (errors/windows_errors.cpp) alone.
struct ErrnoRow {
  int number;
  std::uint32_t windows_error;
};

// Every errno that has a Windows error of its own, in the order looked up;
// every other errno becomes file_error::internal_error.
std::span<const ErrnoRow> errno_table();

// The descriptor behind a handle or a socket of the seam.
inline int descriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Makes `call` again for as long as a signal interrupts it (-1 with EINTR),
// and returns what the last call returned. Only for calls where a restart is
// right: not for close(), whose descriptor is gone after an interruption all
// the same, and not for a wait that must return so that the caller notices
// the signal.
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

enum class Direction : std::uint8_t { read, write };

// What a descriptor is, as far as waiting on it goes.
enum class Device : std::uint8_t {
  // Waited on with poll(), which has no limit on descriptor numbers.
  any,
  // Waited on with select(): on some systems poll() does not work on
  // terminal devices at all. Only a descriptor beyond FD_SETSIZE, which
  // select() cannot name, is left to poll().
  terminal,
};

enum class Readiness : std::uint8_t { ready, timed_out, interrupted, failed };

// One wait, of at most `timeout_ms` milliseconds (-1 for no limit), until
// `fd` can be read or written without blocking; an error or a hang-up counts
// as ready, so that the next read or write reports it. A signal ends the wait
// with `interrupted` and is never waited through here: the caller decides
// whether to wait again (and for how long) or to see to the signal first. On
// `failed`, `error` says why; a descriptor that is not open fails with EBADF.
// A negative descriptor fails on a terminal; poll() passes over it, so that
// a wait on it with `any` only times out.
Readiness wait_descriptor(int fd, Direction direction, int timeout_ms, Device device,
                          SystemError& error);

}  // namespace platform::posix
