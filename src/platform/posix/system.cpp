#include "platform/posix/system.h"

#include <poll.h>
#include <sys/select.h>

#include "platform/files.h"

namespace platform::posix {

namespace {

namespace windows = file_error;

// errno → Windows error, for the file calls; map_windows_error turns the
// Windows error into the program's code. The socket calls report errno
// itself, and every socket failure ends as 57 but EINPROGRESS, which ends as
// 70 (map_socket_error in channels/tcp_channel.cpp).
constexpr ErrnoRow errno_rows[] = {
    {ENOENT, windows::path_not_found},
    {ENOTDIR, windows::path_not_found},
    {EACCES, windows::access_denied},  // also another user's link
    {EPERM, windows::access_denied},
    {EROFS, windows::access_denied},
    {EISDIR, windows::access_denied},
    {EWOULDBLOCK, windows::sharing_violation},  // a file held under a lock
    {EAGAIN, windows::sharing_violation},
    {ETXTBSY, windows::sharing_violation},
    {EMFILE, windows::too_many_open_files},
    {ENFILE, windows::too_many_open_files},
    {ENOSPC, windows::disk_full},
    {EDQUOT, windows::disk_full},
    {EFBIG, windows::disk_full},
    {ENOMEM, windows::not_enough_memory},
    {EBADF, windows::invalid_handle},
    {EINVAL, windows::invalid_parameter},
    {EIO, windows::gen_failure},
    {EPIPE, windows::broken_pipe},
};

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

std::span<const ErrnoRow> errno_table() {
  return errno_rows;
}

std::uint32_t windows_error_of(int number) {
  for (const ErrnoRow& row : errno_rows) {
    if (row.number == number) return row.windows_error;
  }
  return windows::internal_error;
}

Readiness wait_descriptor(int fd, Direction direction, int timeout_ms, Device device,
                          SystemError& error) {
  if (device == Device::terminal) {
    if (fd < 0) {
      // What select() would say, had it a set that could name the descriptor.
      error = SystemError{"select", EBADF};
      return Readiness::failed;
    }
    if (fd < FD_SETSIZE) return select_descriptor(fd, direction, timeout_ms, error);
  }
  // poll() passes over a negative descriptor: such a wait only times out.
  return poll_descriptor(fd, direction, timeout_ms, error);
}

}  // namespace platform::posix
