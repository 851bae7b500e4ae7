#include "platform/posix/terminal_session.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace platform::posix::terminal_session {

namespace {

// The settings records are written only with the signals below held back (or
// from a handler, which they cannot interrupt), so a handler never sees a
// half-written record.
termios kept_settings;        // what to give back
termios held_settings;        // what was taken
Hold held_kind = Hold::none;  // what `held_settings` were made for
std::atomic<int> terminal_fd{-1};
std::atomic<Hold> wanted{Hold::none};
std::atomic<bool> in_force{false};
std::atomic<std::uint32_t> return_count{0};
std::atomic<std::uint32_t> resize_count{0};
std::atomic<long long> resize_ms{0};
std::atomic<int> write_fd{-1};
std::atomic<bool> write_under_way{false};
std::atomic<int> hidden_cursor_fd{-1};
std::atomic<bool> hooks_installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<Hold>::is_always_lock_free, "signal handlers need lock-free atomics");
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
// still called, after the terminal has been given back.
constexpr int crash_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

// Signals that stop the process by default: a person's Ctrl+Z, and a
// background job touching the terminal.
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The handlers that were there before, by signal number.
constexpr int signal_slots = NSIG;
struct sigaction previous_actions[signal_slots];

// The signals whose handlers read or write the records, held back while the
// main flow changes them.
class HandlersHeld {
 public:
  HandlersHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : stop_signals) sigaddset(&held, signal_number);
    for (const int signal_number : ending_signals) sigaddset(&held, signal_number);
    sigaddset(&held, SIGCONT);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGQUIT);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HandlersHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HandlersHeld(const HandlersHeld&) = delete;
  HandlersHeld& operator=(const HandlersHeld&) = delete;

 private:
  sigset_t previous_;
};

// Sets `settings` with SIGTTOU held back: putting back what the program
// changed must never stop it, and the callers have checked that they are in
// the foreground where that matters.
bool set_settings(int fd, const termios& settings) {
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  int result = -1;
  do {
    result = ::tcsetattr(fd, TCSANOW, &settings);
  } while (result != 0 && errno == EINTR);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result == 0;
}

// No key of the terminal's own: the key is read as its byte instead.
cc_t disabled_key(int fd) {
#ifdef _POSIX_VDISABLE
  (void)fd;
  return _POSIX_VDISABLE;
#else
  const long value = ::fpathconf(fd, _PC_VDISABLE);
  return value < 0 ? 0 : static_cast<cc_t>(value);
#endif
}

constexpr tcflag_t raw_input_flags =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
constexpr tcflag_t held_local_flags = ECHO | ECHONL | ICANON | IEXTEN | ISIG;

// The settings that `what` makes of `base`. Output processing is never
// touched. In raw mode every key reaches the program as typed: no line
// editing, no echo, no flow control, no CR to LF translation; Ctrl+C and
// Ctrl+\ arrive as keys, while the suspend key still stops the job.
termios held_from(const termios& base, Hold what, int fd) {
  termios settings = base;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  if (what != Hold::keys) return settings;
  settings.c_iflag &= ~raw_input_flags;
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | IEXTEN);
  settings.c_lflag |= ISIG;
  settings.c_cc[VINTR] = disabled_key(fd);
  settings.c_cc[VQUIT] = disabled_key(fd);
#ifdef VDSUSP
  settings.c_cc[VDSUSP] = disabled_key(fd);
#endif
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  // A read returns as soon as one byte is there; the waiting is done in poll.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

// True when `current` is what was taken, in everything that taking changes
// (a driver may adjust other bits on its own).
bool still_held(const termios& current) {
  return (current.c_iflag & raw_input_flags) == (held_settings.c_iflag & raw_input_flags) &&
         (current.c_lflag & held_local_flags) == (held_settings.c_lflag & held_local_flags) &&
         current.c_cc[VMIN] == held_settings.c_cc[VMIN] &&
         current.c_cc[VTIME] == held_settings.c_cc[VTIME] &&
         current.c_cc[VINTR] == held_settings.c_cc[VINTR] &&
         current.c_cc[VQUIT] == held_settings.c_cc[VQUIT];
}

bool foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  // Not the controlling terminal: no job of this process is kept off it.
  if (group < 0) return true;
  return group == ::getpgrp();
}

