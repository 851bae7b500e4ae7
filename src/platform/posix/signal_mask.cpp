/*
 * Wraps signal mask changes and disposition queries; the guard's constructor saves the mask that
 * its destructor puts back.
 */
#include "platform/posix/signal_mask.h"

namespace platform::posix {

sigset_t signal_set(std::initializer_list<int> signal_numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : signal_numbers) sigaddset(&set, signal_number);
  return set;
}

SignalMaskGuard::SignalMaskGuard(int how, const sigset_t& signals) {
  changed_ = ::sigprocmask(how, &signals, &previous_) == 0;
}

SignalMaskGuard::~SignalMaskGuard() {
  // After a failed change, previous_ holds no mask to restore.
  if (changed_) ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool is_ignored(const struct sigaction& action) {
  // With SA_SIGINFO set, the handler is in sa_sigaction instead.
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool is_ignored(int signal_number) {
  struct sigaction current {};
  // The null action makes this a query; an invalid number yields false.
  return ::sigaction(signal_number, nullptr, &current) == 0 && is_ignored(current);
}

}  // namespace platform::posix
