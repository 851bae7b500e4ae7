#include "platform/posix/posix_process.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/posix/signals.h"
#include "platform/posix/terminal_signals.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

namespace {

// Written once, at start-up, before anything else runs.
bool closed_at_start[STDERR_FILENO + 1] = {};

}  // namespace

void note_closed_at_start(int stream) {
  if (stream >= STDIN_FILENO && stream <= STDERR_FILENO) closed_at_start[stream] = true;
}

PosixProcess::PosixProcess(int argc, char** argv, vt::Charset charset) {
  // The arguments as given, joined by single blanks, without the program's
  // name, which may have blanks of its own. They arrive in the locale's
  // character set and are kept in the console's code page, as typed keys
  // are, so that a ZIP code means the same bytes whichever way it came.
  std::string joined;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  arguments_ = vt::code_page_from_charset(joined, charset);
}

Handle PosixProcess::get_standard_handle(StandardStream stream) {
  int fd = -1;
  switch (stream) {
    case StandardStream::input:
      fd = STDIN_FILENO;
      break;
    case StandardStream::output:
      fd = STDOUT_FILENO;
      break;
    case StandardStream::error:
      fd = STDERR_FILENO;
      break;
  }
  return fd < 0 || closed_at_start[fd] ? invalid_handle : fd;
}

void PosixProcess::set_control_handler(ControlHandler handler) {
  // SIGINT and SIGQUIT reach it through the dispositions set at start-up.
  signals::set_control_handler(handler);
}

std::string PosixProcess::environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

void PosixProcess::exit_process(int code) {
  terminal_signals::restore_now();
  std::exit(code);
}

}  // namespace platform::posix
