#include "platform/posix/posix_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "platform/posix/out_of_memory.h"
#include "platform/posix/terminal_signals.h"
#include "platform/vt/terminal_output.h"

namespace platform::posix {

namespace {

// Room for one operation's output: a row piece of 255 cells takes a few
// kilobytes at most. A line drawn again goes out in parts of half as much.
constexpr std::size_t output_room = 64 * 1024;

// Room for the line that the console layer notes: as long as the layer's
// own record of it.
constexpr std::size_t noted_line_room = 16 * 1024;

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

PosixScreen::PosixScreen(PosixTerminal& terminal)
    : terminal_(terminal), output_(terminal.charset()) {
  output_.reserve(output_room);
  line_.reserve(noted_line_room);
  terminal_.on_wake([this] { return on_wake(); });
}

vt::TerminalOutput& PosixScreen::fresh_output() {
  output_.clear();
  return output_;
}

PosixScreen::~PosixScreen() {
  terminal_.on_wake(nullptr);
}

PosixScreen::Size PosixScreen::window_size(int fd) {
  // Hooked before the counts are read, so that no resize goes uncounted.
  terminal_signals::install_hooks();
  const std::uint32_t resizes = terminal_signals::resizes();
  const std::uint32_t turns = terminal_signals::shell_turns();
  if (fd == asked_fd_ && resizes == asked_resizes_ && turns == asked_turns_) return window_;
  asked_fd_ = fd;
  asked_resizes_ = resizes;
  asked_turns_ = turns;
  // A terminal that cannot tell its size (before any answer: 80 x 24) keeps
  // the size last known, until a resize is signalled.
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 && window.ws_row > 0) {
    window_ = Size{window.ws_col, window.ws_row};
  }
  return window_;
}

std::optional<int> PosixScreen::screen_fd(Handle handle) {
  if (handle != invalid_handle && handle == known_terminal_) return static_cast<int>(handle);
  const std::optional<int> fd = terminal_fd(handle);
  if (fd) known_terminal_ = handle;
  return fd;
}

bool PosixScreen::is_console(Handle handle) {
  return screen_fd(handle).has_value();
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
  const std::optional<int> fd = screen_fd(handle);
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
    rows_maybe_higher_ = size.height - 1;
    seen_shell_turns_ = terminal_signals::shell_turns();
  } else if (seen_shell_turns_ != terminal_signals::shell_turns() ||
             (size != size_ && terminal_.typing())) {
    if (!draw_again(*fd, size)) return std::nullopt;
  } else if (size != size_) {
    take_size(size);
  }
  return fd;
}

// A resize while no line is typed (during the exchange, say): the cursor
// stands at the start of a row, and a line drawn again would only add an
// empty one. The cursor keeps its distance from the bottom row, within the
// new width, and its column is found again with the next move.
void PosixScreen::take_size(Size size) {
  const int from_bottom = size_.height - 1 - cursor_.y;
  size_ = size;
  cursor_ = Coord{std::min(cursor_.x, size.width - 1), std::max(0, size.height - 1 - from_bottom)};
  real_ = cursor_;
  column_known_ = false;
  rows_maybe_higher_ = size.height - 1;
}

int PosixScreen::on_wake() {
  if (!started_) return -1;
  const std::optional<int> fd = screen_fd(last_handle_);
  if (!fd) return -1;
  const Size size = window_size(*fd);
  if (!stale(size) && !redraw_due_) return -1;
  if (size != size_) {
    const long long since = terminal_signals::monotonic_ms() - terminal_signals::last_resize_ms();
    if (since >= 0 && since < resize_settle_ms) return static_cast<int>(resize_settle_ms - since);
  }
  failing_without_memory([&] { return draw_again(*fd, size); });
  return -1;
}

