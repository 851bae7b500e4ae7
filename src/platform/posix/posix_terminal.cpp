#include "platform/posix/posix_terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/posix/system.h"
#include "platform/posix/terminal_restore.h"
#include "platform/vt/terminal_output.h"

namespace platform::posix {

namespace {

constexpr std::size_t read_chunk = 256;

// A cursor position report found among input bytes: where it starts, how
// long it is and what it says.
struct Reply {
  std::size_t start = 0;
  std::size_t length = 0;
  ReportedPosition position;
};

// Reads the digits at `at` into `value`; false when there are none or too
// many to be a screen position.
bool read_number(const std::vector<std::uint8_t>& bytes, std::size_t& at, int& value) {
  const std::size_t start = at;
  value = 0;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
    if (at - start == 5) return false;
    value = value * 10 + (bytes[at] - '0');
    ++at;
  }
  return at > start;
}

// Finds the first "ESC [ row ; column R" in `bytes`.
std::optional<Reply> find_reply(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t start = 0; start + 1 < bytes.size(); ++start) {
    if (bytes[start] != 0x1B || bytes[start + 1] != '[') continue;
    std::size_t at = start + 2;
    Reply reply;
    if (!read_number(bytes, at, reply.position.row)) continue;
    if (at >= bytes.size() || bytes[at] != ';') continue;
    ++at;
    if (!read_number(bytes, at, reply.position.column)) continue;
    if (at >= bytes.size() || bytes[at] != 'R') continue;
    reply.start = start;
    reply.length = at + 1 - start;
    return reply;
  }
  return std::nullopt;
}

// Waits until the terminal `fd` can be read (or written) without blocking,
// up to `timeout_ms` (-1 for no limit). A signal ends the wait at once, never
// waited through: a resize or a continue must be seen to before the next key
// is waited for.
Readiness wait_terminal(int fd, Direction direction, int timeout_ms) {
  SystemError error;
  return wait_descriptor(fd, direction, timeout_ms, Device::terminal, error);
}

}  // namespace

PosixTerminal::PosixTerminal(std::string input_path) : input_path_(std::move(input_path)) {}

PosixTerminal::~PosixTerminal() {
  close_input();
  if (output_fd_ >= 0 && terminal_restore::forget_output(output_fd_)) {
    send(output_fd_, vt::escape::exit_reset);
  }
}

int PosixTerminal::open_input() {
  if (input_.get() >= 0) return input_.get();
  // Read-write so that the alert sound can go here when no output is a
  // terminal; no controlling-terminal side effects; not inherited.
  UniqueFd fd(::open(input_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::isatty(fd.get()) == 0) return -1;
  input_.reset(fd.release());
  return input_.get();
}

bool PosixTerminal::take_keys() {
  if (open_input() < 0) return false;
  for (bool stopped = false;; stopped = true) {
    if (terminal_restore::is_foreground(input_.get())) {
      // A terminal that refuses raw mode still gives keys, only less well.
      if (raw_mode_.active()) {
        raw_mode_.take_again();
      } else {
        raw_mode_.enter(input_.get());
      }
      reading_keys_ = true;
      raw_for_reply_ = false;
      return true;
    }
    // Stopped once and still in the background (an orphaned job, which the
    // shell can no longer continue): there are no keys for it.
    if (stopped || !terminal_restore::stop_for_input()) return false;
  }
}

void PosixTerminal::close_input() {
  // The answer to a question still on its way must not reach the shell.
  if (input_.get() >= 0) terminal_restore::settle_question(first_reply_ms);
  raw_mode_.leave();
  input_.reset();
  unread_.clear();
  reading_keys_ = false;
  raw_for_reply_ = false;
}

PosixTerminal::InputStatus PosixTerminal::read_some(std::vector<std::uint8_t>& bytes,
                                                    int timeout_ms) {
  if (input_.get() < 0) return InputStatus::closed;
  switch (wait_terminal(input_.get(), Direction::read, timeout_ms)) {
    case Readiness::ready:
      break;
    case Readiness::timed_out:
    case Readiness::interrupted:
      return InputStatus::nothing;
    case Readiness::failed:
      return InputStatus::closed;
  }
  std::uint8_t chunk[read_chunk];
  // Not restarted after a signal either: the caller sees to the signal first.
  const ssize_t count = ::read(input_.get(), chunk, sizeof chunk);
  if (count > 0) {
    bytes.insert(bytes.end(), chunk, chunk + count);
    return InputStatus::bytes;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return InputStatus::nothing;
  return InputStatus::closed;
}

void PosixTerminal::keep_settled_bytes() {
  std::uint8_t kept[read_chunk];
  const std::size_t count = terminal_restore::take_kept(kept, sizeof kept);
  unread_.insert(unread_.end(), kept, kept + count);
}

void PosixTerminal::answered() {
  terminal_restore::note_question(-1);
  if (raw_for_reply_ && !reading_keys_) raw_mode_.leave();
  raw_for_reply_ = false;
}

void PosixTerminal::drop_late_reply(std::vector<std::uint8_t>& bytes) {
  if (!terminal_restore::question_pending()) return;
  if (const std::optional<Reply> reply = find_reply(bytes)) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(reply->start),
                bytes.begin() + static_cast<std::ptrdiff_t>(reply->start + reply->length));
    answered();
  }
}

