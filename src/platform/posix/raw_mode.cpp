#include "platform/posix/raw_mode.h"

#include "platform/posix/terminal_restore.h"

namespace platform::posix {

bool RawMode::enter(int fd) {
  leave();
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  saved_ = settings;
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  // A read returns as soon as one byte is there; the waiting is done in poll.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  terminal_restore::install_hooks();
  terminal_restore::note_raw_mode(fd, saved_);
  // TCSANOW, not TCSAFLUSH: keys typed ahead of the prompt belong to the line.
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
    terminal_restore::forget_raw_mode(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void RawMode::leave() {
  if (fd_ < 0) return;
  terminal_restore::forget_raw_mode(fd_);
  ::tcsetattr(fd_, TCSANOW, &saved_);
  fd_ = -1;
}

}  // namespace platform::posix
