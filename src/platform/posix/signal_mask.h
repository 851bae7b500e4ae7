#pragma once

#include <signal.h>

#include <initializer_list>

namespace platform::posix {

// The signal calls that several files of the backend need, each written
// once. Only async-signal-safe calls are made, so that a signal handler may
// use them too.

// The signals named, as a set.
sigset_t signal_set(std::initializer_list<int> signal_numbers);

// The calling thread's signal mask, changed for one scope: the signals of
// `signals` blocked (SIG_BLOCK) or unblocked (SIG_UNBLOCK), and the mask that
// was in force before restored at the end of the scope, whatever the scope
// did in between.
class SignalMaskGuard {
 public:
  SignalMaskGuard(int how, const sigset_t& signals);
  ~SignalMaskGuard();
  SignalMaskGuard(const SignalMaskGuard&) = delete;
  SignalMaskGuard& operator=(const SignalMaskGuard&) = delete;

 private:
  sigset_t previous_;
  bool changed_ = false;
};

// True when `action`, or the disposition that `signal_number` has now, is
// SIG_IGN: the signal is thrown away as it arrives.
bool is_ignored(const struct sigaction& action);
bool is_ignored(int signal_number);

}  // namespace platform::posix
