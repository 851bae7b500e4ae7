#pragma once

// Every tcsetattr call of the integration tests passes through one wrapper
// (the program is linked with --wrap=tcsetattr), so that a test can play a
// terminal that refuses raw mode: settings without line editing fail with
// EINVAL while the refusal lasts, and every other setting is taken.
namespace settings_wrapper {

void refuse_raw_mode(bool refuse);

// How many settings were refused since the refusal began.
unsigned refusals();

}  // namespace settings_wrapper
