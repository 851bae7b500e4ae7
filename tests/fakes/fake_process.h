/*
 * Plays the operating system's process in memory. A test sets the public members, hands the object
 * to the code it checks, and afterwards reads back the counters, the control handler and the names
 * that were asked for. The end of the process becomes a C++ exception, so control comes back to
 * the test.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/process.h"

namespace fakes {

// Thrown by FakeProcess::exit_process so that a test sees the process end.
struct ProcessExit {
  int code;
};

class FakeProcess final : public platform::Process {
 public:
  static constexpr platform::Handle input_handle = 10;
  static constexpr platform::Handle output_handle = 11;
  static constexpr platform::Handle error_handle = 12;

  explicit FakeProcess(std::string line = "forecast") : line_(std::move(line)) {}

  void begin_system_session() override { ++system_sessions_begun; }
  void end_system_session() override { ++system_sessions_ended; }
  platform::Handle get_standard_handle(platform::StandardStream stream) override;
  platform::CommandLine command_line() override { return {line_, true, help_switch}; }
  void set_control_handler(platform::ControlHandler handler) override { control_handler = handler; }
  // The throw keeps the promise of [[noreturn]]: control leaves without a return, and locals on
  // the way out are destroyed.
  [[noreturn]] void exit_process(int code) override { throw ProcessExit{code}; }
  std::string environment_variable(const char* name) override;

  // A member, unlike the two fixed handles, so a test can redirect the output alone.
  platform::Handle output = output_handle;
  std::string help_switch;
  platform::ControlHandler control_handler = nullptr;
  int system_sessions_begun = 0;
  int system_sessions_ended = 0;
  // The variables, by their exact names; and the names asked for, in order.
  std::map<std::string, std::string> environment;
  std::vector<std::string> environment_reads;

 private:
  std::string line_;
};

}  // namespace fakes