bool PosixScreen::draw_again(int fd, Size size) {
  seen_shell_turns_ = terminal_signals::shell_turns();
  redraw_due_ = false;
  size_ = size;
  const int width = size.width;
  const int height = size.height;

  vt::TerminalOutput& out = fresh_output();
  // A fresh row, wherever the cursor is and whatever is left of the old
  // picture: carriage return and line feed need no auto-wrap, and the row
  // is the program's from here on.
  out.carriage_return();
  out.line_feed();
  out.default_colours();
  out.erase_rest_of_row();
  colours_reset_ = true;
  cursor_ = Coord{0, height - 1};
  real_ = cursor_;
  column_known_ = true;
  rows_maybe_higher_ = height - 2;

  // The line as the console layer noted it, in the window's width now: its
  // full rows, then the cursor's row, which is a fresh one when the line
  // ends at the edge. Rows that would scroll off again at once are not
  // drawn. A scroll that the layer owes stays taken: after a line that ends
  // at the edge the cursor is on a fresh row, and after any other the
  // layer's scroll is taken as done when it comes.
  const int count = static_cast<int>(line_.size());
  const int rows = count / width + 1;
  const int first = std::max(0, rows - height);
  for (int row = first; row < rows; ++row) {
    if (row > first) new_row(out);
    const int at = row * width;
    const int piece = std::min(width, count - at);
    if (piece > 0) put_glyphs(out, line_.data() + at, piece, Coord{0, height - 1});
    if (out.size() > output_room / 2) {
      // Out in parts, in the room reserved for it.
      if (!terminal_.send(fd, out.bytes())) {
        colours_reset_ = false;
        output_lost_ = true;
        return false;
      }
      out.clear();
    }
  }
  cursor_ = Coord{count % width, height - 1};
  move_to(out, cursor_);
  return flush(fd, last_handle_, out);
}

Coord PosixScreen::place(Coord at, Coord before) {
  const bool final_move = final_move_due_;
  final_move_due_ = false;
  if (!scroll_taken_) return follow(at, before, cursor_);
  // The last move of the write that filled the bottom row (the console
  // layer moves the cursor after every write): the cursor stays at the
  // start of the fresh row, and the layer still owes its scroll.
  if (final_move) return cursor_;
  // The layer gives the owed scroll up. Its rows have not scrolled: the
  // full row is still its bottom one, and its cursor stands just past that
  // row's end. `at` is as many cells from there as the place is from the
  // cursor here.
  scroll_taken_ = false;
  const long long width = size_.width;
  const long long from_cursor = (static_cast<long long>(at.y) - size_.height) * width + at.x;
  const long long target = std::max(0LL, cursor_.y * width + cursor_.x + from_cursor);
  return Coord{static_cast<int>(target % width), static_cast<int>(target / width)};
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
  std::array<std::uint8_t, 256> bytes;
  for (int done = 0; done < count;) {
    const int piece = std::min(count - done, static_cast<int>(bytes.size()));
    for (int i = 0; i < piece; ++i) bytes[static_cast<std::size_t>(i)] = cells[done + i].character;
    put_glyphs(out, bytes.data(), piece, Coord{at.x + done, at.y});
    done += piece;
  }
}

void PosixScreen::put_glyphs(vt::TerminalOutput& out, const std::uint8_t* bytes, int count,
                             Coord at) {
  move_to(out, at);
  // Every cell has attribute 7, the terminal's own colours: set once, where
  // whoever wrote before may have left others.
  if (!colours_reset_) {
    out.default_colours();
    colours_reset_ = true;
  }
  bool wide_last = false;
  for (int i = 0; i < count; ++i) {
    wide_last = out.glyph(bytes[i]);
    // A glyph drawn two cells wide would shift the rest of the row.
    if (wide_last && i + 1 < count) out.column(at.x + i + 1);
  }
  real_.x = at.x + count;
  // Past the last column the terminal defers its wrap (or stays put, with
  // auto-wrap off): either way the next move starts with a carriage return.
  column_known_ = real_.x < size_.width && !wide_last;
  if (real_.x >= size_.width) real_.x = size_.width - 1;
}

void PosixScreen::new_row(vt::TerminalOutput& out) {
  move_to(out, Coord{0, size_.height - 1});
  out.line_feed();
  // The row is the program's now, blank in the terminal's own colours. A
  // terminal whose rows were higher in the window than taken did not
  // scroll, and shows what was there before; and terminals differ in the
  // colour of a row scrolled in under other colours.
  if (rows_maybe_higher_ > 0 || !colours_reset_) {
    if (!colours_reset_) out.default_colours();
    colours_reset_ = true;
    out.erase_rest_of_row();
  }
  if (rows_maybe_higher_ > 0) --rows_maybe_higher_;
}

bool PosixScreen::flush(int fd, Handle handle, vt::TerminalOutput& out) {
  if (out.empty()) return true;
  if (!terminal_.send(fd, out.bytes())) {
    // A write cut short may have left anything in force.
    colours_reset_ = false;
    output_lost_ = true;
    return false;
  }
  last_handle_ = handle;
  return true;
}

