#pragma once

#include <cstdint>
#include <string_view>

#include "platform/process.h"

namespace fetcher {

// The command tail of a process command line: what follows the program name
// and the blanks after it, verbatim. Only the blank separates; a tab does not.
// The result is a view into `command_line`.
std::string_view locate_command_tail(std::string_view command_line);

// The command tail of the command line the process was given: where the
// system hands the arguments over apart from the program name, the arguments
// alone, past the blanks that begin them. A view into the command line's
// text.
std::string_view locate_command_tail(const platform::CommandLine& command_line);

// What the command tail asks for. Only a tail that is exactly "--help" (or
// the system's own help switch) or "--version" asks for anything but a run;
// a ZIP code never begins with "--" or "/?".
enum class CommandRequest : std::uint8_t { run, usage, version };

CommandRequest command_request(std::string_view command_tail, std::string_view help_switch);

}  // namespace fetcher
