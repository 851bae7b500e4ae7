#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

namespace fetcher {

// The command tail of a process command line: what follows the program name
// and the blanks after it, verbatim. Only the blank separates; a tab does not.
// The result is a view into `command_line`.
std::string_view locate_command_tail(std::string_view command_line);

// The same, as a text of its own.
std::string command_tail(std::string_view command_line);

// The command tail of the command line the process was given: the arguments
// alone where the system hands them over apart from the program name. A view
// into the command line's text.
std::string_view locate_command_tail(const platform::CommandLine& command_line);

}  // namespace fetcher
