#pragma once

#include <string>

#include "platform/process.h"

namespace platform::posix {

// The process as POSIX has it: the command line is rebuilt from argv, the
// control events are SIGINT and SIGQUIT, and every way out restores the
// terminal first.
class PosixProcess final : public Process {
 public:
  PosixProcess(int argc, char** argv);

  void initialize_com() override {}
  void uninitialize_com() override {}
  Handle get_standard_handle(StandardStream stream) override;
  std::string command_line() override { return command_line_; }
  void set_control_handler(ControlHandler handler) override;
  [[noreturn]] void exit_process(int code) override;

 private:
  std::string command_line_;
};

}  // namespace platform::posix
