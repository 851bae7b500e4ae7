#include "platform/posix/system.h"

#include <poll.h>
#include <sys/select.h>

#include "platform/files.h"

namespace platform::posix {

namespace {

// The Windows error for failures that have no closer match
// (ERROR_INTERNAL_ERROR); the channel layer takes it as a path or file
// access error.
constexpr std::uint32_t other_failure = 1359;

Readiness poll_descriptor(int fd, Direction direction, int timeout_ms, SystemError& error) {
  pollfd entry{fd, static_cast<short>(direction == Direction::write ? POLLOUT : POLLIN), 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0) {
    error = SystemError::last("poll");
    return error.number == EINTR ? Readiness::interrupted : Readiness::failed;
  }
  if (ready == 0) return Readiness::timed_out;
  if ((entry.revents & POLLNVAL) != 0) {
    // What select() reports for a descriptor that is not open.
    error = SystemError{"poll", EBADF};
    return Readiness::failed;
  }
  return Readiness::ready;
}

Readiness select_descriptor(int fd, Direction direction, int timeout_ms, SystemError& error) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval limit{};
  limit.tv_sec = timeout_ms / 1000;
  limit.tv_usec = (timeout_ms % 1000) * 1000;
  const bool writing = direction == Direction::write;
  const int ready = ::select(fd + 1, writing ? nullptr : &set, writing ? &set : nullptr, nullptr,
                             timeout_ms < 0 ? nullptr : &limit);
  if (ready < 0) {
    error = SystemError::last("select");
    return error.number == EINTR ? Readiness::interrupted : Readiness::failed;
  }
  return ready == 0 ? Readiness::timed_out : Readiness::ready;
}

}  // namespace

std::uint32_t SystemError::windows_error() const {
  const int e = number;
  if (e == ENOENT || e == ENOTDIR) return file_error::path_not_found;
  if (e == EACCES || e == EPERM || e == EROFS || e == EISDIR) return file_error::access_denied;
  if (e == EWOULDBLOCK || e == EAGAIN || e == ETXTBSY) return file_error::sharing_violation;
  if (e == EMFILE || e == ENFILE) return file_error::too_many_open_files;
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return file_error::disk_full;
  if (e == ENOMEM) return file_error::not_enough_memory;
  if (e == EBADF) return file_error::invalid_handle;
  if (e == EINVAL) return file_error::invalid_parameter;
  if (e == EIO) return file_error::gen_failure;
  if (e == EPIPE) return file_error::broken_pipe;
  return other_failure;
}

Readiness wait_descriptor(int fd, Direction direction, int timeout_ms, Device device,
                          SystemError& error) {
  if (device == Device::terminal) {
    if (fd < 0) {
      error = SystemError{"select", EBADF};
      return Readiness::failed;
    }
    if (fd < FD_SETSIZE) return select_descriptor(fd, direction, timeout_ms, error);
  }
  // poll() passes over a negative descriptor: such a wait only times out.
  return poll_descriptor(fd, direction, timeout_ms, error);
}

}  // namespace platform::posix
