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

PosixScreen::PosixScreen(PosixTerminal& terminal) : terminal_(terminal) {
  terminal_.on_wake([this] {
    // Only a screen that has drawn something has a line to draw again.
    if (!cursor_known_) return;
    const std::optional<int> fd = terminal_fd(last_handle_);
    if (!fd) return;
    see_to_changes(*fd, window_size(*fd));
  });
}

PosixScreen::~PosixScreen() {
  terminal_.on_wake(nullptr);
}

PosixScreen::Size PosixScreen::window_size(int fd) {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    return Size{window.ws_col, window.ws_row};
  }
  return Size{fallback_width, fallback_height};
}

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
  Target target{*fd, window_size(*fd)};
  // An answer that came too late for its question is not a key.
  terminal_.take_late_reply();
  see_to_changes(*fd, target.size);
  // The window may have shrunk since the cursor was placed.
  cursor_.x = std::clamp(cursor_.x, 0, target.size.width - 1);
  cursor_.y = std::clamp(cursor_.y, 0, target.size.height - 1);
  return target;
}

void PosixScreen::see_to_changes(int fd, Size size) {
  if (cursor_known_ && seen_changes_ == terminal_restore::changes()) return;
  const bool returned = cursor_known_ && seen_continues_ != terminal_restore::continues();
  if (returned && terminal_.reading_keys() && size.width == rows_size_.width &&
      size.height == rows_size_.height) {
    redraw_line(fd, size);
  } else {
    learn_cursor(fd, size);
  }
}

bool PosixScreen::learn_cursor(int fd, Size size) {
  terminal_.note_output(fd);
  // A change that comes during the question asks again next time.
  seen_changes_ = terminal_restore::changes();
  seen_continues_ = terminal_restore::continues();
  // A stop put the terminal's own settings back; these are the screen's.
  vt::TerminalOutput settings;
  if (!shape_.visible) settings.show_cursor(false);
  const std::optional<ReportedPosition> reported = terminal_.query_cursor(fd, settings.bytes());
  if (reported) {
    // Clamped: tmux reports column W + 1 while a wrap is pending.
    cursor_ = Coord{std::clamp(reported->column - 1, 0, size.width - 1),
                    std::clamp(reported->row - 1, 0, size.height - 1)};
  } else {
    // Without an answer the bottom row is the safe guess: the first line end
    // scrolls there, so nothing on the screen is written over.
    cursor_ = Coord{0, size.height - 1};
  }
  cursor_known_ = true;
  // What the window shows now is not known.
  forget_rows(size);
  return reported.has_value();
}

void PosixScreen::redraw_line(int fd, Size size) {
  const int width = size.width;
  const int height = size.height;
  const int cursor_row = std::clamp(cursor_.y, 0, height - 1);
  const int cursor_column = std::clamp(cursor_.x, 0, width - 1);
  // The line runs up through every full row above the cursor's. The cursor at
  // the start of a full row is the scroll that the console layer still owes
  // for the bottom row: that row is all the line's.
  int first = cursor_row;
  while (first > 0 && rows_[static_cast<std::size_t>(first - 1)].full) --first;
  const bool wrap_owed = cursor_column == 0 && rows_[static_cast<std::size_t>(cursor_row)].full;
  if (first == cursor_row && cursor_column == 0 && !wrap_owed) {
    // Nothing is being typed on this row (the rows of the transfer end with
    // a line end): the rows go on from where the cursor is now.
    learn_cursor(fd, size);
    return;
  }
  std::vector<std::vector<Cell>> line;
  for (int y = first; y <= cursor_row; ++y) {
    const std::vector<Cell>& cells = rows_[static_cast<std::size_t>(y)].cells;
    const int used = y < cursor_row || wrap_owed ? width : cursor_column;
    line.emplace_back(cells.begin(), cells.begin() + used);
  }
  // Rows that would scroll off again at once are not drawn.
  if (line.size() > static_cast<std::size_t>(height)) {
    line.erase(line.begin(), line.end() - height);
  }
  const int count = static_cast<int>(line.size());

  // Where the shell left the cursor; the line starts on a fresh row below.
  const bool answered = learn_cursor(fd, size);
  const Cell blank{' ', 7};
  vt::TerminalOutput out;
  int row = cursor_.y;
  const auto next_row = [&] {
    if (row + 1 < height) {
      ++row;
      return;
    }
    out.move_to(Coord{0, height - 1});
    out.scroll_at_bottom();
    note_scroll(blank);
  };
  if (!answered || cursor_.x != 0) next_row();
  // The owed scroll stays owed: the line's last row goes to the bottom row.
  if (wrap_owed && row + count < height) row = height - count;
  for (int i = 0; i < count; ++i) {
    if (i > 0) next_row();
    const std::vector<Cell>& cells = line[static_cast<std::size_t>(i)];
    std::vector<Cell> painted = cells;
    // The rest of the row is painted too: the shell may have left text there.
    painted.resize(static_cast<std::size_t>(width), blank);
    put_cells(out, painted.data(), width, Coord{0, row}, width);
    note_cells(cells.data(), static_cast<int>(cells.size()), Coord{0, row});
  }
  cursor_ =
      wrap_owed || count == 0 ? Coord{0, row} : Coord{static_cast<int>(line.back().size()), row};
  if (cursor_.x >= width) cursor_ = Coord{0, row};
  Target target{fd, size};
  finish(target, last_handle_, out);
}

