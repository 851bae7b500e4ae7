#pragma once

#include "platform/win32/win32_api.h"

namespace win32_tests {

// A console key event as the keyboard driver reports it.
inline INPUT_RECORD key_record(bool down, char character, WORD scan, DWORD state) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualScanCode = scan;
  record.Event.KeyEvent.uChar.AsciiChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

}  // namespace win32_tests
