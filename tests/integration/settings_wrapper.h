#pragma once

// Every tcsetattr call of the integration tests passes through one wrapper
// (the program is linked with --wrap=tcsetattr), so that a test can play a
// terminal that refuses raw mode: settings without line editing fail with
// EINVAL while the refusal lasts, and every other setting is taken.
namespace settings_wrapper {

void refuse_raw_mode(bool refuse);

// How many settings were refused since the refusal began.
unsigned refusals();

// Writes a byte to `fd` at each refusal from now on (-1: to none), so that
// another process can tell when this one has asked for raw mode.
void report_refusals_to(int fd);

}  // namespace settings_wrapper
