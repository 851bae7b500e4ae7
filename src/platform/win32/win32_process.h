#pragma once

#include "platform/process.h"
#include "platform/win32/win32_api.h"

namespace platform::win32 {

// The routine that the console calls on its own thread for Ctrl+C, Ctrl+Break,
// close and session-end events; it hands the event to the handler that
// set_control_handler installed and answers TRUE when that one handled it.
BOOL WINAPI forward_control_event(DWORD event);

// Puts a handle on the null device ("NUL") in place of every standard
// handle that names no open handle: none at all, or one that was closed, or
// one that the starting program handed over and never opened here. Such a
// value could come back as the handle of a later file, and what is meant for
// the stream would go there. False when the null device cannot be opened.
bool fill_missing_standard_handles();

// Process start-up and shut-down calls behind the process seam.
class Win32Process final : public Process {
 public:
  void begin_system_session() override;
  void end_system_session() override;
  Handle get_standard_handle(StandardStream stream) override;
  CommandLine command_line() override;
  void set_control_handler(ControlHandler handler) override;
  [[noreturn]] void exit_process(int code) override;
  std::string environment_variable(const char* name) override;
};

}  // namespace platform::win32
