#pragma once

#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace platform {

enum class StandardStream : std::uint8_t { input, output, error };

// Events passed to the control handler: 0 interrupt (Ctrl+C), 1 break,
// 2 close, anything above is a session ending.
using ControlHandler = bool (*)(std::uint32_t event);

class Process {
 public:
  virtual ~Process() = default;

  virtual void initialize_com() = 0;
  virtual void uninitialize_com() = 0;

  virtual Handle get_standard_handle(StandardStream stream) = 0;

  // The whole command line as one byte string: the program name, then the
  // arguments.
  virtual std::string command_line() = 0;

  virtual void set_control_handler(ControlHandler handler) = 0;

  [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace platform
