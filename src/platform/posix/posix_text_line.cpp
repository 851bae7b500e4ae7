#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/out_of_memory.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/system.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

namespace {

// A log whose reader has gone away (a pipe) must fail the line, not end the
// run before the page is saved: SIGPIPE is held back for the write, and the
// one that the write raised is taken off again, whatever the signal's
// disposition.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::sigprocmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    if (!was_pending_) {
      const timespec at_once{};
      while (::sigtimedwait(&pipe_, nullptr, &at_once) == -1 && errno == EINTR) {
      }
    }
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
};

}  // namespace

// A line for a file or a pipe, read later as UTF-8 text: each byte goes as
// its glyph, exactly as the terminal would show it, so a control byte in a
// ZIP code never acts as a control code in a log either.
bool PosixScreen::write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) {
  return failing_without_memory([&] {
    std::string line;
    line.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i) vt::append_glyph(line, bytes[i]);
    line.push_back('\n');
    const PipeSignalHeld held;
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written =
          retry_interrupted([&] { return ::write(descriptor(handle), rest.data(), rest.size()); });
      if (written <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  });
}

}  // namespace platform::posix
