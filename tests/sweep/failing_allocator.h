#pragma once

#include <cstddef>

namespace sweep {

// Replaces the program's allocations (operator new and the C allocation
// functions) in the sweep's test binary with counted ones, of which a
// chosen one fails. Allocations fail only while a run is armed, and never
// inside a Pause. A failed operator new asks the new handler first, as the
// library's does, so that a handler the program installs is reached.

// Counts from 1 on; the allocation numbered `fail_at` fails, and with
// `persistent` so does every later one. A `fail_at` of 0 fails none.
void arm(std::size_t fail_at, bool persistent);
void disarm();

// The allocations counted since arm, and whether one was made to fail.
std::size_t allocations();
bool failure_injected();

// Where set, asked at every mapping call that the allocator sees: an errno
// makes the call fail with it, 0 lets it through.
extern int (*mmap_failure)();

// Allocations made while one is alive are neither counted nor failed: those
// of the fake platform, which stands in for the operating system.
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
};

}  // namespace sweep
