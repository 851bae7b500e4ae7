#pragma once

#include "platform/platform.h"

namespace fetcher {

// Start-up, the main routine and shut-down, once each; ends the process.
// The exit code is 0 when the run had no error, otherwise the first error
// code; 255 when start-up fails or a fatal code is raised.
[[noreturn]] void run_process(platform::Platform& platform);

}  // namespace fetcher
