#pragma once

#include <termios.h>

namespace platform::posix {

// Raw mode on a terminal for as long as the guard lives: no line editing, no
// echo, no signals from Ctrl+C or Ctrl+Z, no flow control and no CR to LF
// translation, so that every key reaches the program as typed. Output
// processing is left alone. The saved settings are also handed to
// terminal_restore so that exit and fatal signals restore them too.
class RawMode {
 public:
  RawMode() = default;
  ~RawMode() { leave(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // False when `fd` is no terminal or refuses the change.
  bool enter(int fd);
  void leave();

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace platform::posix
