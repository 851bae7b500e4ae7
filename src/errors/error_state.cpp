#include "errors/error_state.h"

namespace errors {

void ErrorState::raise_error(std::uint8_t raised) {
  // A failure must never read as success, so 0 stands for an internal error.
  if (raised == 0) raised = code::internal_error;
  code_ = raised;
  if (first_code_ == 0) first_code_ = raised;
  if (step_code_ == 0) step_code_ = raised;
  if (raised >= code::first_fatal) process_.exit_process(fatal_exit_code);
}

}  // namespace errors
