#include "platform/posix/terminal_modes.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/posix/signal_mask.h"
#include "platform/posix/terminal_signals.h"

namespace platform::posix::terminal_modes {

namespace {

// The settings records are written only with the handled signals blocked
// (or from a handler, which they cannot interrupt), so a handler never sees
// a half-written record.
termios user_settings;           // what to restore
termios applied_settings;        // what was applied
Mode applied_mode = Mode::user;  // what `applied_settings` were made for
std::atomic<int> terminal_fd{-1};
std::atomic<Mode> wanted{Mode::user};
std::atomic<bool> in_force{false};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need lock-free atomics");
static_assert(std::atomic<Mode>::is_always_lock_free, "signal handlers need lock-free atomics");

// A call that the terminal refuses for now (EINTR, EAGAIN) is made again,
// EAGAIN only so often: a driver that keeps refusing must not hold a signal
// handler for ever.
constexpr int busy_tries = 100;

// Makes `call` (0 on success, errno set on failure) again as the terminal
// asks; true once it succeeds.
template <typename Call>
bool retry_busy(Call call) {
  for (int busy = 0;;) {
    if (call() == 0) return true;
    if (errno == EAGAIN && ++busy < busy_tries) continue;
    if (errno != EINTR) return false;
  }
}

// Sets `settings` with SIGTTOU blocked: restoring what the program changed
// must never stop it, and the callers have checked that they are in the
// foreground where that matters.
bool set_settings(int fd, const termios& settings) {
  const SignalMaskGuard blocked(SIG_BLOCK, signal_set({SIGTTOU}));
  return retry_busy([&] { return ::tcsetattr(fd, TCSANOW, &settings); });
}

bool get_settings(int fd, termios& settings) {
  return retry_busy([&] { return ::tcgetattr(fd, &settings); });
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

// Carriage return keeps its translation to line feed (ICRNL): the prompt
// takes a line feed as Enter, and a CR typed after the Enter, before raw
// mode ends, reaches the shell as the line end it was meant as.
constexpr tcflag_t raw_input_flags =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | IXON | IXOFF | IXANY;
constexpr tcflag_t mode_local_flags = ECHO | ECHONL | ICANON | IEXTEN | ISIG;

// The settings that `mode` makes of `base`. Output processing is never
// touched. In raw mode every key reaches the program as typed: no line
// editing, no echo, no flow control; Ctrl+C and Ctrl+\ arrive as keys, while
// the suspend key still stops the job. CR still arrives as LF.
termios settings_for(const termios& base, Mode mode, int fd) {
  termios settings = base;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  if (mode != Mode::raw) return settings;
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

// True when `current` holds `applied`, in everything that applying changes
// (a driver may adjust other bits on its own).
bool same_mode(const termios& current, const termios& applied) {
  return (current.c_iflag & raw_input_flags) == (applied.c_iflag & raw_input_flags) &&
         (current.c_lflag & mode_local_flags) == (applied.c_lflag & mode_local_flags) &&
         current.c_cc[VMIN] == applied.c_cc[VMIN] && current.c_cc[VTIME] == applied.c_cc[VTIME] &&
         current.c_cc[VINTR] == applied.c_cc[VINTR] && current.c_cc[VQUIT] == applied.c_cc[VQUIT];
}

bool still_applied(const termios& current) {
  return same_mode(current, applied_settings);
}

// The user's settings, given that `current` is in force where the program
// applied `applied_settings`: a field that someone else changed since (a
// flag, a key, the speed) is theirs as they set it; every other field is
// the user's as it was kept, whatever the program's mode had made of it.
termios users_given(const termios& current) {
  termios users = current;
  const auto field = [](tcflag_t kept, tcflag_t applied, tcflag_t now) {
    const tcflag_t changed = applied ^ now;
    return static_cast<tcflag_t>((kept & ~changed) | (now & changed));
  };
  users.c_iflag = field(user_settings.c_iflag, applied_settings.c_iflag, current.c_iflag);
  users.c_oflag = field(user_settings.c_oflag, applied_settings.c_oflag, current.c_oflag);
  users.c_cflag = field(user_settings.c_cflag, applied_settings.c_cflag, current.c_cflag);
  users.c_lflag = field(user_settings.c_lflag, applied_settings.c_lflag, current.c_lflag);
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (current.c_cc[i] == applied_settings.c_cc[i]) users.c_cc[i] = user_settings.c_cc[i];
  }
  return users;
}

bool foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  // Not the controlling terminal: no job of this process is kept off it.
  if (group < 0) return true;
  return group == ::getpgrp();
}

// Applies `mode` on `fd` in the foreground; from the main flow with the
// handled signals blocked, or from a handler. The records say what is in
// force whatever call fails: they change only when the terminal's settings
// did.
bool apply_now(int fd, Mode mode) {
  termios current{};
  if (!get_settings(fd, current)) return false;
  const bool ours = in_force.load() && still_applied(current);
  if (ours && applied_mode == mode) return true;
  // Settings that nobody else changed give back the user's that were kept;
  // whatever someone else changed since is the user's now.
  const termios base = in_force.load() ? users_given(current) : current;
  const termios wanted_settings = settings_for(base, mode, fd);
  termios now = wanted_settings;
  if (!set_settings(fd, wanted_settings)) {
    // Refused, or taken in part: what the terminal holds now tells. Settings
    // unchanged leave the records as they were, with what was in force
    // before still to be given back.
    if (!get_settings(fd, now) || same_mode(now, current)) return false;
  }
  in_force.store(false);
  user_settings = base;
  applied_settings = now;
  applied_mode = mode;
  in_force.store(true);
  return same_mode(now, wanted_settings);
}

// Puts the user's settings back if the applied ones are still in force: any
// others were set by someone else since, and are theirs. A restore that
// fails leaves them in force, and the next way out tries again.
void restore_user_settings(int fd) {
  if (fd < 0 || !in_force.exchange(false)) return;
  termios current{};
  if (!get_settings(fd, current)) {
    in_force.store(true);
    return;
  }
  if (!still_applied(current)) return;
  if (!set_settings(fd, users_given(current))) in_force.store(true);
}

}  // namespace

void attach(int fd) {
  if (fd >= 0) terminal_signals::install_hooks();
  const SignalMaskGuard blocked = terminal_signals::handlers_blocked();
  if (fd < 0) restore_user_settings(terminal_fd.load());
  terminal_fd.store(fd);
}

int attached() {
  return terminal_fd.load();
}

bool set_mode(Mode mode) {
  const SignalMaskGuard blocked = terminal_signals::handlers_blocked();
  const int fd = terminal_fd.load();
  if (mode == Mode::user) {
    wanted.store(Mode::user);
    restore_user_settings(fd);
    return false;
  }
  wanted.store(mode);
  return fd >= 0 && foreground(fd) && apply_now(fd, mode);
}

Mode mode() {
  return wanted.load();
}

bool apply() {
  const SignalMaskGuard blocked = terminal_signals::handlers_blocked();
  const int fd = terminal_fd.load();
  const Mode mode = wanted.load();
  if (fd < 0 || mode == Mode::user || !foreground(fd)) return false;
  return apply_now(fd, mode);
}

bool is_foreground(int fd) {
  return foreground(fd);
}

void restore_for_good() {
  wanted.store(Mode::user);
  restore_user_settings(terminal_fd.load());
}

void restore_for_stop() {
  const int fd = terminal_fd.load();
  if (fd >= 0 && foreground(fd)) restore_user_settings(fd);
}

Continued apply_after_continue() {
  const int fd = terminal_fd.load();
  const Mode mode = wanted.load();
  if (fd < 0 || mode == Mode::user) return Continued::nothing_wanted;
  if (!foreground(fd)) return Continued::in_background;
  apply_now(fd, mode);
  return Continued::applied;
}

}  // namespace platform::posix::terminal_modes
