#include "channels/guarded_call.h"

#include <mutex>

namespace channels {

namespace {

// Critical errors fail the call instead of asking the user, and a file that
// cannot be opened shows no box either.
constexpr std::uint32_t quiet_error_mode =
    platform::error_mode::fail_critical_errors | platform::error_mode::no_open_file_error_box;

// One per process: the error mode it guards is the process's.
std::mutex bracket_lock;

}  // namespace

CallBracket::CallBracket(platform::Files& files) : files_(files) {
  bracket_lock.lock();
  floating_point_.save();
  saved_mode_ = files_.set_error_mode(quiet_error_mode);
  files_.set_last_error(0);
}

CallBracket::~CallBracket() {
  finish();
}

std::uint32_t CallBracket::finish() noexcept {
  if (finished_) return 0;
  finished_ = true;
  floating_point_.restore();
  const std::uint32_t error = files_.last_error();
  // The mode given back is the quiet one set above: nothing to keep.
  static_cast<void>(files_.set_error_mode(saved_mode_));
  bracket_lock.unlock();
  return error;
}

}  // namespace channels
