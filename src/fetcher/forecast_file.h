#pragma once

#include <string_view>

#include "fetcher/run_context.h"

namespace fetcher {

// Saves `response` and a line end as ZIP.html in the current directory and
// shows the closing row: "Completed.  End run.", or the first error of the
// run with the alert sound.
void save_forecast(RunContext& run, std::string_view zip, std::string_view response);

// True when the ZIP code would put the file outside the current directory.
bool names_other_directory(std::string_view zip);

}  // namespace fetcher
