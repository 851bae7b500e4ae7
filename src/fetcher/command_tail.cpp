#include "fetcher/command_tail.h"

namespace fetcher {

namespace {

std::size_t skip_blanks(std::string_view line, std::size_t at) {
  while (at < line.size() && line[at] == ' ') ++at;
  return at;
}

}  // namespace

std::string_view locate_command_tail(std::string_view command_line) {
  // The line ends at its terminating zero byte.
  const std::string_view line = command_line.substr(0, command_line.find('\0'));
  if (line.empty()) return {};

  std::size_t at = 0;
  if (line[0] == '"') {
    const std::size_t closing = line.find('"', 1);
    if (closing == std::string_view::npos) return {};
    at = skip_blanks(line, closing + 1);
  } else if (line[0] == ' ') {
    at = skip_blanks(line, 0);
  } else {
    while (at < line.size() && static_cast<unsigned char>(line[at]) > 0x20) ++at;
    // A control byte (a tab) ends the name and starts the tail itself.
    if (at < line.size() && line[at] == ' ') at = skip_blanks(line, at);
  }
  return line.substr(at);
}

std::string_view locate_command_tail(const platform::CommandLine& command_line) {
  if (command_line.begins_with_program_name) return locate_command_tail(command_line.text);
  // The arguments joined are what follows the name, and the tail begins
  // after the blanks there, as it does behind a name: an empty argument or
  // one of blanks alone before the ZIP code adds nothing to it, and
  // arguments of nothing but blanks make the empty tail, which asks for the
  // ZIP code.
  const std::string_view text = command_line.text;
  const std::string_view line = text.substr(0, text.find('\0'));
  return line.substr(skip_blanks(line, 0));
}

CommandRequest command_request(std::string_view command_tail, std::string_view help_switch) {
  if (command_tail == "--help") return CommandRequest::usage;
  if (!help_switch.empty() && command_tail == help_switch) return CommandRequest::usage;
  if (command_tail == "--version") return CommandRequest::version;
  return CommandRequest::run;
}

}  // namespace fetcher
