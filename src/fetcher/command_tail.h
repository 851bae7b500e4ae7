#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

namespace fetcher {

// The command tail of a process command line: what follows the program name
// and the blanks after it, verbatim. Only the blank separates; a tab does not.
std::string command_tail(std::string_view command_line);

// The command tail of the command line the process was given: the arguments
// alone where the system hands them over apart from the program name.
std::string command_tail(const platform::CommandLine& command_line);

}  // namespace fetcher
