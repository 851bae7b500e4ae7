#pragma once

#include "fetcher/run_context.h"

namespace fetcher {

// The last row of a run that got as far as the service: "Completed.  End
// run." when nothing failed, else the first error of the run ("Error 57:
// Device I/O error.  End run.") after the alert sound.
void put_closing_row(RunContext& run);

// A row of its own for a failure that the closing row does not show, since
// an earlier one came first: "Error 70: Permission denied.".
void put_error_row(RunContext& run, std::uint8_t code);

}  // namespace fetcher
