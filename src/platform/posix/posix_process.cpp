#include "platform/posix/posix_process.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/posix/terminal_restore.h"
#include "platform/vt/code_page.h"

namespace platform::posix {

namespace {

// Control events as the handler numbers them.
constexpr std::uint32_t interrupt_event = 0;
constexpr std::uint32_t break_event = 1;

std::atomic<ControlHandler> control_handler{nullptr};

// Runs in the signal handler, as the console's control handler runs on a
// thread of its own: the handler touches no state of the program.
void on_control_signal(int signal_number) {
  const ControlHandler handler = control_handler.load();
  const std::uint32_t event = signal_number == SIGINT ? interrupt_event : break_event;
  if (handler != nullptr && handler(event)) return;
  terminal_restore::restore_now();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

PosixProcess::PosixProcess(int argc, char** argv) {
  // The arguments as given, joined by single blanks, without the program's
  // name, which may hold blanks of its own. They arrive in UTF-8 and are
  // held in the console's code page, as typed keys are, so that a ZIP code
  // means the same bytes whichever way it came.
  std::string joined;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    if (i > 1) joined += ' ';
    joined += argv[i];
  }
  arguments_ = vt::code_page_from_utf8(joined);
}

Handle PosixProcess::get_standard_handle(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return STDIN_FILENO;
    case StandardStream::output:
      return STDOUT_FILENO;
    case StandardStream::error:
      return STDERR_FILENO;
  }
  return invalid_handle;
}

void PosixProcess::set_control_handler(ControlHandler handler) {
  control_handler.store(handler);
  struct sigaction action {};
  action.sa_handler = on_control_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGQUIT, &action, nullptr);
}

void PosixProcess::exit_process(int code) {
  terminal_restore::restore_now();
  std::exit(code);
}

}  // namespace platform::posix
