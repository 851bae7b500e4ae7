#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/posix/posix_screen.h"
#include "platform/posix/system.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

namespace {

bool pipe_signal_is_ignored() {
  struct sigaction current {};
  return ::sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

// A log whose reader has gone away (a pipe) must fail the line, not end the
// run before the page is saved: SIGPIPE is held back for the write, and the
// one that the write raised is taken off again, whatever the signal's
// disposition. Where the screen's first line finds it ignored (as the
// program sets it at start-up, for good) nothing needs holding, and each row
// is spared four calls.
class PipeSignalHeld {
 public:
  explicit PipeSignalHeld(bool needed) : holding_(needed) {
    if (!holding_) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::sigprocmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    if (!holding_) return;
    // Only a signal that is there is waited for, so the wait ends at once.
    sigset_t pending;
    sigemptyset(&pending);
    if (!was_pending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      int taken = 0;
      ::sigwait(&pipe_, &taken);
    }
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool holding_;
  bool was_pending_ = false;
};

bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = retry_interrupted([&] { return ::write(fd, bytes, count); });
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

// A line for a file or a pipe, read later as UTF-8 text: each byte goes as
// its glyph, exactly as the terminal would show it, so a control byte in a
// ZIP code never acts as a control code in a log either. It needs no
// memory, so that a run that has run out of it can still say so.
bool PosixScreen::write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) {
  if (!pipe_signal_ignored_) pipe_signal_ignored_ = pipe_signal_is_ignored();
  const PipeSignalHeld held(!*pipe_signal_ignored_);
  const int fd = descriptor(handle);
  std::array<char, 1024> staged;
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (used + vt::max_utf8_length > staged.size()) {
      if (!write_all(fd, staged.data(), used)) return false;
      used = 0;
    }
    used += vt::encode_glyph(bytes[i], staged.data() + used);
  }
  staged[used++] = '\n';
  return write_all(fd, staged.data(), used);
}

}  // namespace platform::posix