void PosixScreen::note_line(Handle, const std::uint8_t* bytes, std::size_t count) {
  const std::size_t before = line_.size();
  failing_without_memory([&] {
    // Kept as it was should memory run out: the line drawn again is then
    // the one noted before. The line mostly changes at its end alone, one
    // key at a time: only what differs is copied, so that a paste of
    // thousands of keys does not copy the line at every key.
    const std::size_t kept = std::min(before, count);
    const bool prefix_kept = kept == 0 || std::memcmp(line_.data(), bytes, kept) == 0;
    line_.reserve(count);
    line_.resize(count);
    const std::size_t from = prefix_kept ? kept : 0;
    if (count > from) std::memcpy(line_.data() + from, bytes + from, count - from);
    return true;
  });
  // Backspace stands the cursor where the line now ends. Rows above the
  // window's top cannot be reached again by moving up: once the line fits
  // into the window, or nothing above the cursor's row is in view, it is
  // made afresh, so that the screen shows what Enter sends.
  if (!started_ || !terminal_.typing() || count >= before || size_.width <= 0) return;
  const long long rows_above = static_cast<long long>(count) / size_.width;
  if (cursor_.y - rows_above < 0 && (rows_above < size_.height || cursor_.y == 0)) {
    redraw_due_ = true;
  }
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
    // Before the first call nothing can have been drawn again.
    const std::optional<Coord> before = started_ ? std::optional<Coord>(cursor_) : std::nullopt;
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    if (before) at = place(at, *before);
    if (at.x < 0 || at.x >= size_.width || at.y < 0 || at.y >= size_.height) return false;
    if (cells == nullptr || count <= 0) return true;
    vt::TerminalOutput& out = fresh_output();
    const int fitting = std::min(count, size_.width - at.x);
    put_cells(out, cells, fitting, at);
    if (at.y == size_.height - 1 && at.x + fitting == size_.width) {
      // The bottom row is full: the console layer owes a scroll and puts its
      // cursor at the start of that row, on the text. The scroll is taken
      // now, so that the cursor stands on a fresh row instead.
      new_row(out);
      cursor_ = Coord{0, size_.height - 1};
      scroll_taken_ = true;
      final_move_due_ = true;
    }
    return flush(*fd, handle, out);
  });
}

bool PosixScreen::scroll_up(Handle handle, int, int, Cell) {
  return failing_without_memory([&] {
    // The terminal's own size counts, not the caller's: the window is the
    // buffer, and that is what scrolls. The fill is the program's one
    // attribute, the terminal's own colours.
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    final_move_due_ = false;
    vt::TerminalOutput& out = fresh_output();
    if (!scroll_taken_) {
      new_row(out);
    } else {
      // The scroll owed for the full bottom row, taken when it filled.
      scroll_taken_ = false;
    }
    return flush(*fd, handle, out);
  });
}

bool PosixScreen::set_cursor_position(Handle handle, Coord position) {
  return failing_without_memory([&] {
    const std::optional<Coord> before = started_ ? std::optional<Coord>(cursor_) : std::nullopt;
    const std::optional<int> fd = begin(handle);
    if (!fd) return false;
    if (before) position = place(position, *before);
    if (position.x < 0 || position.x >= size_.width || position.y < 0 ||
        position.y >= size_.height) {
      return false;
    }
    cursor_ = position;
    vt::TerminalOutput& out = fresh_output();
    move_to(out, cursor_);
    if (!flush(*fd, handle, out)) return false;
    last_handle_ = handle;
    return true;
  });
}

bool PosixScreen::get_cursor_shape(Handle handle, CursorShape& shape) {
  if (!screen_fd(handle)) return false;
  // A terminal cannot tell its cursor without being asked; this is the one
  // last set.
  shape = shape_;
  last_handle_ = handle;
  return true;
}

bool PosixScreen::set_cursor_shape(Handle handle, const CursorShape& shape) {
  // The cursor's visibility is the terminal's, as found: a terminal cannot
  // tell whether its cursor is shown, so get_cursor_shape answers visible,
  // the console layer has no hidden cursor to show, and nothing is sent. The
  // shape is kept for the next question; a size that a PC console would
  // refuse is refused here as well.
  if (shape.size < 1 || shape.size > 100) return false;
  if (!screen_fd(handle)) return false;
  shape_ = shape;
  last_handle_ = handle;
  return true;
}

void PosixScreen::alert_sound() {
  // The bell goes to the terminal that the screen used last; before any, to
  // the console input, which is the same terminal opened read-write.
  std::optional<int> fd = screen_fd(last_handle_);
  if (!fd) fd = terminal_fd(terminal_.input_fd());
  if (!fd) return;
  failing_without_memory([&] {
    vt::TerminalOutput& out = fresh_output();
    out.bell();
    return terminal_.send(*fd, out.bytes());
  });
}

}  // namespace platform::posix
