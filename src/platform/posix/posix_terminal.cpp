#include "platform/posix/posix_terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/posix/system.h"
#include "platform/posix/terminal_modes.h"
#include "platform/posix/terminal_signals.h"
#include "platform/posix/write_all.h"

namespace platform::posix {

namespace {

// Waits until the terminal `fd` can be read (or written) without blocking,
// up to `timeout_ms` (-1 for no limit). A signal ends the wait at once, never
// waited through: a resize or a continue must be seen to before the next key
// is waited for. On failure, `error` says why.
Readiness wait_terminal(int fd, Direction direction, int timeout_ms, SystemError& error) {
  return wait_descriptor(fd, direction, timeout_ms, Device::terminal, error);
}

int shorter_wait(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

PosixTerminal::PosixTerminal(const char* input_path, vt::Charset charset)
    : input_path_(input_path), charset_(charset) {}

PosixTerminal::~PosixTerminal() {
  close_input();
}

vt::Charset PosixTerminal::locale_charset() {
  // The locale's name mostly says its character set ("en_US.UTF-8"), and
  // then the locale files need not be loaded at every start.
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  const std::string_view locale = name == nullptr ? "" : name;
  if (locale.empty() || locale == "C" || locale == "POSIX") return vt::Charset::utf8;
  const std::size_t dot = locale.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view codeset = locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
    return vt::charset_of_codeset(codeset);
  }
  // A name without one ("en_US") has the set its definition gives. Only the
  // character type is taken from the environment; without memory for it the
  // C locale stays, which counts as UTF-8.
  if (std::setlocale(LC_CTYPE, "") == nullptr) return vt::Charset::utf8;
  return vt::charset_of_codeset(::nl_langinfo(CODESET));
}

int PosixTerminal::open_input() {
  if (input_.get() >= 0) return input_.get();
  if (no_terminal_) return -1;
  // Read-write so that the screen can draw there when no output is a
  // terminal; no controlling-terminal side effects; not inherited. Not
  // blocking, on this open alone: a stop between the wait and the read
  // lets the shell take the keys that woke the wait, and the read must
  // then come back empty instead of waiting for the next key.
  UniqueFd fd(retry_interrupted(
      [&] { return ::open(input_path_, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
  // A process without a controlling terminal gets none later (this one never
  // opens a terminal in a way that could make it its own): no second try.
  if (fd.get() < 0 && errno == ENXIO) no_terminal_ = true;
  // No terminal at all is no failure; anything else that keeps it closed is.
  if (fd.get() < 0 && errno != ENXIO && errno != ENOENT && errno != ENODEV) input_error_ = errno;
  if (fd.get() < 0 || ::isatty(fd.get()) == 0) return -1;
  input_.reset(fd.release());
  terminal_modes::attach(input_.get());
  return input_.get();
}

void PosixTerminal::set_no_echo_mode() {
  if (open_input() < 0) return;
  if (terminal_modes::mode() == terminal_modes::Mode::user) {
    terminal_modes::set_mode(terminal_modes::Mode::no_echo);
  }
}

bool PosixTerminal::prepare_for_keys() {
  if (open_input() < 0) return false;
  typing_ = true;
  if (raw_mode_in_force_ && checked_turns_ == terminal_signals::shell_turns()) return true;
  // What was held for the picture before a stop goes there before anything
  // is drawn again.
  send_held();
  raw_mode_in_force_ = false;
  for (bool stopped = false;; stopped = true) {
    checked_turns_ = terminal_signals::shell_turns();
    if (terminal_modes::is_foreground(input_.get())) {
      // A terminal that refuses raw mode still gives keys, only less well.
      raw_mode_in_force_ = terminal_modes::mode() != terminal_modes::Mode::raw
                               ? terminal_modes::set_mode(terminal_modes::Mode::raw)
                               : terminal_modes::apply();
      return true;
    }
    terminal_signals::note_shell_turn();
    // Stopped once and still in the background (an orphaned job, which the
    // shell can no longer continue): there are no keys for it.
    if (stopped || !terminal_signals::stop_for_input()) return false;
  }
}

void PosixTerminal::end_keys() {
  send_held();
  raw_mode_in_force_ = false;
  typing_ = false;
  if (input_.get() < 0 || terminal_modes::mode() != terminal_modes::Mode::raw) return;
  terminal_modes::set_mode(terminal_modes::Mode::no_echo);
}

void PosixTerminal::close_input() {
  send_held();
  raw_mode_in_force_ = false;
  typing_ = false;
  if (input_.get() < 0) return;
  terminal_modes::set_mode(terminal_modes::Mode::user);
  terminal_modes::attach(-1);
  input_.reset();
}

PosixTerminal::InputStatus PosixTerminal::read_input(std::vector<std::uint8_t>& bytes,
                                                     int timeout_ms) {
  if (!prepare_for_keys()) return InputStatus::closed;
  // The screen may have to draw the line again before a key is echoed.
  const int hook_wait = wake_hook_ ? wake_hook_() : -1;
  // Keys that are already there are taken without a wait (the descriptor
  // does not block), and their echo is held until none is left.
  if (holding_ || timeout_ms == 0) {
    const InputStatus status = read_byte(bytes);
    if (status != InputStatus::nothing) return status;
  }
  send_held();
  if (timeout_ms == 0) return InputStatus::nothing;
  // Bounded, so that what no signal tells is noticed while nothing is
  // typed: a move to the foreground, or settings changed by another party
  // (`stty -F` from another terminal) that undo raw mode. Between keys that
  // come sooner nothing is asked of the terminal.
  const int wait = shorter_wait(shorter_wait(timeout_ms, hook_wait), key_check_ms);
  SystemError wait_error;
  switch (wait_terminal(input_.get(), Direction::read, wait, wait_error)) {
    case Readiness::ready:
      break;
    case Readiness::timed_out:
      // The next wake looks at the foreground and the settings again.
      raw_mode_in_force_ = false;
      return InputStatus::nothing;
    case Readiness::interrupted:
      return InputStatus::nothing;
    case Readiness::failed:
      input_error_ = wait_error.number;
      return InputStatus::closed;
  }
  return read_byte(bytes);
}

PosixTerminal::InputStatus PosixTerminal::read_byte(std::vector<std::uint8_t>& bytes) {
  // One byte: what follows the line's Enter is not this program's to take.
  // Not restarted after a signal either: the caller sees to the signal first.
  std::uint8_t byte = 0;
  const ssize_t count = ::read(input_.get(), &byte, 1);
  if (count == 1) {
    bytes.push_back(byte);
    holding_ = typing_;
    return InputStatus::bytes;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return InputStatus::nothing;
  if (count < 0) input_error_ = errno;
  return InputStatus::closed;
}

bool PosixTerminal::send(int fd, std::string_view bytes) {
  if (holding_ && hold(fd, bytes)) return true;
  send_held();
  return write_now(fd, bytes);
}

bool PosixTerminal::hold(int fd, std::string_view bytes) {
  // A paste's echo is a byte or two a key; past this much it goes out.
  constexpr std::size_t most_held = 64 * 1024;
  if (!held_.empty() && (fd != held_fd_ || held_.size() + bytes.size() > most_held)) return false;
  try {
    held_.append(bytes);
  } catch (const std::bad_alloc&) {
    // Written at once instead.
    return false;
  }
  held_fd_ = fd;
  return true;
}

bool PosixTerminal::send_held() {
  holding_ = false;
  if (held_.empty()) return true;
  const bool sent = write_now(held_fd_, held_);
  held_.clear();
  return sent;
}

bool PosixTerminal::write_now(int fd, std::string_view bytes) {
  terminal_signals::note_write(fd, true);
  // Someone may have left the terminal non-blocking: the write then waits
  // until it takes more.
  const bool sent = write_all_or_retry_once(fd, bytes.data(), bytes.size(), WhenFull::wait);
  terminal_signals::note_write(fd, false);
  return sent;
}

}  // namespace platform::posix
