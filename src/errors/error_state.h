#pragma once

#include <cstdint>

#include "errors/error_codes.h"
#include "errors/error_messages.h"
#include "platform/process.h"

namespace errors {

// The exit code of a run that a fatal code or a failed start-up ended.
inline constexpr int fatal_exit_code = 255;

// The main routine's error state. Operations report a failure by raising a
// code as their last step and returning normally; nothing ever clears it.
// Besides the latest code it keeps the first one raised, which becomes the
// exit code and the error row of the run.
class ErrorState {
 public:
  explicit ErrorState(platform::Process& process) : process_(process) {}

  ErrorState(const ErrorState&) = delete;
  ErrorState& operator=(const ErrorState&) = delete;

  void raise_error(std::uint8_t code);

  // The latest code raised; 0 when nothing failed.
  std::uint8_t code() const { return code_; }

  // The first code raised in the run; 0 when nothing failed.
  std::uint8_t first_code() const { return first_code_; }

  // A step of the run begins whose own failure is wanted apart from any
  // earlier one: step_code() is then the first code raised since.
  void begin_step() { step_code_ = 0; }
  std::uint8_t step_code() const { return step_code_; }

 private:
  platform::Process& process_;
  std::uint8_t code_ = 0;
  std::uint8_t first_code_ = 0;
  std::uint8_t step_code_ = 0;
};

}  // namespace errors
