#pragma once

#include "platform/process.h"

namespace fetcher {

// Start-up ends with 255 when it cannot get memory, and must not need memory
// to do so: a thrown bad_alloc needs memory of its own, and with none left
// for it the run would abort instead. From begin_start_up() until
// end_start_up(), an allocation that fails ends the process at once with
// 255; afterwards it throws again, for the main routine to report.
void begin_start_up() noexcept;
void end_start_up() noexcept;

// From here on start-up changes what has to be given back before the process
// ends (the terminal's modes): an allocation that fails before end_start_up()
// ends the process through `process`, whose exit gives it back, still with
// 255 and without another allocation.
void start_up_changes_through(platform::Process& process) noexcept;

}  // namespace fetcher
