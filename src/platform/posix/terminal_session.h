#pragma once

#include <cstdint>

namespace platform::posix::terminal_session {

// Giving and taking the terminal, in one place. The rule:
//
// The terminal is borrowed. It is the user's except while this process is
// its foreground job and holds one of two settings on it: `quiet` (no echo)
// for the whole run, so that keys typed meanwhile never land on the
// program's rows and stay queued for whoever reads next; `keys` (raw mode)
// while the prompt reads keys. Nothing else is ever changed: no output mode,
// no auto-wrap, and the cursor's visibility only where the program hid it.
//
// Taking is done afresh every time: the settings in force are read and kept
// as what to give back, and the held ones are made from them. So whatever the
// user changed while the job was stopped is what they get back. The job
// takes only in the foreground: at start-up, when the prompt starts, at every
// wake of the wait for keys (a stop that cannot be caught, or a shell, may
// have put other settings in force), and on continuing in the foreground.
// A background job touches nothing.
//
// Giving back restores the kept settings exactly: at every stop (SIGTSTP,
// SIGTTIN, SIGTTOU: give back, stop, take again on continuing), when the run
// ends, at exit, and at every signal that ends the process, which is then
// passed on so that the parent sees it.
//
// The picture on the screen may be stale when the job comes back from a
// stop, when it was found in the background, and after a resize; the screen
// then draws its unfinished line again on a fresh row. A SIGCONT with no
// stop before it, in the foreground, changed nothing.
//
// Handlers call only async-signal-safe functions; the main flow holds the
// signals back while it changes the records that they read.

enum class Hold : std::uint8_t { none, quiet, keys };

// The terminal whose settings are held: the console input (-1: none).
void attach(int fd);

// Sets what is held while this process is the foreground job, and takes it
// now if it is; `none` gives the settings back. True when the held settings
// are in force afterwards.
bool hold(Hold what);
Hold held();

// Makes sure that the held settings are in force, taking them afresh when the
// terminal holds others. False when this process is not the foreground job
// (nothing is taken then) or nothing is held.
bool take();

// True while this process's group is the foreground job of the terminal on
// `fd`, or the terminal has no job control for this process.
bool is_foreground(int fd);

// Stops the process as a background job stops when it reads the terminal,
// until the shell continues it. False when that cannot stop it (the signal is
// ignored or blocked), so that the caller does not wait for it.
bool stop_for_input();

// A count that grows whenever the job came back from a stop or was found in
// the background: the shell had the terminal meanwhile.
std::uint32_t returns();
void note_away();

// A count that grows with every resize, and the monotonic time of the last
// one in milliseconds.
std::uint32_t resizes();
long long last_resize_ms();
long long monotonic_ms();

// The screen's writes to the terminal `fd`: while one is under way an ending
// signal resets the colours after its cut-off text.
void note_write(int fd, bool under_way);

// Records that the program hid the cursor on `fd` (or showed it again), so
// that it is shown again however the process ends.
void note_cursor_hidden(int fd, bool hidden);

// Gives everything back: the settings, and the cursor if it was hidden.
// Once; later calls do nothing until something is held again.
void restore_now();

// Installs, once, the atexit hook and the signal handlers: every signal that
// ends the process by default restores the terminal first and then passes
// the signal on (to the handler that was there before, or to its default
// action); the stop signals give back, stop, and take again on continuing;
// SIGCONT and SIGWINCH are counted. Called when the process first attaches,
// writes to or hides the cursor on a terminal: a run without one has nothing
// to give back, and leaves every signal as it found it (a short batch run is
// mostly start-up).
void install_hooks();

}  // namespace platform::posix::terminal_session
