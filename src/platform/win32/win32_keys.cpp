#include "platform/win32/win32_keys.h"

namespace platform::win32 {

InputEvent to_input_event(const INPUT_RECORD& record) {
  InputEvent event;
  if (record.EventType != KEY_EVENT) return event;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  event.type = InputEvent::Type::key;
  event.key_down = key.bKeyDown != FALSE;
  event.character = static_cast<std::uint8_t>(key.uChar.AsciiChar);
  event.scan_code = static_cast<std::uint8_t>(key.wVirtualScanCode & 0xFF);
  event.control_state = static_cast<std::uint16_t>(key.dwControlKeyState & 0xFFFF);
  return event;
}

Handle Win32Keys::open_console_input() {
  // The console's own input buffer, not standard input: the line is typed at
  // the keyboard even when standard input is redirected.
  return seam_handle(
      CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

void Win32Keys::close_console_input(Handle input) {
  CloseHandle(native_handle(input));
}

bool Win32Keys::peek_event(Handle input, InputEvent& event) {
  INPUT_RECORD record{};
  DWORD read = 0;
  if (PeekConsoleInputA(native_handle(input), &record, 1, &read) == FALSE || read == 0) {
    return false;
  }
  event = to_input_event(record);
  return true;
}

void Win32Keys::take_event(Handle input) {
  INPUT_RECORD record{};
  DWORD read = 0;
  ReadConsoleInputA(native_handle(input), &record, 1, &read);
}

bool Win32Keys::wait_event(Handle input) {
  // The failed open's value is also the pseudo handle of the current process,
  // which a wait would accept and never see signalled; refuse it up front.
  if (input == invalid_handle || input == 0) return false;
  if (WaitForSingleObject(native_handle(input), INFINITE) != WAIT_OBJECT_0) return false;
  // A handle can be signalled while no record can be peeked from it: the
  // caller then finds no key and waits again at once. Pausing a millisecond
  // here, as the key polling of old did at every step, keeps that loop from
  // spinning.
  INPUT_RECORD record{};
  DWORD read = 0;
  if (PeekConsoleInputA(native_handle(input), &record, 1, &read) == FALSE || read == 0) Sleep(1);
  return true;
}

}  // namespace platform::win32
