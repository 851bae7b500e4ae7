#pragma once

#include <string>

#include "platform/process.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

// The process as POSIX has it: the command line is the arguments, the
// control events are SIGINT and SIGQUIT, and every way out restores the
// terminal first.
// Notes that the process was started without the standard stream `stream`
// (STDIN_FILENO to STDERR_FILENO), which start-up gave the null device so
// that no later open takes its number. Such a stream takes nothing of the
// program's own: get_standard_handle names none for it, so that an answer
// meant for it fails as it would on the closed stream.
void note_closed_at_start(int stream);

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
