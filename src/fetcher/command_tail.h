#pragma once

#include <string>
#include <string_view>

namespace fetcher {

// The command tail of a process command line: what follows the program name
// and the blanks after it, verbatim. Only the blank separates; a tab does not.
std::string command_tail(std::string_view command_line);

}  // namespace fetcher
