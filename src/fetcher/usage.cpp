/*
 * Supplies the command line's fixed help, version and write-failure texts as views of static
 * storage, so callers never free them.
 */
#include "fetcher/usage.h"

#include <array>

#include "fetcher/forecast_host.h"

#ifndef FORECAST_VERSION
#error "FORECAST_VERSION must be the project's version"
#endif

namespace fetcher {

namespace {

// The size is explicit: a tenth line without raising it fails to compile, and a removed one leaves
// an empty view at the end.
constexpr std::array<std::string_view, 9> usage = {
    "Usage: forecast [ZIP]",
    "Fetches the weather forecast page for one ZIP code from the forecast service",
    "and saves the answer, byte for byte, as ZIP.html in the current folder.",
    "Without a ZIP code it asks for one at a prompt; Enter alone ends the run.",
    "",
    "  forecast --help      shows this text (on Windows also: forecast /?)",
    "  forecast --version   shows the version",
    "",
    "Manual: man forecast (on Windows: README.txt beside forecast.exe)",
};

}  // namespace

std::span<const std::string_view> usage_lines() {
  return usage;
}

std::string_view answer_not_written_line() {
  return "forecast: cannot write to standard output";
}

// The literals are joined at compile time, so FORECAST_VERSION must be defined as a quoted string.
std::string_view version_line() {
  // An https build says so; an http build's line is as it always was.
  if (forecast_scheme() == Scheme::https) return "forecast " FORECAST_VERSION " (https)";
  return "forecast " FORECAST_VERSION;
}

}  // namespace fetcher