bool PosixScreen::finish(const Target& target, Handle handle, vt::TerminalOutput& out) {
  out.default_colours();
  out.move_to(cursor_);
  // A restore in the middle of this write turns auto-wrap on again.
  if (wrap_held_) terminal_restore::note_wrap_held(true);
  const bool sent = terminal_.send(target.fd, out.bytes());
  if (wrap_held_) terminal_restore::note_wrap_held(false);
  wrap_held_ = false;
  if (!sent) return false;
  last_handle_ = handle;
  return true;
}

void PosixScreen::put_cells(vt::TerminalOutput& out, const Cell* cells, int count, Coord at,
                            int width) {
  out.move_to(at);
  int attribute = -1;
  for (int i = 0; i < count; ++i) {
    if (cells[i].attribute != attribute) {
      attribute = cells[i].attribute;
      out.colours(cells[i].attribute);
    }
    const bool wide_risk = vt::glyph_of(cells[i].character) >= 0x80;
    const bool last_column = at.x + i + 1 == width;
    if (wide_risk && last_column) {
      // Drawn two cells wide, this glyph would wrap; nothing else can.
      out.raw(vt::escape::auto_wrap_off);
      out.glyph(cells[i].character);
      out.move_to(Coord{at.x + i, at.y});
      out.raw(vt::escape::auto_wrap_on);
      wrap_held_ = true;
      continue;
    }
    out.glyph(cells[i].character);
    if (wide_risk && i + 1 < count) out.move_to(Coord{at.x + i + 1, at.y});
  }
}

void PosixScreen::forget_rows(Size size) {
  rows_size_ = size;
  rows_.assign(static_cast<std::size_t>(size.height),
               Row{std::vector<Cell>(static_cast<std::size_t>(size.width), Cell{' ', 7}), false});
}

void PosixScreen::note_cells(const Cell* cells, int count, Coord at) {
  if (at.y < 0 || at.y >= static_cast<int>(rows_.size()) || at.x < 0) return;
  Row& row = rows_[static_cast<std::size_t>(at.y)];
  const int width = static_cast<int>(row.cells.size());
  const int end = std::min(at.x + count, width);
  for (int x = at.x; x < end; ++x) row.cells[static_cast<std::size_t>(x)] = cells[x - at.x];
  if (count > 0 && end == width) row.full = true;
}

void PosixScreen::note_scroll(Cell fill) {
  if (rows_.empty()) return;
  rows_.erase(rows_.begin());
  rows_.push_back(Row{std::vector<Cell>(static_cast<std::size_t>(rows_size_.width), fill), false});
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
    const int fitting = std::min(count, size.width - at.x);
    put_cells(out, cells, fitting, at, size.width);
    note_cells(cells, fitting, at);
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
    put_cells(out, row.data(), size.width, bottom, size.width);
    note_scroll(fill);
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
