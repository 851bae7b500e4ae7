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

}  // namespace

bool RawMode::enter(int fd) {
  leave();
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  saved_ = settings;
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
  raw_ = settings;
  terminal_restore::note_raw_mode(fd, saved_, raw_);
  // TCSANOW, not TCSAFLUSH: keys typed ahead of the prompt belong to the line.
  if (::tcsetattr(fd, TCSANOW, &raw_) != 0) {
    terminal_restore::forget_raw_mode(fd);
    return false;
  }
  terminal_restore::note_raw_applied(true);
  fd_ = fd;
  return true;
}

bool RawMode::take_again() {
  if (fd_ < 0) return false;
  if (terminal_restore::raw_applied()) return true;
  if (!terminal_restore::is_foreground(fd_)) return false;
  if (::tcsetattr(fd_, TCSANOW, &raw_) != 0) return false;
  terminal_restore::note_raw_applied(true);
  return true;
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
