#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/handle.h"

namespace platform {

enum class StandardStream : std::uint8_t { input, output, error };

// The command line as the system hands it to the program. The text lives as
// long as the process object, so taking it needs no memory.
struct CommandLine {
  std::string_view text;
  // A Windows command line begins with the program's name, which the command
  // tail leaves out. Where the arguments come apart from the name (argv),
  // `text` holds the arguments alone and nothing is to be left out.
  bool begins_with_program_name = true;
  // The system's own way of asking a program for its usage, besides
  // "--help": "/?" on Windows, none elsewhere.
  std::string_view help_switch;
};

// Events passed to the control handler: 0 interrupt (Ctrl+C), 1 break,
// 2 close, anything above is a session ending.
using ControlHandler = bool (*)(std::uint32_t event);

class Process {
 public:
  virtual ~Process() = default;

  // The run's use of the system's shared services begins and ends: on
  // Windows the thread's COM library (CoInitialize, CoUninitialize); other
  // systems have nothing to start.
  virtual void begin_system_session() = 0;
  virtual void end_system_session() = 0;

  [[nodiscard]] virtual Handle get_standard_handle(StandardStream stream) = 0;

  [[nodiscard]] virtual CommandLine command_line() = 0;

  virtual void set_control_handler(ControlHandler handler) = 0;

  [[noreturn]] virtual void exit_process(int code) = 0;

  // The value of the environment variable whose name is exactly `name`, in
  // the case given, even where the system's own look-up ignores case; the
  // empty text when there is none. Throws std::bad_alloc when there is no
  // memory for the value.
  [[nodiscard]] virtual std::string environment_variable(const char* name) = 0;
};

}  // namespace platform
