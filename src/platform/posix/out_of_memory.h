#pragma once

#include <new>

namespace platform::posix {

// Runs `call`, a backend call that fails by returning false. When memory runs
// out on the way, the call fails as a whole instead of ending the process:
// like a system call, a backend call never throws at its caller.
template <typename Call>
bool failing_without_memory(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace platform::posix
