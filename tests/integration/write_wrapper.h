#pragma once

#include <sys/types.h>

#include <cstdint>

// Every write call of the integration tests passes through one wrapper (the
// program is linked with --wrap=write), so that a test can count the calls
// that reach one terminal whatever else the process writes (a sanitized
// build writes to pipes of its own), or raise a signal in the middle of one.
namespace write_wrapper {

// Counts the writes to the terminal device `device` from now on (0: none).
void count_writes_to(dev_t device);
std::uint64_t counted_writes();

// Raises `signal_number` once, in the middle of the next write to `device`:
// after half of its bytes are written and before the rest.
void raise_inside_next_write(dev_t device, int signal_number);

// Writes one byte to `fd` (a pipe to the test) as the next write to `device`
// begins, before it is made: a write that waits is then known to be under way.
void announce_next_write(dev_t device, int fd);

}  // namespace write_wrapper
