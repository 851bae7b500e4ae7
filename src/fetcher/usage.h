#pragma once

#include <span>
#include <string_view>

namespace fetcher {

// What "--help" prints, one line each.
std::span<const std::string_view> usage_lines();

// The exit code when the usage or the version could not be written, as
// other command-line programs give it; no error code of a run is 1.
inline constexpr int answer_not_written_exit_code = 1;

// What standard error gets then.
std::string_view answer_not_written_line();

// What "--version" prints: the program's name and the project's version.
std::string_view version_line();

}  // namespace fetcher
