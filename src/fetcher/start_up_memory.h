#pragma once

namespace fetcher {

// Start-up ends with 255 when it cannot get memory, and must not need memory
// to do so: a thrown bad_alloc needs memory of its own, and with none left
// for it the run would abort instead. From begin_start_up() until
// end_start_up(), an allocation that fails ends the process at once with
// 255; afterwards it throws again, for the main routine to report.
void begin_start_up() noexcept;
void end_start_up() noexcept;

}  // namespace fetcher
