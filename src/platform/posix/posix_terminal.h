#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/raw_mode.h"

namespace platform::posix {

// An owned file descriptor, closed when it goes.
class TerminalFd {
 public:
  TerminalFd() = default;
  explicit TerminalFd(int fd) : fd_(fd) {}
  ~TerminalFd() { reset(); }
  TerminalFd(const TerminalFd&) = delete;
  TerminalFd& operator=(const TerminalFd&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1);

  // Gives up ownership without closing.
  int release();

 private:
  int fd_ = -1;
};

// A 1-based cursor position as the terminal reports it.
struct ReportedPosition {
  int row = 0;
  int column = 0;
};

// The terminal that the screen and the keys share. It owns the console input
// (the controlling terminal, opened read-write and held in raw mode) and the
// bytes read from it that nobody has taken yet, so that keys typed while the
// screen waited for the cursor report still reach the line input. All output
// goes through send().
class PosixTerminal {
 public:
  // `input_path` names the console input: "/dev/tty" for the program, the
  // slave side of a pseudo-terminal in tests.
  explicit PosixTerminal(std::string input_path);
  ~PosixTerminal();
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // Opens the console input in raw mode, once; later calls give the same
  // descriptor. -1 when there is no terminal to open.
  int open_input();
  void close_input();
  int input_fd() const { return input_.get(); }

  enum class InputStatus : std::uint8_t { bytes, nothing, closed };

  // Appends the bytes that are there, waiting up to `timeout_ms` (-1 for no
  // limit) for some. `nothing` after a time-out or a signal, `closed` when
  // the input is not open or has gone away.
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
  // `timeout_ms` for the answer on the console input. Other bytes that arrive
  // meanwhile are kept for read_input(). Nothing when there is no answer.
  std::optional<ReportedPosition> query_cursor(int fd, std::string_view preamble, int timeout_ms);

 private:
  InputStatus read_some(std::vector<std::uint8_t>& bytes, int timeout_ms);

  std::string input_path_;
  TerminalFd input_;
  RawMode raw_mode_;
  std::deque<std::uint8_t> unread_;
  int output_fd_ = -1;
  std::uint64_t write_calls_ = 0;
};

}  // namespace platform::posix
