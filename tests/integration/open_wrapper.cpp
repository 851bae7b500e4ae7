/*
 * Calls of openat come to __wrap_openat, which applies a pending failure or hook to an O_WRONLY
 * open and otherwise passes the call on; O_RDWR opens use up neither.
 */
#include "open_wrapper.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <utility>

namespace {

std::function<void(const char*)> pending_hook;
int pending_failure = 0;

}  // namespace

namespace open_wrapper {

void before_next_write_open(std::function<void(const char* name)> hook) {
  pending_hook = std::move(hook);
}

void fail_next_write_open(int number) {
  pending_failure = number;
}

}  // namespace open_wrapper

extern "C" int __real_openat(int directory, const char* name, int flags, mode_t mode);
extern "C" int __wrap_openat(int directory, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, unsigned));
    va_end(rest);
  }
  // Looked at before the hook: with both pending, this open fails and the hook waits for the next
  // one.
  if (pending_failure != 0 && (flags & O_ACCMODE) == O_WRONLY) {
    errno = pending_failure;
    pending_failure = 0;
    return -1;
  }
  if (pending_hook && (flags & O_ACCMODE) == O_WRONLY) {
    // Taken out before it runs, so that a write open inside the hook does not run it again.
    const std::function<void(const char*)> hook = std::move(pending_hook);
    pending_hook = nullptr;
    hook(name);
  }
  return __real_openat(directory, name, flags, mode);
}
