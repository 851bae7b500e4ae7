#include "platform/posix/raw_mode.h"

#include <unistd.h>

#include "platform/posix/terminal_restore.h"

namespace platform::posix {

namespace {

// No key of the terminal's own: the key is read as its byte instead.
cc_t disabled_key(int fd) {
#ifdef _POSIX_VDISABLE
  (void)fd;
  return _POSIX_VDISABLE;
#else
  const long value = ::fpathconf(fd, _PC_VDISABLE);
  return value < 0 ? 0 : static_cast<cc_t>(value);
#endif
}

// The settings that make `base` raw.
termios raw_from(const termios& base, int fd) {
  termios settings = base;
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // Signals stay on for the suspend key alone.
  settings.c_lflag |= ISIG;
  settings.c_cc[VINTR] = disabled_key(fd);
  settings.c_cc[VQUIT] = disabled_key(fd);
#ifdef VDSUSP
  settings.c_cc[VDSUSP] = disabled_key(fd);
#endif
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  // A read returns as soon as one byte is there; the waiting is done in poll.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// True when `current` reads keys as `raw` does, in the flags that raw mode
// changes (a driver may adjust others on its own).
bool same_input_settings(const termios& current, const termios& raw) {
  constexpr tcflag_t input_flags =
      IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
  constexpr tcflag_t local_flags = ECHO | ECHONL | ICANON | IEXTEN | ISIG;
  return (current.c_iflag & input_flags) == (raw.c_iflag & input_flags) &&
         (current.c_lflag & local_flags) == (raw.c_lflag & local_flags) &&
         current.c_cc[VMIN] == raw.c_cc[VMIN] && current.c_cc[VTIME] == raw.c_cc[VTIME] &&
         current.c_cc[VINTR] == raw.c_cc[VINTR] && current.c_cc[VQUIT] == raw.c_cc[VQUIT];
}

}  // namespace

bool RawMode::apply(int fd, const termios& base) {
  saved_ = base;
  raw_ = raw_from(base, fd);
  terminal_restore::note_raw_mode(fd, saved_, raw_);
  // TCSANOW, not TCSAFLUSH: keys typed ahead of the prompt belong to the line.
  if (::tcsetattr(fd, TCSANOW, &raw_) != 0) {
    terminal_restore::forget_raw_mode(fd);
    fd_ = -1;
    return false;
  }
  terminal_restore::note_raw_applied(true);
  fd_ = fd;
  return true;
}

bool RawMode::enter(int fd) {
  leave();
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  return apply(fd, settings);
}

bool RawMode::take_again() {
  if (fd_ < 0) return false;
  if (!terminal_restore::is_foreground(fd_)) return false;
  // What the terminal holds now counts, not what was last set: a stop that
  // could not be caught, or the shell, may have put other settings there.
  termios current{};
  if (::tcgetattr(fd_, &current) != 0) return false;
  if (same_input_settings(current, raw_)) {
    terminal_restore::note_raw_applied(true);
    return true;
  }
  // The settings found are the user's now, and what is given back later.
  return apply(fd_, current);
}

void RawMode::leave() {
  if (fd_ < 0) return;
  const bool in_force = terminal_restore::raw_applied();
  terminal_restore::forget_raw_mode(fd_);
  // A stop already put the settings back; the shell may have others now.
  if (in_force) terminal_restore::set_settings(fd_, saved_);
  fd_ = -1;
}

}  // namespace platform::posix