void PosixTerminal::take_late_reply() {
  if (terminal_restore::question_pending() && input_.get() >= 0 &&
      terminal_restore::raw_applied() && terminal_restore::is_foreground(input_.get())) {
    // Only what has come, and nothing after the answer: the rest may be the
    // shell's type-ahead.
    terminal_restore::ReportedCursor late;
    if (terminal_restore::read_answer(0, late)) answered();
  }
  keep_settled_bytes();
}

PosixTerminal::InputStatus PosixTerminal::read_input(std::vector<std::uint8_t>& bytes,
                                                     int timeout_ms) {
  keep_settled_bytes();
  if (unread_.empty()) {
    if (!take_keys()) return InputStatus::closed;
    // The screen may have to draw the line again before keys are echoed.
    if (wake_hook_) wake_hook_();
  }
  if (!unread_.empty()) {
    bytes.insert(bytes.end(), unread_.begin(), unread_.end());
    unread_.clear();
    return InputStatus::bytes;
  }
  // Bounded while the job is not the foreground job in raw mode, so that a
  // move to the foreground without a signal is noticed while nothing is
  // typed. In the foreground in raw mode only a key or a signal (a stop, a
  // resize) changes anything, and an idle prompt then costs no CPU.
  const bool settled =
      terminal_restore::raw_applied() && terminal_restore::is_foreground(input_.get());
  const int wait =
      settled || (timeout_ms >= 0 && timeout_ms <= key_check_ms) ? timeout_ms : key_check_ms;
  const std::size_t before = bytes.size();
  const InputStatus status = read_some(bytes, wait);
  if (status != InputStatus::bytes) return status;
  std::vector<std::uint8_t> fresh(bytes.begin() + static_cast<std::ptrdiff_t>(before), bytes.end());
  drop_late_reply(fresh);
  bytes.resize(before);
  bytes.insert(bytes.end(), fresh.begin(), fresh.end());
  return fresh.empty() ? InputStatus::nothing : InputStatus::bytes;
}

bool PosixTerminal::send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        retry_interrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      // Someone left the terminal non-blocking: wait until it takes more.
      if (wait_terminal(fd, Direction::write, -1) == Readiness::failed) return false;
    } else {
      return false;
    }
  }
  return true;
}

void PosixTerminal::note_output(int fd) {
  if (output_fd_ == fd) return;
  output_fd_ = fd;
  terminal_restore::note_output(fd);
}

bool PosixTerminal::is_input_terminal(int fd) {
  if (open_input() < 0 || ::isatty(fd) == 0) return false;
  struct stat input_status {};
  struct stat output_status {};
  if (::fstat(input_.get(), &input_status) == 0 && ::fstat(fd, &output_status) == 0 &&
      S_ISCHR(input_status.st_mode) && S_ISCHR(output_status.st_mode) &&
      input_status.st_rdev == output_status.st_rdev) {
    return true;
  }
  // "/dev/tty" is not the device it stands for; the controlling terminal is
  // the one whose session only this process's own terminal reports.
  const pid_t input_session = ::tcgetsid(input_.get());
  return input_session >= 0 && input_session == ::tcgetsid(fd);
}

std::optional<ReportedPosition> PosixTerminal::query_cursor(int fd, std::string_view preamble) {
  if (open_input() < 0 || !is_input_terminal(fd) ||
      !terminal_restore::is_foreground(input_.get())) {
    send(fd, preamble);
    return std::nullopt;
  }
  // Two answers on their way could not be told apart.
  if (terminal_restore::question_pending()) {
    take_late_reply();
    if (terminal_restore::question_pending()) {
      terminal_restore::settle_question(first_reply_ms);
      keep_settled_bytes();
      answered();
    }
  }
  // Without raw mode the answer would wait for a line end, and be echoed.
  if (raw_mode_.active()) {
    raw_mode_.take_again();
  } else {
    raw_mode_.enter(input_.get());
    raw_for_reply_ = true;
  }
  int timeout_ms = first_reply_ms;
  if (asked_before_) {
    timeout_ms = round_trip_ms_ < 0
                     ? later_reply_min_ms
                     : std::clamp(3 * round_trip_ms_, later_reply_min_ms, first_reply_ms);
  }
  asked_before_ = true;
  std::optional<ReportedPosition> answer = ask_cursor(fd, preamble, timeout_ms);
  // Without an answer yet, raw mode stays until it is taken, so that it is
  // not echoed.
  if (answer) answered();
  return answer;
}

std::optional<ReportedPosition> PosixTerminal::ask_cursor(int fd, std::string_view preamble,
                                                          int timeout_ms) {
  std::string request(preamble);
  request += vt::escape::cursor_query;
  terminal_restore::note_question(input_.get());
  if (!send(fd, request)) {
    terminal_restore::note_question(-1);
    return std::nullopt;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point asked = Clock::now();
  // Read up to the answer and no further: what follows it may be typed for
  // the shell, after this program ends.
  terminal_restore::ReportedCursor reported;
  const bool came = terminal_restore::read_answer(timeout_ms, reported);
  // Whatever came before it is typed-ahead input, in the order it was typed.
  keep_settled_bytes();
  if (!came) return std::nullopt;
  round_trip_ms_ = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
  return ReportedPosition{reported.row, reported.column};
}

}  // namespace platform::posix
