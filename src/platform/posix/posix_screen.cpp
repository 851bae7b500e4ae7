#include "platform/posix/posix_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/posix/out_of_memory.h"
#include "platform/posix/terminal_restore.h"
#include "platform/vt/code_page.h"
#include "platform/vt/terminal_output.h"

namespace platform::posix {

namespace {

// What a terminal that cannot tell its size is taken to be.
constexpr int fallback_width = 80;
constexpr int fallback_height = 24;

std::optional<int> terminal_fd(Handle handle) {
  if (handle < 0 || handle > INT_MAX) return std::nullopt;
  const int fd = static_cast<int>(handle);
  if (::isatty(fd) == 0) return std::nullopt;
  return fd;
}

}  // namespace

bool PosixScreen::is_console(Handle handle) {
  return terminal_fd(handle).has_value();
}

bool PosixScreen::set_console_mode(Handle handle, std::uint32_t) {
  // The output needs no mode of its own, since every cell is placed
  // absolutely; raw input comes with the console input itself.
  return terminal_fd(handle).has_value();
}

std::optional<PosixScreen::Target> PosixScreen::begin(Handle handle) {
  const std::optional<int> fd = terminal_fd(handle);
  if (!fd) return std::nullopt;
  Target target{*fd, {fallback_width, fallback_height}};
  winsize window{};
  if (::ioctl(*fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    target.size = Size{window.ws_col, window.ws_row};
  }
  if (!cursor_known_ || seen_changes_ != terminal_restore::changes()) {
    learn_cursor(*fd, target.size);
  }
  // The window may have shrunk since the cursor was placed.
  cursor_.x = std::clamp(cursor_.x, 0, target.size.width - 1);
  cursor_.y = std::clamp(cursor_.y, 0, target.size.height - 1);
  return target;
}

void PosixScreen::learn_cursor(int fd, Size size) {
  terminal_.note_output(fd);
  // A change that comes during the question asks again next time.
  seen_changes_ = terminal_restore::changes();
  // A stop put the terminal's own settings back; these are the screen's.
  vt::TerminalOutput settings;
  settings.raw(vt::escape::auto_wrap_off);
  if (!shape_.visible) settings.show_cursor(false);
  const std::optional<ReportedPosition> reported =
      terminal_.query_cursor(fd, settings.bytes(), cursor_reply_ms);
  if (reported) {
    // Clamped: tmux reports column W + 1 while a wrap is pending.
    cursor_ = Coord{reported->column - 1, reported->row - 1};
  } else {
    // Without an answer the bottom row is the safe guess: the first line end
    // scrolls there, so nothing on the screen is written over.
    cursor_ = Coord{0, size.height - 1};
  }
  cursor_known_ = true;
}

bool PosixScreen::finish(const Target& target, Handle handle, vt::TerminalOutput& out) {
  out.default_colours();
  out.move_to(cursor_);
  if (!terminal_.send(target.fd, out.bytes())) return false;
  last_handle_ = handle;
  return true;
}

void PosixScreen::put_cells(vt::TerminalOutput& out, const Cell* cells, int count, Coord at) const {
  out.move_to(at);
  int attribute = -1;
  for (int i = 0; i < count; ++i) {
    if (cells[i].attribute != attribute) {
      attribute = cells[i].attribute;
      out.colours(cells[i].attribute);
    }
    out.glyph(cells[i].character);
    if (vt::glyph_of(cells[i].character) >= 0x80 && i + 1 < count) {
      out.move_to(Coord{at.x + i + 1, at.y});
    }
  }
}

bool PosixScreen::get_screen_info(Handle handle, ScreenInfo& info) {
  return failing_without_memory([&] {
    const std::optional<Target> target = begin(handle);
    if (!target) return false;
    info.width = target->size.width;
    info.height = target->size.height;
    info.cursor = cursor_;
    last_handle_ = handle;
    return true;
  });
}

bool PosixScreen::write_cells(Handle handle, const Cell* cells, int count, Coord at) {
  return failing_without_memory([&] {
    const std::optional<Target> target = begin(handle);
    if (!target) return false;
    const Size size = target->size;
    if (at.x < 0 || at.x >= size.width || at.y < 0 || at.y >= size.height) return false;
    if (cells == nullptr || count <= 0) return true;
    vt::TerminalOutput out;
    put_cells(out, cells, std::min(count, size.width - at.x), at);
    return finish(*target, handle, out);
  });
}

bool PosixScreen::scroll_up(Handle handle, int, int, Cell fill) {
  return failing_without_memory([&] {
    // The terminal's own size counts, not the caller's: the window is the
    // buffer, and that is what scrolls.
    const std::optional<Target> target = begin(handle);
    if (!target) return false;
    const Size size = target->size;
    const Coord bottom{0, size.height - 1};
    vt::TerminalOutput out;
    out.move_to(bottom);
    out.scroll_at_bottom();
    // Terminals differ in what colour a scrolled-in row gets; paint it.
    const std::vector<Cell> row(static_cast<std::size_t>(size.width), fill);
    put_cells(out, row.data(), size.width, bottom);
    return finish(*target, handle, out);
  });
}

bool PosixScreen::set_cursor_position(Handle handle, Coord position) {
  return failing_without_memory([&] {
    const std::optional<Target> target = begin(handle);
    if (!target) return false;
    const Size size = target->size;
    if (position.x < 0 || position.x >= size.width || position.y < 0 || position.y >= size.height) {
      return false;
    }
    cursor_ = position;
    vt::TerminalOutput out;
    out.move_to(cursor_);
    if (!terminal_.send(target->fd, out.bytes())) return false;
    last_handle_ = handle;
    return true;
  });
}

bool PosixScreen::get_cursor_shape(Handle handle, CursorShape& shape) {
  if (!terminal_fd(handle)) return false;
  // A terminal cannot be asked for its cursor; this is the one last set.
  shape = shape_;
  last_handle_ = handle;
  return true;
}

bool PosixScreen::set_cursor_shape(Handle handle, const CursorShape& shape) {
  return failing_without_memory([&] {
    // The size cannot be shown on a terminal, but a size that a PC console
    // would refuse is refused here as well.
    if (shape.size < 1 || shape.size > 100) return false;
    const std::optional<Target> target = begin(handle);
    if (!target) return false;
    vt::TerminalOutput out;
    out.show_cursor(shape.visible);
    if (!terminal_.send(target->fd, out.bytes())) return false;
    shape_ = shape;
    last_handle_ = handle;
    return true;
  });
}

void PosixScreen::alert_sound() {
  // The bell goes to the terminal that the screen used last; before any, to
  // the console input, which is the same terminal opened read-write.
  std::optional<int> fd = terminal_fd(last_handle_);
  if (!fd) fd = terminal_fd(terminal_.input_fd());
  if (!fd) return;
  failing_without_memory([&] {
    vt::TerminalOutput out;
    out.bell();
    return terminal_.send(*fd, out.bytes());
  });
}

}  // namespace platform::posix
