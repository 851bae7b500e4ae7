#include "platform/posix/signals.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "platform/posix/terminal_signals.h"

namespace platform::posix::signals {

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
  terminal_signals::restore_now();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void set_dispositions() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = on_control_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGQUIT, &action, nullptr);
  });
}

void set_control_handler(ControlHandler handler) {
  control_handler.store(handler);
}

}  // namespace platform::posix::signals
