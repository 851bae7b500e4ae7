#pragma once

#include <signal.h>

namespace test_support {

// Counts the signals it catches while installed; the previous action comes
// back with its end. No SA_RESTART: a wait or a write that the signal
// interrupts comes back, as it does for any signal that the program catches
// (a resize, say).
class CaughtSignal {
 public:
  explicit CaughtSignal(int number) : number_(number) {
    caught_ = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { caught_ = caught_ + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(number_, &action, &previous_);
  }
  CaughtSignal(const CaughtSignal&) = delete;
  CaughtSignal& operator=(const CaughtSignal&) = delete;
  ~CaughtSignal() { ::sigaction(number_, &previous_, nullptr); }
  int caught() const { return caught_; }

 private:
  static inline volatile sig_atomic_t caught_ = 0;
  int number_;
  struct sigaction previous_ {};
};

}  // namespace test_support
