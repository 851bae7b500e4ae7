#pragma once

// Every tcsetattr call of the integration tests passes through one wrapper
// (the program is linked with --wrap=tcsetattr), so that a test can make the
// terminal refuse a given call, as a driver or a hung-up line does, or play
// a terminal that refuses raw mode altogether.
namespace settings_wrapper {

// How a refused call ends.
enum class Refusal {
  // Nothing is set: the call fails with the errno given.
  nothing_set,
  // The settings are set, and the call still reports the failure (a driver
  // that took only part of them reports as much).
  set_all_the_same,
};

// Counting from now, calls `nth` (1: the next one) to `nth + times - 1`
// fail with `error`; the calls after them succeed again.
void refuse(int nth, int error, int times = 1, Refusal refusal = Refusal::nothing_set);

// No call is refused by number from now on.
void refuse_none();

// How many calls were made since the last refuse().
int calls();

// While on, settings without line editing fail with EINVAL and every other
// setting is taken.
void refuse_raw_mode(bool refuse);

// How many settings were refused since refuse_raw_mode(true).
unsigned refusals();

// Writes a byte to `fd` at each raw-mode refusal from now on (-1: to none),
// so that another process can tell when this one has asked for raw mode.
void report_refusals_to(int fd);

}  // namespace settings_wrapper
