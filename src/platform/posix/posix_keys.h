#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "platform/keys.h"
#include "platform/posix/posix_terminal.h"
#include "platform/vt/key_decoder.h"

namespace platform::posix {

// Key events from the terminal's own input: bytes are read one at a time,
// only while no event is queued, and decoded into PC key events; the queue is
// what peek and take look at, as a console input buffer would be. So nothing
// is read beyond the key that ends the line.
class PosixKeys final : public Keys {
 public:
  // How long a lone ESC waits for the rest of a sequence before it counts as
  // the Escape key. A slow link may split a sequence; Escape does nothing at
  // this prompt, so waiting as long as the common line editors do costs
  // nothing, while deciding early would type the rest of an arrow as "[A".
  static constexpr int escape_wait_ms = 500;

  explicit PosixKeys(PosixTerminal& terminal);

  Handle open_console_input() override;
  void close_console_input(Handle input) override;
  bool peek_event(Handle input, InputEvent& event) override;
  void take_event(Handle input) override;
  bool wait_event(Handle input) override;
  InputFailure input_failure(Handle input) override;

 private:
  using Clock = std::chrono::steady_clock;

  bool owns(Handle input) const;

  // Reads and decodes the next byte, waiting for it when `block` is set.
  // False when the input is gone.
  bool pump(bool block);
  // The same, but memory that runs out loses the input for good.
  bool pump_or_lose(bool block);
  bool queued() const { return next_event_ < events_.size(); }

  PosixTerminal& terminal_;
  vt::KeyDecoder decoder_;
  // The queue, its read buffer and the decoder's output are reserved when
  // the backend is made, at start-up: a key that was read must never need
  // memory to be kept. One byte is read only while nothing is queued, so
  // the queue holds one byte's events at most.
  std::vector<InputEvent> events_;
  std::size_t next_event_ = 0;
  std::vector<InputEvent> decoded_;
  std::vector<std::uint8_t> bytes_;
  // Bytes were read whose events could not be kept after all; no key is
  // read after them.
  bool lost_ = false;
  Clock::time_point last_byte_{};
};

}  // namespace platform::posix
