#include "platform/posix/terminal_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "platform/posix/terminal_modes.h"
#include "platform/posix/write_all.h"

namespace platform::posix::terminal_signals {

namespace {

std::atomic<std::uint32_t> shell_turn_count{0};
std::atomic<std::uint32_t> resize_count{0};
std::atomic<long long> resize_ms{0};
std::atomic<int> write_fd{-1};
std::atomic<bool> write_under_way{false};
std::atomic<bool> hooks_installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "signal handlers need lock-free atomics");
static_assert(std::atomic<long long>::is_always_lock_free,
              "signal handlers need lock-free atomics");

// Signals whose default action ends the process and that the program does
// not expect; a handler that someone else installed first keeps them. The
// real-time signals, which end the process too, are added at run time.
// SIGINT and SIGQUIT are the control handler's, and SIGPIPE and SIGXFSZ are
// ignored (signals.h).
constexpr int ending_signals[] = {
    SIGHUP,    SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Signals of a crash. An earlier handler of these (a sanitizer's, say) is
// still called, after the terminal has been restored.
constexpr int crash_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

// Signals that stop the process by default: a person's Ctrl+Z, and a
// background job touching the terminal.
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The handlers that were there before, by signal number: signal numbers run
// from 1 to NSIG - 1.
struct sigaction previous_actions[NSIG];

bool has_slot(int signal_number) {
  return signal_number > 0 && signal_number < NSIG;
}

bool same_terminal(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
         S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// Writes `bytes` to the terminal `fd` on a way out or at a stop: best effort,
// and never waiting, since a terminal whose output is paused (Ctrl+S) takes
// nothing until the user resumes it, and the signal must end or stop the
// process all the same. Only the foreground job writes there: a job in the
// background leaves the shell's rows alone (under `stty tostop` such a write,
// made with SIGTTOU blocked, would even go through). False when nothing was
// tried for that reason.
bool write_without_waiting(int fd, std::string_view bytes) {
  if (fd < 0 || !terminal_modes::is_foreground(fd)) return false;
  // The console input is the same terminal, opened without blocking in a
  // description of the program's own: nobody else sees its flags.
  const int own = terminal_modes::attached();
  const int own_flags = own < 0 ? -1 : ::fcntl(own, F_GETFL);
  if (own_flags >= 0 && (own_flags & O_NONBLOCK) != 0 && same_terminal(own, fd)) {
    (void)write_all(own, bytes.data(), bytes.size());
    return true;
  }
  // Otherwise the description is shared (with the shell, say): non-blocking
  // for this one write alone.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return true;
  const bool blocking = (flags & O_NONBLOCK) == 0;
  if (blocking && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return true;
  (void)write_all(fd, bytes.data(), bytes.size());
  if (blocking) ::fcntl(fd, F_SETFL, flags);
  return true;
}

// A write cut short may have stopped inside a sequence (CAN ends it) and
// left its colours set. With no write under way nothing was cut, and nothing
// is written for it. After a stop the write goes on, and is still under way.
void reset_screen(bool write_ends) {
  constexpr std::string_view end_of_write = "\x18\x1b[0m";
  if (write_ends ? write_under_way.exchange(false) : write_under_way.load()) {
    // Best effort: there is nobody to report a failed reset to.
    write_without_waiting(write_fd.load(), end_of_write);
  }
}

void on_ending_signal(int signal_number, siginfo_t* info, void* context) {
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

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  // Only the foreground job may change the terminal's settings.
  terminal_modes::restore_for_stop();
  reset_screen(false);
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signal_number, &stop, &ours);
  {
    const SignalMaskGuard unblocked(SIG_UNBLOCK, signal_set({signal_number}));
    ::raise(signal_number);
  }
  // Continued: the shell had the terminal meanwhile. SIGCONT is blocked in
  // this handler (hook), so its handler runs once this one has returned,
  // and applies the mode again if this is the foreground job.
  ::sigaction(signal_number, &ours, nullptr);
  shell_turn_count.fetch_add(1);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  if (terminal_modes::apply_after_continue() == terminal_modes::Continued::in_background) {
    // Continued in the background: the shell has the terminal, and the job
    // applies nothing until it is in the foreground again.
    shell_turn_count.fetch_add(1);
  }
  errno = saved_errno;
}

void on_resize(int) {
  resize_ms.store(monotonic_ms());
  resize_count.fetch_add(1);
}

bool is_default(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Puts `action` in place of what `signal_number` had, in one call rather
// than a look and then a change: start-up is most of a short run. What was
// there comes back when `keep` says so. The caller blocks every signal
// meanwhile, so that none is handled between the two calls (one pending for
// a signal set back to SIG_IGN is discarded).
template <typename Keep>
void swap_in(int signal_number, const struct sigaction& action, Keep keep) {
  struct sigaction before {};
  if (::sigaction(signal_number, &action, &before) != 0) return;
  if (keep(before)) {
    ::sigaction(signal_number, &before, nullptr);
  } else {
    previous_actions[signal_number] = before;
  }
}

void hook_ending(int signal_number, bool only_if_default) {
  if (!has_slot(signal_number)) return;
  struct sigaction action {};
  action.sa_sigaction = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  // An ignored signal (nohup) ends nothing, so there is nothing to restore.
  swap_in(signal_number, action, [only_if_default](const struct sigaction& before) {
    return is_ignored(before) || (only_if_default && !is_default(before));
  });
}

void hook(int signal_number, void (*handler)(int), bool only_if_default) {
  if (!has_slot(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While the terminal is restored or its mode applied again, no other stop
  // or continue may cut in.
  for (const int stop_signal : stop_signals) sigaddset(&action.sa_mask, stop_signal);
  sigaddset(&action.sa_mask, SIGCONT);
  // Reads and writes go on after the pause; a wait on the terminal is cut
  // short all the same (select is never restarted), so that the change is
  // noticed before the next key is waited for.
  action.sa_flags = SA_RESTART;
  // A job started without job control keeps its stop signals ignored.
  swap_in(signal_number, action, [only_if_default](const struct sigaction& before) {
    return only_if_default && !is_default(before);
  });
}

void on_exit() {
  restore_now();
}

}  // namespace

SignalMaskGuard handlers_blocked() {
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal_number : stop_signals) sigaddset(&handled, signal_number);
  for (const int signal_number : ending_signals) sigaddset(&handled, signal_number);
  sigaddset(&handled, SIGCONT);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGQUIT);
  return SignalMaskGuard(SIG_BLOCK, handled);
}

bool stop_for_input() {
  if (is_ignored(SIGTTIN)) return false;
  sigset_t blocked;
  if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTTIN) == 1) {
    return false;
  }
  // What the terminal driver does to a background job that reads: the whole
  // job stops until the shell brings it to the foreground.
  ::kill(0, SIGTTIN);
  return true;
}

std::uint32_t shell_turns() {
  return shell_turn_count.load();
}

void note_shell_turn() {
  shell_turn_count.fetch_add(1);
}

std::uint32_t resizes() {
  return resize_count.load();
}

long long last_resize_ms() {
  return resize_ms.load();
}

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void note_write(int fd, bool under_way) {
  if (under_way) {
    install_hooks();
    write_fd.store(fd);
  }
  write_under_way.store(under_way);
}

void restore_now() {
  terminal_modes::restore_for_good();
  reset_screen(true);
}

void install_hooks() {
  if (hooks_installed.exchange(true)) return;
  std::atexit(on_exit);
  sigset_t all;
  sigfillset(&all);
  const SignalMaskGuard blocked(SIG_BLOCK, all);
  for (const int signal_number : ending_signals) hook_ending(signal_number, true);
#if defined(HAVE_SIGRTMIN)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    hook_ending(signal_number, true);
  }
#endif
  for (const int signal_number : crash_signals) hook_ending(signal_number, false);
  for (const int signal_number : stop_signals) hook(signal_number, on_stop_signal, true);
  hook(SIGCONT, on_continue, false);
  hook(SIGWINCH, on_resize, false);
}

}  // namespace platform::posix::terminal_signals
