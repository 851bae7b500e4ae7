#include "console/line_input.h"

#include "console/caps_lock.h"
#include "platform/key_layout.h"

namespace console {

namespace {

// A hidden cursor is shown for the time a line is typed; the shape saved at
// start-up comes back however the reading ends.
class CursorShownForTyping {
 public:
  explicit CursorShownForTyping(ConsoleOutput& output) : output_(output) {
    const platform::CursorShape& saved = output_.saved_cursor_shape();
    if (saved.visible) return;
    output_.set_cursor_shape(platform::CursorShape{saved.size, true});
    shown_ = true;
  }
  ~CursorShownForTyping() {
    if (shown_) output_.set_cursor_shape(output_.saved_cursor_shape());
  }
  CursorShownForTyping(const CursorShownForTyping&) = delete;
  CursorShownForTyping& operator=(const CursorShownForTyping&) = delete;

 private:
  ConsoleOutput& output_;
  bool shown_ = false;
};

constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t enter = 13;

}  // namespace

LineInput::LineInput(platform::Keys& keys, platform::Handle input, ConsoleOutput& output,
                     LineBuffer& buffer)
    : keys_(keys), input_(input), output_(output), buffer_(buffer) {}

// The key it reports stays queued, so the caller must take it; key releases, other events and lone
// modifiers are taken here.
KeyResult LineInput::peek_key() {
  using platform::control_key::caps_lock;
  using platform::control_key::left_alt;
  using platform::control_key::right_alt;
  for (;;) {
    platform::InputEvent event;
    if (!keys_.peek_event(input_, event)) return {};
    if (event.type != platform::InputEvent::Type::key || !event.key_down) {
      take_event();
      continue;
    }
    KeyResult result;
    result.scan_code = event.scan_code;
    result.control_state = event.control_state;
    if (event.character != 0) {
      if ((event.control_state & (left_alt | right_alt)) != 0 &&
          platform::is_letter(event.scan_code)) {
        result.kind = KeyResult::Kind::extended;
        return result;
      }
      result.kind = KeyResult::Kind::character;
      result.character = correct_caps_lock(event.character, event.scan_code, event.control_state);
      return result;
    }
    if (event.scan_code == platform::scan::escape) {
      result.kind = KeyResult::Kind::character;
      // Neither value reaches the line: wait_char skips 0, and read_line drops 27 as a control
      // byte.
      result.character = (event.control_state & caps_lock) != 0 ? 27 : 0;
      return result;
    }
    if (platform::is_modifier(event.scan_code)) {
      take_event();
      continue;
    }
    result.kind = KeyResult::Kind::extended;
    return result;
  }
}

void LineInput::take_event() {
  keys_.take_event(input_);
}

std::uint8_t LineInput::wait_char() {
  // Blocking on the input instead of polling keeps an idle prompt at no CPU.
  while (keys_.wait_event(input_)) {
    const KeyResult key = peek_key();
    if (key.kind == KeyResult::Kind::none) continue;
    take_event();
    if (key.kind == KeyResult::Kind::extended || key.character == 0) continue;
    return key.character;
  }
  return 0;
}

void LineInput::cursor_back() {
  const bool scroll_owed = output_.scroll_owed();
  output_.clear_owed_scroll();
  platform::ScreenInfo info;
  if (!output_.read_geometry(info)) return;
  if (scroll_owed) {
    // The last byte filled the bottom-right cell and the cursor already wrapped to the start of
    // that same row, so the step back is to its right end, not to the row above.
    output_.set_cursor(info.width, info.height);
  } else if (info.cursor.x > 0) {
    // The cursor read is 0-based and set_cursor is 1-based, so x 5 passed unchanged is column 5,
    // which is x 4.
    output_.set_cursor(info.cursor.x, info.cursor.y + 1);
  } else {
    // Likewise y unchanged names the row above; in the top row it is 0, out of range, and
    // set_cursor keeps the row.
    output_.set_cursor(info.width, info.cursor.y);
  }
}

std::string_view LineInput::read_line() {
  buffer_.bytes.fill(0);
  buffer_.count = 0;
  failure_ = platform::InputFailure::none;
  const CursorShownForTyping cursor(output_);
  for (;;) {
    const std::uint8_t c = wait_char();
    if (c == 0) {
      // No console input at all: end as Enter alone would, not wait forever.
      // Keys that were read and lost, or an input that failed, end the line
      // as well, for the caller to report: what is held is not the line that
      // was typed.
      failure_ = keys_.input_failure(input_);
      output_.end_line();
      return {};
    }
    if (c == backspace) {
      if (buffer_.count == 0) continue;
      cursor_back();
      output_.erase_cell();
      cursor_back();
      --buffer_.count;
    } else if (c == enter) {
      output_.end_line();
      return std::string_view(reinterpret_cast<const char*>(buffer_.bytes.data()), buffer_.count);
    } else if (c < 32 || buffer_.count == line_capacity) {
      continue;
    } else {
      buffer_.bytes[buffer_.count++] = c;
      output_.write_cells(&c, 1);
    }
  }
}

}  // namespace console
