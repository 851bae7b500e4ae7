#pragma once

#include <string_view>

namespace console {

// The first comma-separated field of a typed line: leading blanks skipped; a
// field opened by a double quote runs to the next one (or the end); any other
// runs to the first comma (or the end) and loses its trailing blanks. A
// part of `line`, so it needs no memory.
std::string_view first_field(std::string_view line);

}  // namespace console