// Takes `what` on `fd` in the foreground; from the main flow with the
// handlers held back, or from a handler.
bool take_now(int fd, Hold what) {
  termios current{};
  if (::tcgetattr(fd, &current) != 0) return false;
  const bool ours = in_force.load() && still_held(current);
  if (ours && held_kind == what) return true;
  // Settings that are still ours give back what was kept; any others are the
  // user's now, and what they get back.
  const termios base = ours ? kept_settings : current;
  in_force.store(false);
  kept_settings = base;
  held_settings = held_from(base, what, fd);
  held_kind = what;
  if (!set_settings(fd, held_settings)) return false;
  in_force.store(true);
  return true;
}

// Puts the kept settings back if the taken ones are still in force: any
// others were set by someone else since, and are theirs.
void give_back_now(int fd) {
  if (fd < 0 || !in_force.exchange(false)) return;
  termios current{};
  if (::tcgetattr(fd, &current) == 0 && still_held(current)) set_settings(fd, kept_settings);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Best effort: there is nobody to report a failed reset to.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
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
  const int fd = terminal_fd.load();
  // Only the foreground job may change the terminal; a background job has
  // nothing of its own in force there.
  if (fd >= 0 && foreground(fd)) give_back_now(fd);
  // A write cut short may have stopped inside a sequence (CAN ends it) and
  // left its colours set; a cursor the program hid is shown while stopped.
  if (write_under_way.load()) write_all(write_fd.load(), "\x18\x1b[0m");
  const int hidden = hidden_cursor_fd.exchange(-1);
  if (hidden >= 0) write_all(hidden, "\x1b[?25h");
  struct sigaction ours {};
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signal_number, &stop, &ours);
  sigset_t unblock;
  sigset_t previous;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &unblock, &previous);
  ::raise(signal_number);
  // Continued: the shell had the terminal meanwhile, and SIGCONT's handler
  // has taken it again if this is the foreground job.
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
  return_count.fetch_add(1);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  const int fd = terminal_fd.load();
  const Hold what = wanted.load();
  if (fd >= 0 && what != Hold::none) {
    if (foreground(fd)) {
      take_now(fd, what);
    } else {
      // Continued in the background: the shell has the terminal, and the
      // job takes nothing until it is in the foreground again.
      return_count.fetch_add(1);
    }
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

bool is_ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// Puts `action` in place of what `signal_number` had, in one call rather
// than a look and then a change: start-up is most of a short run. What was
// there comes back when `keep` says so. The caller holds every signal back
// meanwhile, so that none is handled between the two calls (one pending for
// a signal put back to ignored is discarded).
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
  if (signal_number <= 0 || signal_number >= signal_slots) return;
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
  if (signal_number <= 0 || signal_number >= signal_slots) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While the terminal is given back or taken again, no other stop or
  // continue may cut in.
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

void attach(int fd) {
  if (fd >= 0) install_hooks();
  const HandlersHeld held;
  if (fd < 0) give_back_now(terminal_fd.load());
  terminal_fd.store(fd);
}

bool hold(Hold what) {
  const HandlersHeld held;
  const int fd = terminal_fd.load();
  if (what == Hold::none) {
    wanted.store(Hold::none);
    give_back_now(fd);
    return false;
  }
  wanted.store(what);
  return fd >= 0 && foreground(fd) && take_now(fd, what);
}

Hold held() {
  return wanted.load();
}

bool take() {
  const HandlersHeld held;
  const int fd = terminal_fd.load();
  const Hold what = wanted.load();
  if (fd < 0 || what == Hold::none || !foreground(fd)) return false;
  return take_now(fd, what);
}

bool is_foreground(int fd) {
  return foreground(fd);
}

bool stop_for_input() {
  struct sigaction current {};
  if (::sigaction(SIGTTIN, nullptr, &current) != 0 || is_ignored(current)) return false;
  sigset_t blocked;
  if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGTTIN) == 1) {
    return false;
  }
  // What the terminal driver does to a background job that reads: the whole
  // job stops until the shell brings it to the foreground.
  ::kill(0, SIGTTIN);
  return true;
}

std::uint32_t returns() {
  return return_count.load();
}

void note_away() {
  return_count.fetch_add(1);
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

void note_cursor_hidden(int fd, bool hidden) {
  if (hidden) install_hooks();
  hidden_cursor_fd.store(hidden ? fd : -1);
}

void restore_now() {
  wanted.store(Hold::none);
  give_back_now(terminal_fd.load());
  // A write cut short may have left its colours set.
  if (write_under_way.exchange(false)) write_all(write_fd.load(), "\x18\x1b[0m");
  const int hidden = hidden_cursor_fd.exchange(-1);
  if (hidden >= 0) write_all(hidden, "\x1b[?25h");
}

void install_hooks() {
  if (hooks_installed.exchange(true)) return;
  std::atexit(on_exit);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &previous);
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
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform::posix::terminal_session
