#include "platform/win32/win32_screen.h"

#include <algorithm>
#include <array>

#include "platform/win32/win32_api.h"

namespace platform::win32 {

namespace {

// The portable layer stages at most 255 cells per row piece; this bound only
// keeps a larger request from overrunning the stack buffer.
constexpr int max_cells_per_call = 256;

CHAR_INFO to_char_info(Cell cell) {
  CHAR_INFO info{};
  // The whole 16-bit field is set so that its upper byte is 0: the cell is a
  // byte of the output code page, not a UTF-16 unit.
  info.Char.UnicodeChar = cell.character;
  info.Attributes = cell.attribute;
  return info;
}

SHORT to_short(int value) {
  return static_cast<SHORT>(value);
}

}  // namespace

Win32Screen::~Win32Screen() {
  if (console_output_ != invalid_handle) CloseHandle(native_handle(console_output_));
}

Handle Win32Screen::open_console_output() {
  if (console_output_ != invalid_handle) return console_output_;
  // The active screen buffer of the console, whatever the standard handles
  // were redirected to.
  console_output_ = seam_handle(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  return console_output_;
}

bool Win32Screen::is_console(Handle handle) {
  DWORD mode = 0;
  return GetConsoleMode(native_handle(handle), &mode) != FALSE;
}

bool Win32Screen::set_console_mode(Handle handle, std::uint32_t mode) {
  return SetConsoleMode(native_handle(handle), mode) != FALSE;
}

bool Win32Screen::get_screen_info(Handle handle, ScreenInfo& info) {
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (GetConsoleScreenBufferInfo(native_handle(handle), &buffer) == FALSE) return false;
  info.width = buffer.dwSize.X;
  info.height = buffer.dwSize.Y;
  info.cursor = Coord{buffer.dwCursorPosition.X, buffer.dwCursorPosition.Y};
  return true;
}

bool Win32Screen::write_cells(Handle handle, const Cell* cells, int count, Coord at) {
  bool ok = true;
  std::array<CHAR_INFO, max_cells_per_call> staged{};
  for (int done = 0; done < count;) {
    const int piece = std::min(count - done, max_cells_per_call);
    std::transform(cells + done, cells + done + piece, staged.begin(), to_char_info);
    const int left = at.x + done;
    SMALL_RECT region{to_short(left), to_short(at.y), to_short(left + piece - 1), to_short(at.y)};
    if (WriteConsoleOutputA(native_handle(handle), staged.data(), COORD{to_short(piece), 1},
                            COORD{0, 0}, &region) == FALSE) {
      ok = false;
    }
    done += piece;
  }
  return ok;
}

bool Win32Screen::scroll_up(Handle handle, int width, int height, Cell fill) {
  const SMALL_RECT rows{0, 1, to_short(width - 1), to_short(height - 1)};
  const CHAR_INFO blank = to_char_info(fill);
  return ScrollConsoleScreenBufferA(native_handle(handle), &rows, nullptr, COORD{0, 0}, &blank) !=
         FALSE;
}

bool Win32Screen::set_cursor_position(Handle handle, Coord position) {
  return SetConsoleCursorPosition(native_handle(handle),
                                  COORD{to_short(position.x), to_short(position.y)}) != FALSE;
}

bool Win32Screen::get_cursor_shape(Handle handle, CursorShape& shape) {
  CONSOLE_CURSOR_INFO info{};
  if (GetConsoleCursorInfo(native_handle(handle), &info) == FALSE) return false;
  shape.size = info.dwSize;
  shape.visible = info.bVisible != FALSE;
  return true;
}

bool Win32Screen::set_cursor_shape(Handle handle, const CursorShape& shape) {
  const CONSOLE_CURSOR_INFO info{shape.size, shape.visible ? TRUE : FALSE};
  return SetConsoleCursorInfo(native_handle(handle), &info) != FALSE;
}

void Win32Screen::alert_sound() {
  MessageBeep(0);
}

namespace {

bool write_all(HANDLE file, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    DWORD done = 0;
    if (WriteFile(file, bytes, piece, &done, nullptr) == FALSE || done == 0) return false;
    bytes += done;
    count -= done;
  }
  return true;
}

}  // namespace

bool Win32Screen::write_line(Handle handle, const std::uint8_t* bytes, std::size_t count) {
  // The bytes are already in the console's code page, which is what a
  // Windows program writes to a file; the line end is the system's.
  static constexpr std::uint8_t line_end[] = {'\r', '\n'};
  const HANDLE file = native_handle(handle);
  return write_all(file, bytes, count) && write_all(file, line_end, sizeof line_end);
}

}  // namespace platform::win32
