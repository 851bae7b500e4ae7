#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "errors/windows_errors.h"
#include "platform/files.h"
#include "platform/floating_point.h"

namespace channels {

// What guarded_call hands back: the call's own result, and whether the
// thread's last error says that it failed.
template <typename Result>
struct GuardedResult {
  Result value{};
  std::uint32_t last_error = 0;
  std::uint8_t code = 0;  // the error-state code of a failure; 0 on success

  bool failed() const { return last_error != 0; }
};

// The steps around every file call: the process-wide bracket lock, the saved
// floating-point environment, no critical-error boxes, and a cleared last
// error, so that whatever the call leaves there is its own verdict.
class CallBracket {
 public:
  explicit CallBracket(platform::Files& files);
  CallBracket(const CallBracket&) = delete;
  CallBracket& operator=(const CallBracket&) = delete;
  ~CallBracket();

  // Restores the floating-point environment, reads the last error, restores
  // the error mode and lets go of the lock. Returns the last error.
  std::uint32_t finish() noexcept;

 private:
  platform::Files& files_;
  platform::FloatingPointState floating_point_;
  std::uint32_t saved_mode_ = 0;
  bool finished_ = false;
};

// Makes one file call inside the bracket and judges it by the last error.
// The caller decides whether a failure is stored.
template <typename Call>
auto guarded_call(platform::Files& files, Call&& call)
    -> GuardedResult<std::invoke_result_t<Call>> {
  GuardedResult<std::invoke_result_t<Call>> result;
  {
    CallBracket bracket(files);
    result.value = std::forward<Call>(call)();
    result.last_error = bracket.finish();
  }
  if (result.failed()) result.code = errors::map_windows_error(result.last_error);
  return result;
}

}  // namespace channels
