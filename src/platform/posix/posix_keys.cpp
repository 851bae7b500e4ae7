#include "platform/posix/posix_keys.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace platform::posix {

namespace {

// More than the events of any one byte, a sequence that it completes
// included.
constexpr std::size_t events_per_byte = 64;

// A press of Enter in any of its forms (CR, LF, the keypad's, with a
// modifier): every one ends the prompt's line.
bool is_enter(const InputEvent& event) {
  return event.type == InputEvent::Type::key && event.key_down && event.character == '\r';
}

}  // namespace

PosixKeys::PosixKeys(PosixTerminal& terminal) : terminal_(terminal), decoder_(terminal.charset()) {
  events_.reserve(events_per_byte);
  decoded_.reserve(events_per_byte);
  bytes_.reserve(1);
}

Handle PosixKeys::open_console_input() {
  const int fd = terminal_.open_input();
  return fd < 0 ? invalid_handle : fd;
}

void PosixKeys::close_console_input(Handle input) {
  if (!owns(input)) return;
  terminal_.close_input();
  events_.clear();
  next_event_ = 0;
  decoder_ = vt::KeyDecoder{terminal_.charset()};
}

bool PosixKeys::owns(Handle input) const {
  return input != invalid_handle && input == terminal_.input_fd();
}

bool PosixKeys::pump(bool block) {
  int timeout_ms = block ? -1 : 0;
  if (decoder_.pending()) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte_).count();
    const auto left = std::max<long long>(0, escape_wait_ms - waited);
    if (block) timeout_ms = static_cast<int>(left);
  }
  bytes_.clear();
  decoded_.clear();
  const PosixTerminal::InputStatus status = terminal_.read_input(bytes_, timeout_ms);
  if (status == PosixTerminal::InputStatus::bytes) {
    decoder_.feed(bytes_, decoded_);
    last_byte_ = Clock::now();
  } else if (decoder_.pending() &&
             (status == PosixTerminal::InputStatus::closed ||
              Clock::now() - last_byte_ >= std::chrono::milliseconds(escape_wait_ms))) {
    // The rest of the sequence is not coming.
    decoder_.finish(decoded_);
  }
  // Read only while nothing is queued: the queue starts afresh, in the room
  // reserved for it.
  events_.clear();
  next_event_ = 0;
  events_.insert(events_.end(), decoded_.begin(), decoded_.end());
  // Enter ends the line, and no key is read after it: raw mode ends with it.
  if (std::any_of(decoded_.begin(), decoded_.end(), is_enter)) terminal_.end_keys();
  return status != PosixTerminal::InputStatus::closed;
}

bool PosixKeys::pump_or_lose(bool block) {
  try {
    return pump(block);
  } catch (const std::bad_alloc&) {
    // Memory ran out while a byte was read or decoded: it may be gone, and
    // a line without it is not the line that was typed.
    lost_ = true;
    return false;
  }
}

bool PosixKeys::peek_event(Handle input, InputEvent& event) {
  if (lost_ || !owns(input)) return false;
  if (!queued()) pump_or_lose(false);
  if (lost_ || !queued()) return false;
  event = events_[next_event_];
  return true;
}

void PosixKeys::take_event(Handle input) {
  if (owns(input) && queued()) ++next_event_;
}

bool PosixKeys::wait_event(Handle input) {
  while (!lost_ && owns(input)) {
    if (queued()) return true;
    if (!pump_or_lose(true)) return !lost_ && queued();
  }
  return false;
}

InputFailure PosixKeys::input_failure(Handle) {
  if (lost_) return InputFailure::out_of_memory;
  switch (terminal_.input_error()) {
    case 0:
      return InputFailure::none;
    case ENOMEM:
      return InputFailure::out_of_memory;
    default:
      return InputFailure::device_error;
  }
}

}  // namespace platform::posix
