#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/raw_mode.h"
#include "platform/posix/unique_fd.h"

namespace platform::posix {

// A 1-based cursor position as the terminal reports it.
struct ReportedPosition {
  int row = 0;
  int column = 0;
};

// The terminal that the screen and the keys share. It owns the console input
// (the controlling terminal, opened read-write) and the bytes read from it
// that nobody has taken yet, so that keys typed while the screen waited for
// the cursor report still reach the line input. All output goes through
// send().
//
// The terminal is borrowed: its modes belong to the shell except while keys
// are read in the foreground. Raw mode is taken when the first key is read,
// and checked again every time the wait for keys wakes, since a stop that
// cannot be caught or a shell that takes the terminal back does not tell. A
// background job that comes to read keys stops as any background reader
// does, until the shell brings it to the foreground.
class PosixTerminal {
 public:
  // How long the first cursor report may take: a slow link (a long remote
  // session) answers in a few hundred milliseconds. Later questions wait
  // three times the first one's round trip, within these limits.
  static constexpr int first_reply_ms = 1000;
  static constexpr int later_reply_min_ms = 200;

  // How often the wait for keys wakes, while the job is not the foreground
  // job in raw mode, to see whether it was moved to the foreground without a
  // signal (a shell does not continue a job that is already running).
  static constexpr int key_check_ms = 250;

  // `input_path` names the console input: "/dev/tty" for the program, the
  // slave side of a pseudo-terminal in tests.
  explicit PosixTerminal(std::string input_path);
  ~PosixTerminal();
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // Opens the console input, once; later calls give the same descriptor. -1
  // when there is no terminal to open. The terminal's modes stay as they are.
  int open_input();

  // Makes the console input ready for keys: open, and in raw mode while this
  // process is the foreground job (taken again after a stop, or whenever the
  // terminal is found in other settings). A background job stops until it is
  // continued in the foreground. False when no keys can be read.
  bool take_keys();
  void close_input();
  int input_fd() const { return input_.get(); }

  // True once keys are being read: the line being typed is on the screen.
  bool reading_keys() const { return reading_keys_; }

  // Called each time the wait for keys wakes in the foreground, before the
  // keys are read: the screen sees there whether the job was away.
  void on_wake(std::function<void()> hook) { wake_hook_ = std::move(hook); }

  enum class InputStatus : std::uint8_t { bytes, nothing, closed };

  // Takes the keys (see take_keys) and appends the bytes that are there,
  // waiting up to `timeout_ms` (-1 for no limit) for some. `nothing` after a
  // time-out or a signal, `closed` when the input is not open, has gone away
  // or cannot be read by this job.
  InputStatus read_input(std::vector<std::uint8_t>& bytes, int timeout_ms);

  // Writes all `bytes` to `fd` in one write call (more only if the terminal
  // takes them in parts).
  bool send(int fd, std::string_view bytes);

  // Records that settings of the terminal on `fd` were changed (colours,
  // cursor); they are reset at exit and when this object goes.
  void note_output(int fd);

  // True when `fd` is the terminal that keys are read from, the only one
  // whose answers reach this program.
  bool is_input_terminal(int fd);

  // Sends `preamble` and the cursor position query to `fd` and waits for the
  // answer on the console input, in raw mode for the while if keys are not
  // being read yet. Other bytes that arrive meanwhile are kept for
  // read_input(). Asked only of the console input's own terminal, and only
  // by the foreground job: any other answer would land in a shell's input.
  // Nothing when there is no answer in time (a late one is taken out of the
  // input when it comes), or no question was asked.
  std::optional<ReportedPosition> query_cursor(int fd, std::string_view preamble);

  // Takes a late answer out of the input if it has come, without waiting.
  void take_late_reply();

 private:
  std::optional<ReportedPosition> ask_cursor(int fd, std::string_view preamble, int timeout_ms);
  InputStatus read_some(std::vector<std::uint8_t>& bytes, int timeout_ms);
  void drop_late_reply(std::vector<std::uint8_t>& bytes);
  void keep_settled_bytes();
  void answered();

  std::string input_path_;
  UniqueFd input_;
  RawMode raw_mode_;
  bool reading_keys_ = false;
  bool raw_for_reply_ = false;
  int round_trip_ms_ = -1;
  bool asked_before_ = false;
  std::deque<std::uint8_t> unread_;
  int output_fd_ = -1;
  std::function<void()> wake_hook_;
};

}  // namespace platform::posix
