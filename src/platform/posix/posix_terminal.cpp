#include "platform/posix/posix_terminal.h"

#include <fcntl.h>
#include <unistd.h>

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
      return true;
    }
    // Stopped once and still in the background (an orphaned job, which the
    // shell can no longer continue): there are no keys for it.
    if (stopped || !terminal_restore::stop_for_input()) return false;
  }
}

void PosixTerminal::close_input() {
  raw_mode_.leave();
  input_.reset();
  unread_.clear();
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

PosixTerminal::InputStatus PosixTerminal::read_input(std::vector<std::uint8_t>& bytes,
                                                     int timeout_ms) {
  if (!unread_.empty()) {
    bytes.insert(bytes.end(), unread_.begin(), unread_.end());
    unread_.clear();
    return InputStatus::bytes;
  }
  if (!take_keys()) return InputStatus::closed;
  return read_some(bytes, timeout_ms);
}

bool PosixTerminal::send(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = retry_interrupted([&] {
      ++write_calls_;
      return ::write(fd, bytes.data(), bytes.size());
    });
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

std::optional<ReportedPosition> PosixTerminal::query_cursor(int fd, std::string_view preamble,
                                                            int timeout_ms) {
  if (open_input() < 0 || !terminal_restore::is_foreground(input_.get())) {
    send(fd, preamble);
    return std::nullopt;
  }
  // Without raw mode the answer would wait for a line end, and be echoed.
  const bool raw_for_the_query = !raw_mode_.active();
  if (raw_for_the_query) {
    raw_mode_.enter(input_.get());
  } else {
    raw_mode_.take_again();
  }
  std::optional<ReportedPosition> answer = ask_cursor(fd, preamble, timeout_ms);
  if (raw_for_the_query) raw_mode_.leave();
  return answer;
}

std::optional<ReportedPosition> PosixTerminal::ask_cursor(int fd, std::string_view preamble,
                                                          int timeout_ms) {
  std::string request(preamble);
  request += vt::escape::cursor_query;
  if (!send(fd, request)) return std::nullopt;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::uint8_t> received;
  std::optional<ReportedPosition> answer;
  for (;;) {
    if (const std::optional<Reply> reply = find_reply(received)) {
      answer = reply->position;
      received.erase(received.begin() + static_cast<std::ptrdiff_t>(reply->start),
                     received.begin() + static_cast<std::ptrdiff_t>(reply->start + reply->length));
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (read_some(received, static_cast<int>(left)) == InputStatus::closed) break;
  }
  // Whatever else came is typed-ahead input, in the order it was typed.
  unread_.insert(unread_.end(), received.begin(), received.end());
  return answer;
}

}  // namespace platform::posix
