#pragma once

#include <cstdint>

#include "platform/posix/signal_mask.h"

namespace platform::posix::terminal_signals {

// The signal hooks of the terminal: every way out restores it, a stop
// restores the user's settings and applies the mode again on continuing
// (terminal_modes.h), and what the screen must know (the shell had the
// terminal, the window was resized) is counted here.
//
// The picture on the screen may be stale when the job comes back from a
// stop, when it was found in the background, and after a resize; the screen
// then draws its unfinished line again on a fresh row. A SIGCONT with no
// stop before it, in the foreground, changed nothing.
//
// Handlers call only async-signal-safe functions.

// Installs, once, the atexit hook and the signal handlers: every signal that
// ends the process by default restores the terminal first and then passes
// the signal on (to the handler that was there before, or to its default
// action); the stop signals restore the user's settings, stop, and apply
// the mode again on continuing; SIGCONT and SIGWINCH are counted. Called
// when the process first attaches to, asks the size of or writes to a
// terminal: a run without one has nothing to restore, and leaves every
// signal as it found it (a short batch run is mostly start-up).
void install_hooks();

// Blocks, for the scope of the result, every signal whose handler reads or
// writes the terminal's records, so that the main flow can change them.
SignalMaskGuard handlers_blocked();

// Stops the process as a background job stops when it reads the terminal,
// until the shell continues it. False when that cannot stop it (the signal is
// ignored or blocked), so that the caller does not wait for it.
bool stop_for_input();

// A count that grows whenever the shell had the terminal: the job came back
// from a stop, or was found in the background.
std::uint32_t shell_turns();
void note_shell_turn();

// A count that grows with every resize, and the monotonic time of the last
// one in milliseconds.
std::uint32_t resizes();
long long last_resize_ms();
long long monotonic_ms();

// The screen's writes to the terminal `fd`: while one is under way an ending
// signal resets the colours after its cut-off text.
void note_write(int fd, bool under_way);

// Restores everything: the user's settings, and the colours after a write
// cut short.
// Once; later calls do nothing until a mode is set again.
void restore_now();

}  // namespace platform::posix::terminal_signals
