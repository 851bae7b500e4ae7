#pragma once

#include <functional>

namespace open_wrapper {

// Runs `hook` with the name just before the next openat() of the program
// for writing, once, so that a test can change what the name holds between
// the look at it and the open: deterministically, without a race.
void before_next_write_open(std::function<void(const char* name)> hook);

// Fails the next openat() for writing with `number` (EINTR, say), once,
// without opening anything.
void fail_next_write_open(int number);

}  // namespace open_wrapper
