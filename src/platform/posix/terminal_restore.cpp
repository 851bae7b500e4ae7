#include "platform/posix/terminal_restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/posix/system.h"
#include "platform/vt/terminal_output.h"

namespace platform::posix::terminal_restore {

namespace {

// The termios records are written before their descriptor is published and
// are read only after the descriptor has been taken, so a handler never sees
// a half-written record.
termios saved_termios;
termios raw_termios;
std::atomic<int> raw_fd{-1};
std::atomic<bool> raw_in_force{false};
std::atomic<int> output_fd{-1};
std::atomic<std::uint32_t> change_count{0};
std::atomic<std::uint32_t> continue_count{0};
std::atomic<bool> wrap_held{false};
std::atomic<int> question_fd{-1};
std::atomic<long long> question_asked_ms{0};
static_assert(std::atomic<long long>::is_always_lock_free,
              "signal handlers need lock-free atomics");

// Bytes that came ahead of a late cursor report while it was waited for;
// written only with the stop signals held or from their handler.
constexpr std::size_t kept_capacity = 256;
std::uint8_t kept_bytes[kept_capacity];
std::atomic<std::size_t> kept_count{0};

// The longest a question is waited for after it was asked.
constexpr long long question_lifetime_ms = 3000;

long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void keep_byte(std::uint8_t byte) {
  const std::size_t count = kept_count.load();
  if (count == kept_capacity) return;
  kept_bytes[count] = byte;
  kept_count.store(count + 1);
}
std::atomic<bool> hooks_installed{false};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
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

// The handlers that were there before, by signal number.
constexpr int signal_slots = NSIG;
struct sigaction previous_actions[signal_slots];

// Runs `work` with SIGTTOU held back: a background job that changes the
// terminal's settings or writes to it under `stty tostop` is otherwise
// stopped, and putting back what the program changed must never stop it.
template <typename Work>
void without_terminal_stops(Work work) {
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  work();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void send_exit_reset(int fd) {
  const std::string_view reset = vt::escape::exit_reset;
  // A write that held auto-wrap off was cut short: the rest of it, which
  // turns it on again, may never come.
  const std::string_view wrap = wrap_held.load() ? vt::escape::auto_wrap_on : "";
  // Best effort: there is nobody to report a failed reset to.
  without_terminal_stops([&] {
    [[maybe_unused]] const ssize_t written = ::write(fd, reset.data(), reset.size());
    if (!wrap.empty()) {
      [[maybe_unused]] const ssize_t more = ::write(fd, wrap.data(), wrap.size());
    }
  });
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

// Before stopping: the terminal goes back to the shell as the program found
// it. Only the foreground job may change it; a background job has nothing of
// its own in force there.
void put_back_for_stop() {
  const int input = raw_fd.load();
  // The answer to a question still on its way would reach the shell.
  settle_question(1000);
  if (input >= 0 && raw_in_force.load() && is_foreground(input)) {
    if (set_settings(input, saved_termios)) raw_in_force.store(false);
  }
  const int output = output_fd.load();
  if (output >= 0 && is_foreground(output)) send_exit_reset(output);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  put_back_for_stop();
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
  // Continued: SIGCONT's handler has taken the terminal again.
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  const int input = raw_fd.load();
  // Continued in the background, raw mode waits until keys are read again.
  if (input >= 0 && !raw_in_force.load() && is_foreground(input)) {
    if (::tcsetattr(input, TCSANOW, &raw_termios) == 0) raw_in_force.store(true);
  }
  continue_count.fetch_add(1);
  change_count.fetch_add(1);
  errno = saved_errno;
}

void on_resize(int) {
  change_count.fetch_add(1);
}

bool is_default(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool is_ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void hook_ending(int signal_number, bool only_if_default) {
  if (signal_number <= 0 || signal_number >= signal_slots) return;
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  // An ignored signal (nohup) ends nothing, so there is nothing to restore.
  if (is_ignored(current) || (only_if_default && !is_default(current))) return;
  previous_actions[signal_number] = current;
  struct sigaction action {};
  action.sa_sigaction = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(signal_number, &action, nullptr);
}

void hook(int signal_number, void (*handler)(int), bool only_if_default) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  // A job started without job control keeps its stop signals ignored.
  if (only_if_default && !is_default(current)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // While the terminal is put back or taken again, no other stop may cut in.
  for (const int stop_signal : stop_signals) sigaddset(&action.sa_mask, stop_signal);
  // Reads and writes go on after the pause; a wait on the terminal is cut
  // short all the same (select is never restarted), so that the change is
  // noticed before the next key is waited for.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

void on_exit() {
  restore_now();
}

}  // namespace

void note_raw_mode(int fd, const termios& saved, const termios& raw) {
  raw_fd.store(-1);
  raw_in_force.store(false);
  saved_termios = saved;
  raw_termios = raw;
  raw_fd.store(fd);
}

void note_raw_applied(bool applied) {
  raw_in_force.store(applied);
}

bool raw_applied() {
  return raw_fd.load() >= 0 && raw_in_force.load();
}

void forget_raw_mode(int fd) {
  int expected = fd;
  if (raw_fd.compare_exchange_strong(expected, -1)) raw_in_force.store(false);
}

void note_output(int fd) {
  output_fd.store(fd);
}

bool forget_output(int fd) {
  int expected = fd;
  return output_fd.compare_exchange_strong(expected, -1);
}

void restore_now() {
  settle_question(1000);
  const int input = raw_fd.exchange(-1);
  if (input >= 0 && raw_in_force.exchange(false)) set_settings(input, saved_termios);
  const int output = output_fd.exchange(-1);
  if (output >= 0) send_exit_reset(output);
}

bool set_settings(int fd, const termios& settings) {
  int result = -1;
  without_terminal_stops([&] { result = ::tcsetattr(fd, TCSANOW, &settings); });
  return result == 0;
}

bool is_foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  // Not the controlling terminal: no job of this process is kept off it.
  if (group < 0) return true;
  return group == ::getpgrp();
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

std::uint32_t changes() {
  return change_count.load();
}

std::uint32_t continues() {
  return continue_count.load();
}

void note_wrap_held(bool held) {
  wrap_held.store(held);
}

void note_question(int fd) {
  if (fd >= 0) question_asked_ms.store(monotonic_ms());
  question_fd.store(fd);
}

bool question_pending() {
  return question_fd.load() >= 0;
}

namespace {

bool read_answer_until(long long deadline, ReportedCursor& answer) {
  const int fd = question_fd.load();
  if (fd < 0) return false;
  // "ESC [ digits ; digits R", matched byte by byte so that nothing after it
  // is taken; what does not match is typed input, kept.
  std::uint8_t candidate[16];
  std::size_t length = 0;
  int numbers[2] = {0, 0};
  int field = 0;
  for (;;) {
    const long long left = std::max(0LL, deadline - monotonic_ms());
    SystemError error;
    const Readiness readiness =
        wait_descriptor(fd, Direction::read, static_cast<int>(left), Device::terminal, error);
    if (readiness == Readiness::interrupted) continue;
    if (readiness != Readiness::ready) break;
    std::uint8_t byte = 0;
    const ssize_t count = ::read(fd, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count != 1) break;
    const bool digit = byte >= '0' && byte <= '9';
    const bool fits = (length == 0 && byte == 0x1B) || (length == 1 && byte == '[') ||
                      (length >= 2 && digit && numbers[field] < 100000) ||
                      (length >= 3 && byte == ';' && field == 0) ||
                      (length >= 3 && byte == 'R' && field == 1);
    if (fits && byte == 'R') {
      answer.row = numbers[0];
      answer.column = numbers[1];
      question_fd.store(-1);
      return true;
    }
    if (fits && length < sizeof candidate) {
      if (byte == ';') ++field;
      if (digit) numbers[field] = numbers[field] * 10 + (byte - '0');
      candidate[length++] = byte;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) keep_byte(candidate[i]);
    length = 0;
    field = 0;
    numbers[0] = numbers[1] = 0;
    if (byte == 0x1B) {
      candidate[length++] = byte;
    } else {
      keep_byte(byte);
    }
  }
  for (std::size_t i = 0; i < length; ++i) keep_byte(candidate[i]);
  return false;
}

}  // namespace

bool read_answer(int bound_ms, ReportedCursor& answer) {
  return read_answer_until(monotonic_ms() + bound_ms, answer);
}

void settle_question(int bound_ms) {
  const int fd = question_fd.load();
  if (fd < 0) return;
  // Without raw mode the terminal has echoed the answer already, and a read
  // would wait for a line end.
  if (raw_applied() && raw_fd.load() == fd) {
    ReportedCursor answer;
    read_answer_until(
        std::min(monotonic_ms() + bound_ms, question_asked_ms.load() + question_lifetime_ms),
        answer);
  }
  // Whether or not it came: the terminal is given back now.
  question_fd.store(-1);
}

std::size_t take_kept(std::uint8_t* out, std::size_t capacity) {
  if (kept_count.load() == 0) return 0;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &previous);
  const std::size_t count = std::min(kept_count.load(), capacity);
  for (std::size_t i = 0; i < count; ++i) out[i] = kept_bytes[i];
  kept_count.store(0);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return count;
}

void install_hooks() {
  if (hooks_installed.exchange(true)) return;
  std::atexit(on_exit);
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

}  // namespace platform::posix::terminal_restore
