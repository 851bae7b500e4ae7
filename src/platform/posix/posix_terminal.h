#pragma once

#include <cstdint>
#include <deque>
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
// The terminal's modes belong to the shell until keys are to be read: raw
// mode is taken when the first key is read (and held until the input is
// closed), and only by the foreground job. A background job that comes to
// read keys stops as any background reader does, until the shell brings it to
// the foreground.
class PosixTerminal {
 public:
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
  // process is the foreground job (taken again after a stop). A background
  // job stops until it is continued in the foreground. False when no keys
  // can be read.
  bool take_keys();
  void close_input();
  int input_fd() const { return input_.get(); }

  enum class InputStatus : std::uint8_t { bytes, nothing, closed };

  // Takes the keys (see take_keys) and appends the bytes that are there,
  // waiting up to `timeout_ms` (-1 for no limit) for some. `nothing` after a
  // time-out or a signal, `closed` when the input is not open, has gone away
  // or cannot be read by this job.
  InputStatus read_input(std::vector<std::uint8_t>& bytes, int timeout_ms);

  // Writes all `bytes` to `fd` in one write call (more only if the terminal
  // takes them in parts).
  bool send(int fd, std::string_view bytes);

  // The count of write calls made so far.
  std::uint64_t write_calls() const { return write_calls_; }

  // Records that settings of the terminal on `fd` were changed (colours,
  // cursor, auto-wrap); they are reset at exit and when this object goes.
  void note_output(int fd);

  // Sends `preamble` and the cursor position query to `fd` and waits up to
  // `timeout_ms` for the answer on the console input, in raw mode for the
  // while if keys are not being read yet. Other bytes that arrive meanwhile
  // are kept for read_input(). Only the foreground job asks: the answer to a
  // background job's question would land in the shell's input. Nothing when
  // there is no answer, or no question was asked.
  std::optional<ReportedPosition> query_cursor(int fd, std::string_view preamble, int timeout_ms);

 private:
  std::optional<ReportedPosition> ask_cursor(int fd, std::string_view preamble, int timeout_ms);
  InputStatus read_some(std::vector<std::uint8_t>& bytes, int timeout_ms);

  std::string input_path_;
  UniqueFd input_;
  RawMode raw_mode_;
  std::deque<std::uint8_t> unread_;
  int output_fd_ = -1;
  std::uint64_t write_calls_ = 0;
};

}  // namespace platform::posix
