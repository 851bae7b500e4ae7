#pragma once

#include <cstdint>

namespace platform::posix::terminal_modes {

// The terminal's modes, in one place. The rule:
//
// The terminal is borrowed. It is the user's except while this process is
// its foreground job and has one of two modes applied to it: no-echo mode
// for the whole run, so that keys typed meanwhile never land on the
// program's rows and stay queued for whoever reads next; raw mode while the
// prompt reads keys, from the first key it waits for to the Enter, after
// which no-echo mode comes back at once, so that what follows the Enter
// reaches whoever reads next as the lines that were typed. Nothing else is
// ever changed: no output mode, no auto-wrap, and the cursor's visibility
// only where the program hid it.
//
// A mode is applied afresh every time: the settings in force are read and
// kept as the user's, and the mode is made from them. So whatever the user
// changed while the job was stopped is what they get back. The job applies
// a mode only in the foreground: at start-up, when the prompt starts, at
// every wake of the wait for keys (a stop that cannot be caught, or a shell,
// may have put other settings in force), and on continuing in the
// foreground. A background job touches nothing.
//
// The user's settings are restored exactly: at every stop (SIGTSTP,
// SIGTTIN, SIGTTOU: restore, stop, apply again on continuing), when the run
// ends, at exit, and at every signal that ends the process
// (terminal_signals.h).
//
// Signal handlers call only async-signal-safe functions; the main flow
// blocks the handled signals while it changes the records that they read.

enum class Mode : std::uint8_t { user, no_echo, raw };

// The terminal whose modes these are: the console input (-1: none).
void attach(int fd);
// The descriptor attached (-1: none); async-signal-safe.
int attached();

// Sets the mode that this process wants while it is the foreground job, and
// applies it now if it is; `user` restores the user's settings. True when
// the mode is in force afterwards.
bool set_mode(Mode mode);
Mode mode();

// Makes sure that the mode set is in force, applying it afresh when the
// terminal has other settings. False when this process is not the
// foreground job (nothing is applied then) or the mode is `user`.
bool apply();

// True while this process's group is the foreground job of the terminal on
// `fd`, or the terminal has no job control for this process.
bool is_foreground(int fd);

// For the signal handlers, async-signal-safe; the handlers that call these
// cannot interrupt the main flow's changes (terminal_signals.h blocks them).

// Restores the user's settings if the mode applied is still in force, and
// wants the user's settings from now on: the way out.
void restore_for_good();

// Restores the user's settings if this process is the foreground job: a
// background job has nothing of its own in force. The mode stays wanted.
void restore_for_stop();

// After a continue: applies the mode wanted again if this process is the
// foreground job. `in_background` when a mode is wanted and the shell still
// has the terminal.
enum class Continued : std::uint8_t { nothing_wanted, applied, in_background };
Continued apply_after_continue();

}  // namespace platform::posix::terminal_modes
