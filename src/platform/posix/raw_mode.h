#pragma once

#include <termios.h>

namespace platform::posix {

// Raw mode on a terminal for as long as the guard lives: no line editing, no
// echo, no flow control and no CR to LF translation, so that every key
// reaches the program as typed; Ctrl+C and Ctrl+\ arrive as keys, not as
// signals. The suspend key still stops the job, as in every program under a
// shell with job control. Output processing is left alone. The settings are
// also handed to terminal_restore, so that exit, ending signals and stops
// put the terminal back too, and a continued job takes raw mode again.
class RawMode {
 public:
  RawMode() = default;
  ~RawMode() { leave(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // False when `fd` is no terminal or refuses the change.
  bool enter(int fd);
  void leave();

  // True between enter() and leave(), whether or not a stop has put the
  // terminal back meanwhile.
  bool active() const { return fd_ >= 0; }

  // Takes raw mode again when the terminal is found in other settings (a
  // stop put it back, or someone else changed it); those settings are then
  // the ones given back. Only the foreground job may; false when raw mode is
  // not in force afterwards.
  bool take_again();

 private:
  bool apply(int fd, const termios& base);

  int fd_ = -1;
  termios saved_{};
  termios raw_{};
};

}  // namespace platform::posix
