#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_output.h"
#include "console/key_result.h"
#include "platform/keys.h"

namespace console {

inline constexpr std::size_t line_capacity = 10000;
static_assert(line_capacity + 1024 <= line_record_capacity,
              "the screen is told the whole of a typed line and its prompt");

// The bytes of one typed line; reserved once at start-up.
struct LineBuffer {
  std::array<std::uint8_t, line_capacity> bytes{};
  std::size_t count = 0;
};

// One line typed at the keyboard, read as raw key events from the console's
// own input and echoed through the cell writer, with Backspace as the only
// editing key.
class LineInput {
 public:
  LineInput(platform::Keys& keys, platform::Handle input, ConsoleOutput& output,
            LineBuffer& buffer);

  // The typed line without its Enter, in the line buffer, which holds it
  // until the next read: it needs no memory of its own. Empty at once when
  // there is no console input to read.
  std::string_view read_line();

  // Why the last read_line() ended without its Enter, when that was a
  // failure (typed keys lost for want of memory, an input that failed): its
  // line is not the one that was typed.
  platform::InputFailure failure() const { return failure_; }

 private:
  // The next character key (1..255); 0 when no key can ever come.
  std::uint8_t wait_char();

  KeyResult peek_key();
  void take_event();
  void cursor_back();

  platform::Keys& keys_;
  platform::Handle input_;
  ConsoleOutput& output_;
  LineBuffer& buffer_;
  platform::InputFailure failure_ = platform::InputFailure::none;
};

}  // namespace console
