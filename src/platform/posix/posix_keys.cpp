#include "platform/posix/posix_keys.h"

#include <algorithm>

#include "platform/posix/out_of_memory.h"

namespace platform::posix {

namespace {

// A press of Enter in any of its forms (CR, LF, the keypad's, with a
// modifier): every one ends the prompt's line.
bool is_enter(const InputEvent& event) {
  return event.type == InputEvent::Type::key && event.key_down && event.character == '\r';
}

}  // namespace

Handle PosixKeys::open_console_input() {
  const int fd = terminal_.open_input();
  return fd < 0 ? invalid_handle : fd;
}

void PosixKeys::close_console_input(Handle input) {
  if (!owns(input)) return;
  terminal_.close_input();
  events_.clear();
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
  events_.insert(events_.end(), decoded_.begin(), decoded_.end());
  // Enter ends the line, and no key is read after it: raw mode ends with it.
  if (std::any_of(decoded_.begin(), decoded_.end(), is_enter)) terminal_.end_keys();
  return status != PosixTerminal::InputStatus::closed;
}

bool PosixKeys::peek_event(Handle input, InputEvent& event) {
  return failing_without_memory([&] {
    if (!owns(input)) return false;
    if (events_.empty()) pump(false);
    if (events_.empty()) return false;
    event = events_.front();
    return true;
  });
}

void PosixKeys::take_event(Handle input) {
  if (owns(input) && !events_.empty()) events_.pop_front();
}

bool PosixKeys::wait_event(Handle input) {
  return failing_without_memory([&] {
    while (owns(input)) {
      if (!events_.empty()) return true;
      if (!pump(true)) return !events_.empty();
    }
    return false;
  });
}

}  // namespace platform::posix
