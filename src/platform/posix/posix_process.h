#pragma once

#include <string>

#include "platform/process.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

// The process as POSIX has it: the command line is the arguments, the
// control events are SIGINT and SIGQUIT, and every way out restores the
// terminal first.
class PosixProcess final : public Process {
 public:
  // The arguments are in `charset`, the locale's.
  PosixProcess(int argc, char** argv, vt::Charset charset = vt::Charset::utf8);

  void begin_system_session() override {}
  void end_system_session() override {}
  Handle get_standard_handle(StandardStream stream) override;
  CommandLine command_line() override { return {arguments_, false, {}}; }
  void set_control_handler(ControlHandler handler) override;
  [[noreturn]] void exit_process(int code) override;
  std::string environment_variable(const char* name) override;

 private:
  std::string arguments_;
};

}  // namespace platform::posix
