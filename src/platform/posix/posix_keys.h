#pragma once

#include <chrono>
#include <deque>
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

  explicit PosixKeys(PosixTerminal& terminal) : terminal_(terminal), decoder_(terminal.charset()) {}

  Handle open_console_input() override;
  void close_console_input(Handle input) override;
  bool peek_event(Handle input, InputEvent& event) override;
  void take_event(Handle input) override;
  bool wait_event(Handle input) override;

 private:
  using Clock = std::chrono::steady_clock;

  bool owns(Handle input) const;

  // Reads and decodes the next byte, waiting for it when `block` is set.
  // False when the input is gone.
  bool pump(bool block);

  PosixTerminal& terminal_;
  vt::KeyDecoder decoder_;
  std::deque<InputEvent> events_;
  std::vector<InputEvent> decoded_;
  std::vector<std::uint8_t> bytes_;
  Clock::time_point last_byte_{};
};

}  // namespace platform::posix
