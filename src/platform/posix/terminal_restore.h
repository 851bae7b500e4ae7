#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

namespace platform::posix::terminal_restore {

// The one place that knows how to put the terminal back as the program found
// it, and how to live with the shell's job control. Raw mode and the screen's
// settings (colours, hidden cursor, no auto-wrap) must not outlive the
// process however it ends, nor stay while it is stopped, so this state is
// process-wide and is acted on from atexit and from signal handlers: every
// function here is async-signal-safe.

// Records raw mode on `fd`: `saved` is what to go back to, `raw` what to take
// again after a stop. Called before `raw` is applied.
void note_raw_mode(int fd, const termios& saved, const termios& raw);

// Records that `raw` is in force on the terminal (or no longer is).
void note_raw_applied(bool applied);

// True while the recorded raw mode is in force.
bool raw_applied();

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

// Sets `settings` on `fd` even from the background: a job that puts back
// what it changed must not be stopped for it.
bool set_settings(int fd, const termios& settings);

// True while this process's group is the foreground job of the terminal on
// `fd`, or the terminal has no job control for this process (it is not the
// controlling terminal).
bool is_foreground(int fd);

// Stops the process as a background job stops when it reads the terminal,
// until the shell continues it. False when that cannot stop it (the signal is
// ignored or blocked), so that the caller does not wait for it.
bool stop_for_input();

// A number that changes whenever what the screen knows of the terminal may
// have gone stale: after a resize, and after the process was stopped and
// continued.
std::uint32_t changes();

// A number that changes whenever the process is continued after a stop: the
// shell had the terminal meanwhile and wrote on it.
std::uint32_t continues();

// Records that auto-wrap is held off inside one write (or no longer is), so
// that a restore in the middle of it turns it on again.
void note_wrap_held(bool held);

// The cursor position question whose answer has not been read yet: recorded
// when it is asked on the terminal `fd` (-1 when answered), so that the
// answer is taken out of the input before the terminal is given back instead
// of being left for the shell.
void note_question(int fd);
bool question_pending();

// A cursor position as the terminal reports it, 1-based.
struct ReportedCursor {
  int row = 0;
  int column = 0;
};

// Reads the terminal byte by byte for the answer to the pending question, up
// to `bound_ms` (0: only what has come), so that nothing after the answer is
// taken. Bytes before it are kept for take_kept(). True, and the question no
// longer pending, when the answer came.
bool read_answer(int bound_ms, ReportedCursor& answer);

// Before the terminal is given back: waits up to `bound_ms`, and never
// longer than three seconds after the question was asked, for the answer to
// the pending question and drops it; the question is then forgotten. Only
// while raw mode is in force: in any other mode the terminal would already
// have echoed the answer.
void settle_question(int bound_ms);

// Moves the bytes that read_answer() read ahead of an answer into `out`
// (at most `capacity`); returns their count.
std::size_t take_kept(std::uint8_t* out, std::size_t capacity);

// Installs, once, the atexit hook and the signal handlers: every signal that
// ends the process by default restores the terminal first and then passes
// the signal on (to the handler that was there before, or to its default
// action); the stop signals put the terminal back, stop, and take it again on
// continuing; SIGWINCH and SIGCONT count as changes. Called by
// signals::set_dispositions at start-up, which owns the other signals.
void install_hooks();

}  // namespace platform::posix::terminal_restore
