#pragma once

#include "platform/keys.h"
#include "platform/win32/win32_api.h"

namespace platform::win32 {

// What one console input record means to the line input: key events keep
// their press flag, character byte, scan code and control-key state; every
// other record is just `other`.
InputEvent to_input_event(const INPUT_RECORD& record);

// The console input buffer behind the keys seam.
class Win32Keys final : public Keys {
 public:
  Handle open_console_input() override;
  void close_console_input(Handle input) override;
  bool peek_event(Handle input, InputEvent& event) override;
  void take_event(Handle input) override;
  bool wait_event(Handle input) override;
};

}  // namespace platform::win32
