#pragma once

#include <string_view>

#include "fetcher/run_context.h"

namespace fetcher {

// The run from the banner to the last row: the ZIP code from the command
// tail or the prompt, the exchange with the forecast service at `host`, and
// the file. Failures are in the error state; the routine itself has no
// result to give.
void main_routine(RunContext& run, std::string_view command_tail, std::string_view host);

}  // namespace fetcher
