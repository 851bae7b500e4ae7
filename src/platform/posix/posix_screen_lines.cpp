#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <optional>

#include "platform/posix/posix_screen.h"
#include "platform/posix/signal_mask.h"
#include "platform/posix/system.h"
#include "platform/posix/write_all.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

namespace {

// A log whose reader has gone away (a pipe) must fail the line, not end the
// run before the page is saved: SIGPIPE is blocked for the write, and the
// one that the write raised is taken off again, whatever the signal's
// disposition. Where the screen's first line finds it at SIG_IGN (as the
// program sets it at start-up, for good) nothing needs blocking, and each
// row is spared four calls.
class PipeSignalBlocked {
 public:
  explicit PipeSignalBlocked(bool needed) {
    if (!needed) return;
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_.emplace(SIG_BLOCK, signal_set({SIGPIPE}));
  }
  ~PipeSignalBlocked() {
    if (!blocked_) return;
    // Only a signal that is there is waited for, so the wait ends at once.
    sigset_t pending;
    sigemptyset(&pending);
    if (!was_pending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const sigset_t pipe = signal_set({SIGPIPE});
      int taken = 0;
      ::sigwait(&pipe, &taken);
    }
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  // Puts the mask back as the last step, after the pending signal is gone.
  std::optional<SignalMaskGuard> blocked_;
  bool was_pending_ = false;
};

}  // namespace

// A line for a file or a pipe, read later as UTF-8 text: each byte goes as
// its glyph, exactly as the terminal would show it, so a control byte in a
// ZIP code never acts as a control code in a log either. It needs no
// memory, so that a run that has run out of it can still say so.
bool PosixScreen::write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) {
  if (!pipe_signal_ignored_) pipe_signal_ignored_ = is_ignored(SIGPIPE);
  const PipeSignalBlocked blocked(!*pipe_signal_ignored_);
  const int fd = descriptor(handle);
  std::array<char, 1024> staged;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (used + vt::max_utf8_length > staged.size()) {
      if (!write_all_or_retry_once(fd, staged.data(), used)) return false;
      used = 0;
    }
    used += vt::encode_glyph(bytes[i], staged.data() + used);
  }
  staged[used++] = '\n';
  return write_all_or_retry_once(fd, staged.data(), used);
}

}  // namespace platform::posix
