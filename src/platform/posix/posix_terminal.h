#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

// The terminal that the screen and the keys share: the console input (the
// controlling terminal, opened read-write), its character set, and the one
// way bytes reach it. It reads no byte that the line does not need, one at a
// time, so that whatever follows the Enter stays for the shell; the
// terminal's modes are terminal_modes'.
class PosixTerminal {
 public:
  // How often the wait for keys wakes while nothing is typed, to see what no
  // signal tells: a move to the foreground (a shell does not continue a job
  // that is already running), or settings that another party changed.
  static constexpr int key_check_ms = 250;

  // `input_path` names the console input: "/dev/tty" for the program, the
  // slave side of a pseudo-terminal in tests. It must outlive this object.
  PosixTerminal(const char* input_path, vt::Charset charset);
  ~PosixTerminal();
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  // The character set of the locale's terminal: the codeset in the locale's
  // name (LC_ALL, LC_CTYPE, LANG), or nl_langinfo(CODESET) after
  // setlocale(LC_CTYPE, "") for a name without one.
  static vt::Charset locale_charset();

  vt::Charset charset() const { return charset_; }

  // Opens the console input, once; later calls give the same descriptor. -1
  // when there is no terminal to open. The terminal's settings stay as they
  // are.
  int open_input();

  // For the whole run: no-echo mode while this is the foreground job.
  void set_no_echo_mode();

  // Makes the console input ready for keys: open, and in raw mode while this
  // process is the foreground job (applied afresh whenever the terminal is
  // found in other settings). A background job stops until it is continued
  // in the foreground. False when no keys can be read.
  bool prepare_for_keys();

  // The line's Enter has been read: raw mode ends there, and no-echo mode
  // is back, so that what was typed after the Enter, and what is typed
  // until the run ends, reaches the shell as the lines that were typed.
  void end_keys();

  void close_input();
  int input_fd() const { return input_.get(); }

  // True from the first wait for keys to the line's Enter: the line on the
  // screen is being typed.
  bool typing() const { return typing_; }

  // Called each time the wait for keys wakes in the foreground, before a key
  // is read: the screen sees there whether its picture is stale. It gives
  // how long the wait may last before it wants to be called again (-1: no
  // limit).
  void on_wake(std::function<int()> hook) { wake_hook_ = std::move(hook); }

  enum class InputStatus : std::uint8_t { bytes, nothing, closed };

  // Prepares for keys (see prepare_for_keys) and appends one byte if one comes within
  // `timeout_ms` (-1 for no limit). `nothing` after a time-out or a signal,
  // `closed` when the input is not open, has gone away or cannot be read by
  // this job.
  InputStatus read_input(std::vector<std::uint8_t>& bytes, int timeout_ms);

  // The errno of the failure that closed the input: an open, a wait or a
  // read that failed for another reason than there being no terminal, or
  // its end. 0 when nothing failed.
  int input_error() const { return input_error_; }

  // Writes all `bytes` to `fd` in one write call (more only if the terminal
  // takes them in parts). While the keys read last may have more behind them
  // (a paste), the bytes are held instead and go with the echo of those
  // keys in one write, before the wait for keys blocks or the line ends.
  bool send(int fd, std::string_view bytes);

 private:
  const char* input_path_;
  vt::Charset charset_;
  UniqueFd input_;
  // The open found that the process has no controlling terminal.
  bool no_terminal_ = false;
  int input_error_ = 0;
  // Whether the last prepare_for_keys() found raw mode in force, and the
  // count of the shell's turns then. In the foreground in raw mode only a
  // signal changes either: SIGCONT after a stop, SIGTTIN when a read finds
  // the job moved to the background. So between keys they are kept until
  // the count moves, and not asked of the terminal at every key.
  bool raw_mode_in_force_ = false;
  std::uint32_t checked_turns_ = 0;
  bool typing_ = false;
  // A byte was read last, so more keys may be waiting: output is held.
  bool holding_ = false;
  std::string held_;
  int held_fd_ = -1;
  std::function<int()> wake_hook_;

  InputStatus read_byte(std::vector<std::uint8_t>& bytes);
  bool hold(int fd, std::string_view bytes);
  bool send_held();
  bool write_now(int fd, std::string_view bytes);
};

}  // namespace platform::posix
