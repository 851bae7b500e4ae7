#include "platform/posix/terminal_restore.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/posix/terminal_output.h"

namespace platform::posix::terminal_restore {

namespace {

// The termios is written before its descriptor is published and is read only
// after the descriptor has been taken, so a handler never sees a half-written
// record.
termios saved_termios;
std::atomic<int> raw_fd{-1};
std::atomic<int> output_fd{-1};
std::atomic<bool> hooks_installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");

// Signals that end the process by default and that the program does not
// expect. SIGINT and SIGQUIT are among them until the control handler claims
// them; a handler that someone else installed first keeps them.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM};

// Signals of a crash. An earlier handler of these (a sanitizer's, say) is
// still called, after the terminal has been restored.
constexpr int crash_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The handlers that were there before, by signal number; every signal hooked
// here is one of the classic ones below 32.
constexpr int signal_slots = 32;
struct sigaction previous_actions[signal_slots];

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  restore_now();
  const struct sigaction& previous = previous_actions[signal_number];
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
    return;
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void hook(int signal_number, bool only_if_default) {
  if (signal_number >= signal_slots) return;
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  const bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
  const bool is_ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
  // An ignored signal (nohup) ends nothing, so there is nothing to restore.
  if (is_ignored || (only_if_default && !is_default)) return;
  previous_actions[signal_number] = current;
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(signal_number, &action, nullptr);
}

void on_exit() {
  restore_now();
}

}  // namespace

void note_raw_mode(int fd, const termios& saved) {
  raw_fd.store(-1);
  saved_termios = saved;
  raw_fd.store(fd);
}

void forget_raw_mode(int fd) {
  int expected = fd;
  raw_fd.compare_exchange_strong(expected, -1);
}

void note_output(int fd) {
  output_fd.store(fd);
}

bool forget_output(int fd) {
  int expected = fd;
  return output_fd.compare_exchange_strong(expected, -1);
}

void restore_now() {
  const int input = raw_fd.exchange(-1);
  if (input >= 0) ::tcsetattr(input, TCSANOW, &saved_termios);
  const int output = output_fd.exchange(-1);
  if (output >= 0) {
    const std::string_view reset = escape::exit_reset;
    // Best effort: there is nobody to report a failed reset to.
    [[maybe_unused]] const ssize_t written = ::write(output, reset.data(), reset.size());
  }
}

void install_hooks() {
  if (hooks_installed.exchange(true)) return;
  std::atexit(on_exit);
  for (const int signal_number : ending_signals) hook(signal_number, true);
  for (const int signal_number : crash_signals) hook(signal_number, false);
}

}  // namespace platform::posix::terminal_restore
