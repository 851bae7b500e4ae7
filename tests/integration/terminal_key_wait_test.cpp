#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/posix/posix_keys.h"
#include "platform/posix/posix_terminal.h"
#include "settings_wrapper.h"
#include "support/bounded_wait.h"
#include "terminal_pty.h"

// While raw mode is not in force, the wait for a key is cut into checks of
// key_check_ms, so that what changed without a key or a signal (the terminal
// takes raw mode now, the job is no longer the foreground one) is seen to
// while nothing is typed.
namespace {

using platform::posix::PosixKeys;
using platform::posix::PosixTerminal;
using terminal_test::fork_child;
using terminal_test::PseudoTerminal;

// Far beyond one check: only a wait that is not cut into checks reaches it.
constexpr std::chrono::milliseconds check_bound{3000};

bool raw_mode_in_force(const PseudoTerminal& pty) {
  return (pty.settings().c_lflag & ICANON) == 0;
}

// Waits up to `bound` until `holds`; false when the bound passed first.
template <typename Condition>
bool holds_within(std::chrono::milliseconds bound, Condition holds) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The terminal ends its refusal while the prompt waits for a key: the wait
// takes raw mode at its next check, before any key comes.
TEST(TerminalKeyWait, RawModeRefusedAtFirstIsTakenUpWithoutAKey) {
  PseudoTerminal pty(80, 24);
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  PosixKeys keys(terminal);
  const platform::Handle input = keys.open_console_input();
  ASSERT_NE(input, platform::invalid_handle);
  settings_wrapper::refuse_raw_mode(true);
  bool got_key = false;
  std::thread waiter([&] { got_key = keys.wait_event(input); });
  const bool refused = holds_within(check_bound, [] { return settings_wrapper::refusals() > 0; });
  settings_wrapper::refuse_raw_mode(false);
  EXPECT_TRUE(refused) << "the wait for a key never asked for raw mode";
  EXPECT_TRUE(holds_within(check_bound, [&] { return raw_mode_in_force(pty); }))
      << "raw mode was not taken up within " << check_bound.count() << " ms of nothing typed";
  // A line ends the wait either way: a terminal still in line mode gives
  // its keys only with the line end.
  pty.type("x\n");
  {
    const bounded::Watchdog watchdog("the wait for a key to end after the line \"x\"");
    waiter.join();
  }
  EXPECT_TRUE(got_key);
  keys.close_console_input(input);
}

// A job of the terminal's own session, at the prompt in the foreground with
// raw mode refused; its parent (the shell) takes the terminal back with
// tcsetpgrp, which sends no signal. At its next check the job finds itself
// in the background and stops for input, as a background job that reads.
// The parent reports through its exit status: 0 when the job stopped with
// SIGTTIN, 1 when it went on waiting, 2 when it stopped otherwise, 9x when
// the set-up failed or the job never asked for raw mode.
int job_sent_to_the_background(const std::string& slave_path) {
  if (::setsid() < 0) return 90;
  const int terminal = ::open(slave_path.c_str(), O_RDWR);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return 91;
  // The shell changes the foreground from the background too.
  ::signal(SIGTTOU, SIG_IGN);
  settings_wrapper::refuse_raw_mode(true);
  int reports[2];
  if (::pipe(reports) != 0) return 98;
  settings_wrapper::report_refusals_to(reports[1]);
  const pid_t job = fork_child([&] {
    if (::setpgid(0, 0) != 0) return 92;
    // Until the shell has given the job the terminal.
    while (::tcgetpgrp(terminal) != ::getpgrp()) std::this_thread::yield();
    static PosixTerminal job_terminal(slave_path.c_str(), platform::vt::Charset::utf8);
    static PosixKeys keys(job_terminal);
    const platform::Handle input = keys.open_console_input();
    if (input == platform::invalid_handle) return 93;
    keys.wait_event(input);
    return 94;
  });
  if (job < 0) return 95;
  ::setpgid(job, job);
  if (::tcsetpgrp(terminal, job) != 0) return 96;
  // The job is at its prompt once it has asked for raw mode.
  if (!bounded::wait_readable(reports[0], "the job to ask for raw mode", check_bound)) return 99;
  if (::tcsetpgrp(terminal, ::getpgrp()) != 0) return 97;
  int status = 0;
  const testing::AssertionResult changed =
      bounded::wait_child(job, status, "the job to stop in the background", check_bound, WUNTRACED);
  int result = 1;
  if (changed) result = WIFSTOPPED(status) && WSTOPSIG(status) == SIGTTIN ? 0 : 2;
  ::kill(job, SIGKILL);
  static_cast<void>(bounded::wait_child(job, status, "the job killed at the end"));
  return result;
}

TEST(TerminalKeyWait, AJobSentToTheBackgroundWithoutASignalStopsAtItsNextCheck) {
  PseudoTerminal pty(80, 24);
  const std::string path = pty.slave_path();
  const pid_t shell = fork_child([&] { return job_sent_to_the_background(path); });
  ASSERT_GE(shell, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(shell, status, "the shell of a job sent to the background"));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the job went on waiting for a key in the background; 2: it stopped otherwise; "
         "9x: set-up failed";
}

}  // namespace
