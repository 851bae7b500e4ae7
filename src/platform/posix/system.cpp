#include "platform/posix/system.h"

#include <poll.h>
#include <sys/select.h>

#include "platform/files.h"

namespace platform::posix {

namespace {

namespace windows = file_error;

// errno → Windows error → the program's code, which is also the exit code,
// for the file calls. The socket calls report errno itself, and every socket
// failure ends as 57 but EINPROGRESS, which ends as 70 (map_socket_error in
// channels/tcp_channel.cpp).
constexpr ErrnoRow errno_rows[] = {
    {ENOENT, windows::path_not_found, 76},
    {ENOTDIR, windows::path_not_found, 76},
    {EACCES, windows::access_denied, 70},  // also another user's link
    {EPERM, windows::access_denied, 70},
    {EROFS, windows::access_denied, 70},
    {EISDIR, windows::access_denied, 70},
    {EWOULDBLOCK, windows::sharing_violation, 70},  // a file held under a lock
    {EAGAIN, windows::sharing_violation, 70},
    {ETXTBSY, windows::sharing_violation, 70},
    {EMFILE, windows::too_many_open_files, 67},
    {ENFILE, windows::too_many_open_files, 67},
    {ENOSPC, windows::disk_full, 61},
    {EDQUOT, windows::disk_full, 61},
    {EFBIG, windows::disk_full, 61},
    {ENOMEM, windows::not_enough_memory, 7},
    {EBADF, windows::invalid_handle, 51},
    {EINVAL, windows::invalid_parameter, 5},
    {EIO, windows::gen_failure, 72},
    {EPIPE, windows::broken_pipe, 75},
};

Readiness poll_descriptor(int fd, Direction direction, int timeout_ms, SystemError& error) {
  pollfd entry{fd, static_cast<short>(direction == Direction::write ? POLLOUT : POLLIN), 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0) {
    error = SystemError::last();
    return error.number == EINTR ? Readiness::interrupted : Readiness::failed;
  }
  if (ready == 0) return Readiness::timed_out;
  if ((entry.revents & POLLNVAL) != 0) {
    // What select() reports for a descriptor that is not open.
    error = SystemError{EBADF};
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
    error = SystemError::last();
    return error.number == EINTR ? Readiness::interrupted : Readiness::failed;
  }
  return ready == 0 ? Readiness::timed_out : Readiness::ready;
}

}  // namespace

std::span<const ErrnoRow> errno_table() {
  return errno_rows;
}

std::uint32_t SystemError::windows_error() const {
  for (const ErrnoRow& row : errno_rows) {
    if (row.number == number) return row.windows_error;
  }
  return other_failure.windows_error;
}

Readiness wait_descriptor(int fd, Direction direction, int timeout_ms, Device device,
                          SystemError& error) {
  if (device == Device::terminal) {
    if (fd < 0) {
      error = SystemError{EBADF};
      return Readiness::failed;
    }
    if (fd < FD_SETSIZE) return select_descriptor(fd, direction, timeout_ms, error);
  }
  // poll() passes over a negative descriptor: such a wait only times out.
  return poll_descriptor(fd, direction, timeout_ms, error);
}

}  // namespace platform::posix
