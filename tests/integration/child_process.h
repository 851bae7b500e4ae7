#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>

namespace terminal_test {

// Runs `body` in a forked child, which exits with what body returns unless
// body ends it another way. The child never returns into the test: the test's
// state and its report belong to the parent. The child's id, or -1.
inline pid_t fork_child(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  return child;
}

}  // namespace terminal_test
