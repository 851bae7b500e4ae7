#pragma once

#include <termios.h>

namespace platform::posix::terminal_restore {

// The one place that knows how to put the terminal back as the program found
// it. Raw mode and the screen's settings (colours, hidden cursor, no
// auto-wrap) must not outlive the process however it ends, so this state is
// process-wide and is acted on from atexit and from fatal signal handlers:
// every function here is async-signal-safe.

// Records the settings to restore on `fd` before raw mode is entered.
void note_raw_mode(int fd, const termios& saved);

// Forgets the raw-mode record without restoring: its owner restores itself.
void forget_raw_mode(int fd);

// Records that the screen has changed settings of the terminal on `fd`.
void note_output(int fd);

// Forgets the output record if it names `fd`. True when it did, so that the
// caller resets the terminal itself and exactly one reset is sent.
bool forget_output(int fd);

// Restores the saved termios and resets the screen's settings, once; later
// calls do nothing until something is recorded again.
void restore_now();

// Installs the atexit hook and the fatal signal handlers, once. A handler
// restores the terminal, then passes the signal on: to the handler that was
// there before, or to its default action.
void install_hooks();

}  // namespace platform::posix::terminal_restore
