#include "platform/posix/write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::posix {

namespace {

// One write() hands over at most this much, the most that Linux takes in one
// call (and less than the INT_MAX that some systems refuse beyond); larger
// writes take several.
constexpr std::size_t largest_write = 0x7FFFF000;

}  // namespace

WriteOutcome write_all(int fd, const void* bytes, std::size_t count, WhenFull when_full) {
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  WriteOutcome outcome;
  while (outcome.written < count) {
    const std::size_t piece = std::min(count - outcome.written, largest_write);
    const ssize_t wrote = retry_interrupted([&] { return ::write(fd, next, piece); });
    if (wrote > 0) {
      outcome.written += static_cast<std::size_t>(wrote);
      next += wrote;
      continue;
    }
    // A device that takes nothing more ends the write; the short count tells
    // the caller.
    if (wrote == 0) break;
    const int error = errno;
    if (error == EAGAIN && when_full == WhenFull::wait) {
      SystemError wait_error;
      // A signal during the wait only leads to the next write.
      const Readiness ready =
          wait_descriptor(fd, Direction::write, -1, Device::terminal, wait_error);
      if (ready != Readiness::failed) continue;
      outcome.error = wait_error.number;
      break;
    }
    outcome.error = error;
    break;
  }
  return outcome;
}

bool write_all_or_retry_once(int fd, const void* bytes, std::size_t count, WhenFull when_full) {
  const std::size_t written = write_all(fd, bytes, count, when_full).written;
  if (written == count) return true;
  const auto* rest = static_cast<const std::uint8_t*>(bytes) + written;
  return write_all(fd, rest, count - written, when_full).written == count - written;
}

}  // namespace platform::posix
