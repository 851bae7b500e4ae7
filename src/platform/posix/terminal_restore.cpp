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

// Signals that end the process by default. SIGINT and SIGQUIT are among them
// until the control handler claims them.
constexpr int fatal_signals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGALRM};

void on_fatal_signal(int signal_number) {
  restore_now();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void on_exit() { restore_now(); }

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

void note_output(int fd) { output_fd.store(fd); }

void forget_output(int fd) {
  int expected = fd;
  output_fd.compare_exchange_strong(expected, -1);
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
  for (const int signal_number : fatal_signals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // A signal that someone already handles or ignores (nohup) is theirs.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace platform::posix::terminal_restore
