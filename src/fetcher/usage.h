#pragma once

#include <span>
#include <string_view>

namespace fetcher {

// What "--help" prints, one line each.
std::span<const std::string_view> usage_lines();

// What "--version" prints: the program's name and the project's version.
std::string_view version_line();

}  // namespace fetcher
