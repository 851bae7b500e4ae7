#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/terminal_signals.h"
#include "support/bounded_wait.h"
#include "support/named_case.h"
#include "terminal_model.h"
#include "terminal_pty.h"
#include "write_wrapper.h"

namespace {

using platform::posix::PosixProcess;
using platform::posix::PosixScreen;
using platform::posix::PosixTerminal;
using terminal_test::fork_child;
using terminal_test::PseudoTerminal;
using terminal_test::same_settings;

void expect_raw(const termios& settings, const termios& before) {
  EXPECT_EQ(settings.c_lflag & ICANON, 0u) << "line editing is on";
  EXPECT_EQ(settings.c_lflag & ECHO, 0u) << "echo is on";
  EXPECT_EQ(settings.c_cc[VINTR], _POSIX_VDISABLE) << "Ctrl+C still signals";
  EXPECT_EQ(settings.c_cc[VQUIT], _POSIX_VDISABLE) << "Ctrl+\\ still signals";
  // The suspend key stops the job as everywhere under a shell.
  EXPECT_NE(settings.c_lflag & ISIG, 0u);
  EXPECT_EQ(settings.c_cc[VSUSP], before.c_cc[VSUSP]);
  EXPECT_EQ(settings.c_lflag & IEXTEN, 0u);
  EXPECT_EQ(settings.c_iflag & IXON, 0u) << "flow control is on";
  // CR keeps its translation, so that a CR typed after the Enter is a line
  // end for the shell.
  EXPECT_EQ(settings.c_iflag & ICRNL, before.c_iflag & ICRNL);
  EXPECT_EQ(settings.c_cc[VMIN], 1);
  EXPECT_EQ(settings.c_cc[VTIME], 0);
}

// The terminal and screen of a forked child, in raw mode for keys and with the
// cursor hidden, as the program has them at its prompt; 99 ends the child
// when that fails. Static, as in the program: nothing but the child's ending
// cleans up.
struct ChildTerminal {
  PosixTerminal& terminal;
  PosixScreen& screen;
};

ChildTerminal prepare_terminal_in_child(const PseudoTerminal& pty) {
  static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  static PosixScreen screen(terminal);
  if (!terminal.prepare_for_keys()) ::_exit(99);
  if (!screen.set_cursor_shape(pty.slave(), platform::CursorShape{25, false})) ::_exit(99);
  return {terminal, screen};
}

// Going by what was sent to the terminal since the last look, the cursor is
// shown and the colours are the default ones again; the model's cursor starts
// where the writing began.
testing::AssertionResult screen_restored(PseudoTerminal& pty, terminal_test::TerminalModel& model) {
  if (!model.apply(pty.sent())) return testing::AssertionFailure() << model.error();
  if (!model.cursor_visible()) return testing::AssertionFailure() << "the cursor was left hidden";
  if (!model.default_colours()) return testing::AssertionFailure() << "the colours were left set";
  return testing::AssertionSuccess();
}

testing::AssertionResult screen_restored(PseudoTerminal& pty, platform::Coord start = {0, 0}) {
  terminal_test::TerminalModel model(80, 24);
  model.place_cursor(start.x, start.y);
  return screen_restored(pty, model);
}

// A fresh pseudo-terminal, and its settings as the shell left them.
class TerminalSession : public testing::Test {
 protected:
  PseudoTerminal pty{80, 24};
  const termios before = pty.settings();
};

TEST_F(TerminalSession, RawModeAppliedForKeysAndRestoredOnClose) {
  // A fresh pseudo-terminal is in cooked mode, so the change is visible.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  ASSERT_GE(terminal.open_input(), 0);
  // Opening is not reading: the shell's modes stay until keys are read.
  EXPECT_TRUE(same_settings(pty.settings(), before));
  ASSERT_TRUE(terminal.prepare_for_keys());
  const termios during = pty.settings();
  expect_raw(during, before);
  // Output processing is the terminal's business and stays as it was.
  EXPECT_EQ(during.c_oflag, before.c_oflag);
  terminal.close_input();
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST_F(TerminalSession, NoEchoModeTurnsOffEchoAloneUntilTheEnd) {
  ASSERT_NE(before.c_lflag & ECHO, 0u);
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  terminal.set_no_echo_mode();
  termios no_echo = pty.settings();
  EXPECT_EQ(no_echo.c_lflag & (ECHO | ECHONL), 0u) << "typed keys would land on the rows";
  // Everything else stays the user's: line editing, signals, translation.
  no_echo.c_lflag |= before.c_lflag & (ECHO | ECHONL);
  EXPECT_TRUE(same_settings(no_echo, before));
  terminal.close_input();
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST_F(TerminalSession, RestoredWhenTheTerminalGoes) {
  {
    PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
    ASSERT_TRUE(terminal.prepare_for_keys());
    expect_raw(pty.settings(), before);
  }
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST_F(TerminalSession, RestoredByTheExitPath) {
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  ASSERT_TRUE(terminal.prepare_for_keys());
  platform::posix::terminal_signals::restore_now();
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST_F(TerminalSession, UserSettingsAreThoseFromBeforeTheOpen) {
  // Opening twice must not keep raw mode as the settings to restore.
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  const int first = terminal.open_input();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(terminal.prepare_for_keys());
  EXPECT_EQ(terminal.open_input(), first);
  ASSERT_TRUE(terminal.prepare_for_keys());
  terminal.close_input();
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

// How a child process that put the terminal into raw mode (and changed the
// screen's settings) comes to its end.
struct EndingCase : test_support::NamedCase {
  std::function<void(PosixProcess&)> end;
  int exit_code;      // when it exits
  int signal_number;  // when a signal ends it
  // A crash may also end in an exit, when a sanitizer's handler reports it.
  bool crash = false;
};

class TerminalSessionEndingTest : public testing::TestWithParam<EndingCase> {};

TEST_P(TerminalSessionEndingTest, EveryWayOutRestoresTheTerminal) {
  const EndingCase& c = GetParam();
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  const pid_t child = fork_child([&] {
    // The child reports through its exit status only; 99 means set-up failed.
    char name[] = "forecast";
    char* argv[] = {name, nullptr};
    // Static, as in the program: nothing but the ending itself cleans up.
    static PosixProcess process(1, argv, platform::vt::Charset::utf8);
    prepare_terminal_in_child(pty);
    // A sanitizer's crash report would only clutter the test's output.
    if (c.crash) {
      const int null_device = ::open("/dev/null", O_WRONLY);
      if (null_device >= 0) ::dup2(null_device, STDERR_FILENO);
    }
    c.end(process);
    return 98;
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, std::string("a child ending by ") + c.name));
  if (c.crash && WIFEXITED(status)) {
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_LT(WEXITSTATUS(status), 98);
  } else if (c.signal_number != 0) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
  }
  EXPECT_TRUE(same_settings(pty.settings(), before)) << "raw mode outlived the process";
  EXPECT_TRUE(screen_restored(pty));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalSessionEndingTest,
    testing::Values(
        EndingCase{"ExitProcess", [](PosixProcess& p) { p.exit_process(0); }, 0, 0},
        EndingCase{"ExitProcessFatal", [](PosixProcess& p) { p.exit_process(255); }, 255, 0},
        EndingCase{"ExitFromMain", [](PosixProcess&) { std::exit(3); }, 3, 0},
        EndingCase{"Terminate", [](PosixProcess&) { ::raise(SIGTERM); }, 0, SIGTERM},
        EndingCase{"HangUp", [](PosixProcess&) { ::raise(SIGHUP); }, 0, SIGHUP},
        EndingCase{"UserSignal1", [](PosixProcess&) { ::raise(SIGUSR1); }, 0, SIGUSR1},
        EndingCase{"UserSignal2", [](PosixProcess&) { ::raise(SIGUSR2); }, 0, SIGUSR2},
        EndingCase{"Alarm", [](PosixProcess&) { ::raise(SIGALRM); }, 0, SIGALRM},
        EndingCase{"CpuLimit", [](PosixProcess&) { ::raise(SIGXCPU); }, 0, SIGXCPU},
        EndingCase{"VirtualAlarm", [](PosixProcess&) { ::raise(SIGVTALRM); }, 0, SIGVTALRM},
        EndingCase{"Profiling", [](PosixProcess&) { ::raise(SIGPROF); }, 0, SIGPROF},
        EndingCase{"Poll", [](PosixProcess&) { ::raise(SIGIO); }, 0, SIGIO},
        EndingCase{"RealTime", [](PosixProcess&) { ::raise(SIGRTMIN + 3); }, 0, SIGRTMIN + 3},
        EndingCase{"BadSystemCall", [](PosixProcess&) { ::raise(SIGSYS); }, 0, SIGSYS, true},
        EndingCase{"Abort", [](PosixProcess&) { std::abort(); }, 0, SIGABRT, true},
        EndingCase{"Segfault", [](PosixProcess&) { ::raise(SIGSEGV); }, 0, SIGSEGV, true},
        EndingCase{"InterruptWithoutHandler", [](PosixProcess&) { ::raise(SIGINT); }, 0, SIGINT},
        EndingCase{"InterruptRefused",
                   [](PosixProcess& p) {
                     p.set_control_handler([](std::uint32_t) { return false; });
                     ::raise(SIGINT);
                   },
                   0, SIGINT},
        EndingCase{"QuitRefused",
                   [](PosixProcess& p) {
                     p.set_control_handler([](std::uint32_t) { return false; });
                     ::raise(SIGQUIT);
                   },
                   0, SIGQUIT}),
    testing::PrintToStringParamName());

// A child that put the terminal in raw mode for keys and changed the
// screen's settings is stopped as Ctrl+Z stops it, then continued.
TEST(TerminalSessionStop, RestoredWhileStoppedAndAppliedAgainAfter) {
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  const pid_t child = fork_child([&] {
    // A group of its own under this process, so that it is not an orphaned
    // one (which the system never stops), however the tests are started.
    if (::setpgid(0, 0) != 0) return 99;
    prepare_terminal_in_child(pty);
    const std::uint32_t turns = platform::posix::terminal_signals::shell_turns();
    ::raise(SIGTSTP);
    termios after{};
    if (::tcgetattr(pty.slave(), &after) != 0) return 97;
    if ((after.c_lflag & (ICANON | ECHO)) != 0) return 1;
    // The screen must draw its line again before it goes on.
    if (platform::posix::terminal_signals::shell_turns() == turns) return 2;
    return 0;
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "a child at its prompt to stop on SIGTSTP",
                                  bounded::default_bound, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  EXPECT_TRUE(same_settings(pty.settings(), before)) << "raw mode kept while stopped";
  EXPECT_TRUE(screen_restored(pty));

  ASSERT_EQ(::kill(child, SIGCONT), 0);
  ASSERT_TRUE(bounded::wait_child(child, status, "a child continued after its stop to end"));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: raw mode not applied again, 2: no turn of the shell noted";
}

// Settings the user changes while the job is stopped are theirs: the job
// applies its mode afresh on its return, and restores what it found then.
TEST(TerminalSessionStop, WhatTheUserSetWhileStoppedIsRestored) {
  PseudoTerminal pty(80, 24);
  const pid_t child = fork_child([&] {
    if (::setpgid(0, 0) != 0) return 99;
    static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
    if (!terminal.prepare_for_keys()) return 99;
    ::raise(SIGTSTP);
    termios after{};
    if (::tcgetattr(pty.slave(), &after) != 0) return 97;
    if ((after.c_lflag & (ICANON | ECHO)) != 0) return 1;
    terminal.close_input();
    return 0;
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "a child at its prompt to stop on SIGTSTP",
                                  bounded::default_bound, WUNTRACED));
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  // As `stty intr ^X -ixon` typed at the shell meanwhile.
  termios changed = pty.settings();
  changed.c_cc[VINTR] = 0x18;
  changed.c_iflag &= ~static_cast<tcflag_t>(IXON);
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &changed), 0);
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  ASSERT_TRUE(bounded::wait_child(child, status, "a child continued after the user's stty"));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: raw mode not applied again";
  EXPECT_TRUE(same_settings(pty.settings(), changed))
      << "the settings from before the stop came back";
}

// A stop or an ending signal that comes in the middle of one of the
// program's writes: the terminal is the user's again, whatever the write had
// set so far.
struct InsideWriteCase : test_support::NamedCase {
  int signal_number;
};

class TerminalSessionInsideWriteTest : public testing::TestWithParam<InsideWriteCase> {};

TEST_P(TerminalSessionInsideWriteTest, SignalInsideAWriteLeavesTheTerminalAsTheUserHadIt) {
  const InsideWriteCase& c = GetParam();
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  struct stat slave {};
  ASSERT_EQ(::stat(pty.slave_path().c_str(), &slave), 0);
  const pid_t child = fork_child([&] {
    if (::setpgid(0, 0) != 0) return 99;
    const ChildTerminal child_terminal = prepare_terminal_in_child(pty);
    // White on blue, so that the colours are set when the write is cut.
    const std::vector<platform::Cell> row(60, platform::Cell{'#', 0x1F});
    write_wrapper::raise_inside_next_write(slave.st_rdev, c.signal_number);
    child_terminal.screen.write_cells(pty.slave(), row.data(), static_cast<int>(row.size()),
                                      {0, 23});
    child_terminal.terminal.close_input();
    return 0;
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(
      child, status, std::string("a child signalled inside a write to stop or end, ") + c.name,
      bounded::default_bound, WUNTRACED));
  EXPECT_TRUE(same_settings(pty.settings(), before)) << "raw mode outlived the write";
  // One model for the whole run, so that what the write sends after the
  // stop lands where the first part left the cursor.
  terminal_test::TerminalModel model(80, 24);
  model.place_cursor(0, 23);
  EXPECT_TRUE(screen_restored(pty, model));
  const bool stopped = WIFSTOPPED(status);
  if (stopped) {
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_TRUE(bounded::wait_child(child, status, "a child continued inside its write to end"));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(model.apply(pty.sent())) << model.error();
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
  }
  EXPECT_TRUE(same_settings(pty.settings(), before));
  // The text: after a stop the rest of the row follows the part written
  // before it, each cell once; an ending leaves the part written before it.
  const std::u32string row = model.row_text(23);
  const std::size_t drawn = row.find_first_not_of(U'#');
  EXPECT_EQ(row.find_first_not_of(U' ', drawn), std::u32string::npos)
      << "the row holds more than its cells";
  if (stopped) {
    EXPECT_EQ(drawn, 60u) << "the row was not drawn whole after the stop";
  } else {
    EXPECT_GT(drawn, 0u) << "nothing of the row came before the signal";
    EXPECT_LT(drawn, 60u) << "the row went on after an ending signal";
  }
  for (int y = 0; y < 23; ++y) {
    EXPECT_EQ(model.row_text(y), std::u32string(80, U' ')) << "row " << y << " was written to";
  }
}

// After a write that ended, none is under way: an ending signal then
// cancels nothing and resets no colours (CAN, CSI 0 m), it only shows the
// cursor again.
TEST(TerminalSessionAfterAWrite, AnEndingSignalCancelsNoWrite) {
  PseudoTerminal pty(80, 24);
  const pid_t child = fork_child([&] {
    if (::setpgid(0, 0) != 0) return 99;
    const ChildTerminal child_terminal = prepare_terminal_in_child(pty);
    const std::vector<platform::Cell> row(60, platform::Cell{'#', 0x1F});
    child_terminal.screen.write_cells(pty.slave(), row.data(), static_cast<int>(row.size()),
                                      {0, 23});
    ::raise(SIGTERM);
    return 98;
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ASSERT_TRUE(bounded::wait_child(child, status, "a child that wrote a row, then SIGTERM"));
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  const std::string sent = pty.sent();
  const std::size_t row_end = sent.rfind('#');
  ASSERT_NE(row_end, std::string::npos) << "the row never came";
  EXPECT_EQ(sent.find('\x18', row_end), std::string::npos)
      << "a write was cancelled after the last one had ended";
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSessionInsideWriteTest,
                         testing::Values(InsideWriteCase{"Stop", SIGTSTP},
                                         InsideWriteCase{"Terminate", SIGTERM},
                                         InsideWriteCase{"HangUp", SIGHUP}),
                         testing::PrintToStringParamName());

}  // namespace
