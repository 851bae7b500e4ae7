#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/system.h"

namespace platform::posix {

// What a descriptor that takes nothing more for now (EAGAIN: it was left
// non-blocking) makes a write-all do.
enum class WhenFull : std::uint8_t {
  // The write ends there, failed.
  stop,
  // It waits until the descriptor takes more; for terminals, which a user
  // may have left non-blocking.
  wait,
};

// How a write-all ended: the bytes written, and the errno of the call that
// failed (0 when every byte was written, or when a write took nothing).
struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;
};

// Writes all `count` bytes to `fd`, in as many write calls as the descriptor
// takes them in, each made again after a signal interrupts it. It ends early
// at a write that fails or takes nothing. Async-signal-safe with
// WhenFull::stop, so that a signal handler writes its reset with it too.
WriteOutcome write_all(int fd, const void* bytes, std::size_t count,
                       WhenFull when_full = WhenFull::stop);

// write_all(), and once more for what a failed write did not take: a failure
// that passes (a device that refused once) then costs the bytes nothing. True
// when every byte was written.
bool write_all_or_retry_once(int fd, const void* bytes, std::size_t count,
                             WhenFull when_full = WhenFull::stop);

}  // namespace platform::posix
