#include "platform/posix/posix_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/posix/out_of_memory.h"
#include "platform/posix/terminal_signals.h"
#include "platform/vt/terminal_output.h"

namespace platform::posix {

namespace {

// What a terminal that cannot tell its size is taken to be.
constexpr int fallback_width = 80;
constexpr int fallback_height = 24;

constexpr std::uint16_t ordinary_attribute = 7;

bool same(Coord a, Coord b) {
  return a.x == b.x && a.y == b.y;
}

// A position that the console layer worked out before the line was drawn
// again, in the rows as they are now: its cursor went where the line's end
// went, and the rest moved with it.
Coord follow(Coord at, Coord before, Coord after) {
  if (same(at, before)) return after;
  return Coord{at.x + after.x - before.x, at.y + after.y - before.y};
}

std::optional<int> terminal_fd(Handle handle) {
  if (handle < 0 || handle > INT_MAX) return std::nullopt;
  const int fd = static_cast<int>(handle);
  if (::isatty(fd) == 0) return std::nullopt;
  return fd;
}

}  // namespace

PosixScreen::PosixScreen(PosixTerminal& terminal) : terminal_(terminal) {
  terminal_.on_wake([this] { return on_wake(); });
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

bool PosixScreen::set_console_mode(Handle handle, std::uint32_t mode) {
  // The output needs no mode of its own. An input mode without echo puts the
  // console input in no-echo mode, whatever standard input is: a terminal
  // echoes typed keys at once, whether or not anybody reads them.
  if (mode == console_mode::none) terminal_.set_no_echo_mode();
  return terminal_fd(handle).has_value();
}

Handle PosixScreen::open_console_output() {
  // The controlling terminal, opened read-write, is the keys' own screen.
  const int fd = terminal_.open_input();
  return fd < 0 ? invalid_handle : fd;
}

bool PosixScreen::stale(Size size) const {
  return size != size_ || seen_shell_turns_ != terminal_signals::shell_turns();
}

std::optional<int> PosixScreen::begin(Handle handle) {
  const std::optional<int> fd = terminal_fd(handle);
  if (!fd) return std::nullopt;
  const Size size = window_size(*fd);
  if (!started_) {
    // Where the cursor stands is not known: the first line end starts a new
    // row wherever it is.
    started_ = true;
    size_ = size;
    cursor_ = Coord{0, size.height - 1};
    real_ = cursor_;
    column_known_ = false;
    seen_shell_turns_ = terminal_signals::shell_turns();
    forget_rows();
  } else if (stale(size)) {
    if (!draw_again(*fd, size)) return std::nullopt;
  }
  return fd;
}

int PosixScreen::on_wake() {
  if (!started_) return -1;
  const std::optional<int> fd = terminal_fd(last_handle_);
  if (!fd) return -1;
  const Size size = window_size(*fd);
  if (!stale(size)) return -1;
  if (size != size_) {
    const long long since = terminal_signals::monotonic_ms() - terminal_signals::last_resize_ms();
    if (since >= 0 && since < resize_settle_ms) return static_cast<int>(resize_settle_ms - since);
  }
  failing_without_memory([&] { return draw_again(*fd, size); });
  return -1;
}

std::vector<Cell> PosixScreen::unfinished_line(bool& scroll_owed) const {
  // The line runs up through every full row above the cursor's. The cursor
  // at the start of a full row is the scroll that the console layer still
  // owes for the bottom row: that row is all the line's.
  const int width = size_.width;
  const int row = std::clamp(cursor_.y, 0, size_.height - 1);
  const int column = std::clamp(cursor_.x, 0, width - 1);
  scroll_owed = column == 0 && rows_[static_cast<std::size_t>(row)].full;
  int first = row;
  while (first > 0 && rows_[static_cast<std::size_t>(first - 1)].full) --first;
  std::vector<Cell> line;
  for (int y = first; y <= row; ++y) {
    const std::vector<Cell>& cells = rows_[static_cast<std::size_t>(y)].cells;
    const int used = y < row || scroll_owed ? width : column;
    line.insert(line.end(), cells.begin(), cells.begin() + used);
  }
  return line;
}

bool PosixScreen::draw_again(int fd, Size size) {
  bool scroll_owed = false;
  const std::vector<Cell> line = unfinished_line(scroll_owed);
  seen_shell_turns_ = terminal_signals::shell_turns();
  size_ = size;
  const int width = size.width;
  const int height = size.height;
  forget_rows();

  vt::TerminalOutput out(terminal_.charset());
  // A fresh row, wherever the cursor is and whatever is left of the old
  // picture: carriage return and line feed need no auto-wrap, and the row
  // is the program's from here on.
  out.carriage_return();
  out.line_feed();
  out.default_colours();
  out.erase_rest_of_row();
  cursor_ = Coord{0, height - 1};
  real_ = cursor_;
  column_known_ = true;

  // The line in the window's width now; rows that would scroll off again at
  // once are not drawn.
  const int count = static_cast<int>(line.size());
  int rows = count == 0 ? 1 : (count + width - 1) / width;
  const bool ends_at_edge = count > 0 && count % width == 0;
  if (ends_at_edge && !scroll_owed) ++rows;
  const int skipped_rows = std::max(0, rows - height);
  int at = std::min(count, skipped_rows * width);
  bool first_row = true;
  while (at < count) {
    if (!first_row) new_row(out, Cell{' ', ordinary_attribute});
    first_row = false;
    const int piece = std::min(width, count - at);
    put_cells(out, line.data() + at, piece, Coord{0, height - 1});
    note_cells(line.data() + at, piece, Coord{0, height - 1});
    at += piece;
  }
  if (ends_at_edge && !scroll_owed) {
    new_row(out, Cell{' ', ordinary_attribute});
    cursor_ = Coord{0, height - 1};
  } else if (ends_at_edge) {
    // The owed scroll stays owed: the cursor is at the start of the full
    // bottom row, as the console layer left it.
    cursor_ = Coord{0, height - 1};
  } else {
    cursor_ = Coord{count % width, height - 1};
  }
  move_to(out, cursor_);
  return flush(fd, last_handle_, out);
}

void PosixScreen::move_to(vt::TerminalOutput& out, Coord target) {
  const int rows = target.y - real_.y;
  if (rows > 0) {
    // Line feeds rather than a move down: should the rows be lower in the
    // window than taken, the line feed scrolls instead of stopping at the
    // bottom. The carriage return first ends a deferred wrap.
    out.carriage_return();
    for (int i = 0; i < rows; ++i) out.line_feed();
    real_.x = 0;
    column_known_ = true;
  } else if (rows < 0) {
    if (!column_known_) {
      out.carriage_return();
      real_.x = 0;
      column_known_ = true;
    }
    out.up(-rows);
  }
  // A column in the row ends a deferred wrap too, and puts the cursor back
  // after a glyph of unknown width.
  if (!column_known_ || target.x != real_.x) {
    if (target.x == 0) {
      out.carriage_return();
    } else {
      out.column(target.x);
    }
  }
  real_ = target;
  column_known_ = true;
}

void PosixScreen::put_cells(vt::TerminalOutput& out, const Cell* cells, int count, Coord at) {
  move_to(out, at);
  int attribute = -1;
  bool wide_last = false;
  for (int i = 0; i < count; ++i) {
    if (cells[i].attribute != attribute) {
      attribute = cells[i].attribute;
      out.colours(cells[i].attribute);
    }
    wide_last = out.glyph(cells[i].character);
    // A glyph drawn two cells wide would shift the rest of the row.
    if (wide_last && i + 1 < count) out.column(at.x + i + 1);
  }
  if (attribute != ordinary_attribute) out.default_colours();
  real_.x = at.x + count;
  // Past the last column the terminal defers its wrap (or stays put, with
  // auto-wrap off): either way the next move starts with a carriage return.
  column_known_ = real_.x < size_.width && !wide_last;
  if (real_.x >= size_.width) real_.x = size_.width - 1;
}

void PosixScreen::new_row(vt::TerminalOutput& out, Cell fill) {
  move_to(out, Coord{0, size_.height - 1});
  out.line_feed();
  note_scroll(fill);
  // The row is the program's now, blank in the fill's colours: a terminal
  // that did not scroll (the rows were higher in the window than taken)
  // shows what was there before, and terminals differ in the colour of a
  // scrolled-in row.
  if (fill.attribute == ordinary_attribute) {
    out.default_colours();
    out.erase_rest_of_row();
  } else {
    const std::vector<Cell> blanks(static_cast<std::size_t>(size_.width), fill);
    put_cells(out, blanks.data(), size_.width, Coord{0, size_.height - 1});
  }
}

bool PosixScreen::flush(int fd, Handle handle, vt::TerminalOutput& out) {
  if (out.empty()) return true;
  if (!terminal_.send(fd, out.bytes())) return false;
  last_handle_ = handle;
  return true;
}

void PosixScreen::forget_rows() {
  rows_.assign(
      static_cast<std::size_t>(size_.height),
      Row{std::vector<Cell>(static_cast<std::size_t>(size_.width), Cell{' ', ordinary_attribute}),
          false});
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
  rows_.push_back(Row{std::vector<Cell>(static_cast<std::size_t>(size_.width), fill), false});
}

bool PosixScreen::get_screen_info(Handle handle, ScreenInfo& info) {
  return failing_without_memory([&] {
    if (!begin(handle)) return false;
    info.width = size_.width;
    info.height = size_.height;
    info.cursor = cursor_;
    last_handle_ = handle;
    return true;
  });
}

bool PosixScreen::write_cells(Handle handle, const Cell* cells, int count, Coord at) {
  return failing_without_memory([&] {
    const Coord before = cursor_;
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    at = follow(at, before, cursor_);
    if (at.x < 0 || at.x >= size_.width || at.y < 0 || at.y >= size_.height) return false;
    if (cells == nullptr || count <= 0) return true;
    vt::TerminalOutput out(terminal_.charset());
    const int fitting = std::min(count, size_.width - at.x);
    put_cells(out, cells, fitting, at);
    note_cells(cells, fitting, at);
    return flush(*fd, handle, out);
  });
}

bool PosixScreen::scroll_up(Handle handle, int, int, Cell fill) {
  return failing_without_memory([&] {
    // The terminal's own size counts, not the caller's: the window is the
    // buffer, and that is what scrolls.
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    vt::TerminalOutput out(terminal_.charset());
    new_row(out, fill);
    return flush(*fd, handle, out);
  });
}

bool PosixScreen::set_cursor_position(Handle handle, Coord position) {
  return failing_without_memory([&] {
    const Coord before = cursor_;
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    position = follow(position, before, cursor_);
    if (position.x < 0 || position.x >= size_.width || position.y < 0 ||
        position.y >= size_.height) {
      return false;
    }
    cursor_ = position;
    vt::TerminalOutput out(terminal_.charset());
    move_to(out, cursor_);
    if (!flush(*fd, handle, out)) return false;
    last_handle_ = handle;
    return true;
  });
}

bool PosixScreen::get_cursor_shape(Handle handle, CursorShape& shape) {
  if (!terminal_fd(handle)) return false;
  // A terminal cannot tell its cursor without being asked; this is the one
  // last set.
  shape = shape_;
  last_handle_ = handle;
  return true;
}

bool PosixScreen::set_cursor_shape(Handle handle, const CursorShape& shape) {
  return failing_without_memory([&] {
    // The size cannot be shown on a terminal, but a size that a PC console
    // would refuse is refused here as well.
    if (shape.size < 1 || shape.size > 100) return false;
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    vt::TerminalOutput out(terminal_.charset());
    // Shown again only where this program hid it: the user's own setting
    // is not the program's to change.
    if (!shape.visible && !hid_cursor_) out.show_cursor(false);
    if (shape.visible && hid_cursor_) out.show_cursor(true);
    if (!flush(*fd, handle, out)) return false;
    hid_cursor_ = !shape.visible;
    terminal_signals::note_cursor_hidden(*fd, hid_cursor_);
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
    vt::TerminalOutput out(terminal_.charset());
    out.bell();
    return terminal_.send(*fd, out.bytes());
  });
}

}  // namespace platform::posix
