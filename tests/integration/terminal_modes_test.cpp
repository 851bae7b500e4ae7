#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "child_process.h"
#include "platform/posix/posix_terminal.h"
#include "settings_wrapper.h"
#include "support/bounded_wait.h"
#include "support/named_case.h"
#include "terminal_pty.h"

namespace {

using platform::posix::PosixTerminal;
using terminal_test::fork_child;
using terminal_test::PseudoTerminal;
using terminal_test::same_settings;

constexpr tcflag_t echo_flags = ECHO | ECHONL;

bool raw(const termios& settings) {
  return (settings.c_lflag & (ICANON | ECHO | IEXTEN)) == 0 && (settings.c_iflag & IXON) == 0 &&
         settings.c_cc[VINTR] == _POSIX_VDISABLE && settings.c_cc[VMIN] == 1;
}

bool no_echo(const termios& settings, const termios& user) {
  termios echoing = settings;
  echoing.c_lflag |= user.c_lflag & echo_flags;
  return (settings.c_lflag & echo_flags) == 0 && same_settings(echoing, user);
}

// The fields that differ, as `stty` names them, for a failure message.
std::string differences(const termios& got, const termios& expected) {
  struct Flag {
    tcflag_t termios::*field;
    tcflag_t bit;
    const char* name;
  };
  static const Flag flags[] = {
      {&termios::c_iflag, IXON, "ixon"},     {&termios::c_iflag, IXANY, "ixany"},
      {&termios::c_iflag, ICRNL, "icrnl"},   {&termios::c_iflag, BRKINT, "brkint"},
      {&termios::c_oflag, OPOST, "opost"},   {&termios::c_lflag, ECHO, "echo"},
      {&termios::c_lflag, ICANON, "icanon"}, {&termios::c_lflag, IEXTEN, "iexten"},
      {&termios::c_lflag, ISIG, "isig"},     {&termios::c_lflag, ECHONL, "echonl"},
  };
  std::string text;
  termios left_got = got;
  termios left_expected = expected;
  for (const Flag& flag : flags) {
    const bool on = (got.*flag.field & flag.bit) != 0;
    if (on != ((expected.*flag.field & flag.bit) != 0)) {
      text += std::string(on ? "" : "-") + flag.name + " ";
    }
    left_got.*flag.field &= ~flag.bit;
    left_expected.*flag.field &= ~flag.bit;
  }
  if (left_got.c_iflag != left_expected.c_iflag || left_got.c_oflag != left_expected.c_oflag ||
      left_got.c_cflag != left_expected.c_cflag || left_got.c_lflag != left_expected.c_lflag) {
    text += "(and other flags) ";
  }
  for (int i = 0; i < NCCS; ++i) {
    if (got.c_cc[i] != expected.c_cc[i]) {
      text += "key " + std::to_string(i) + " = " + std::to_string(got.c_cc[i]) + " for " +
              std::to_string(expected.c_cc[i]) + " ";
    }
  }
  return text.empty() ? "the same settings" : "differs: " + text;
}

testing::AssertionResult settings_are(const termios& got, const termios& expected) {
  if (same_settings(got, expected)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differences(got, expected);
}

void set_from_outside(const PseudoTerminal& pty, const termios& settings) {
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &settings), 0) << std::strerror(errno);
}

// A change that another party makes to the terminal while the prompt has it
// in raw mode (`stty -F` from another terminal), and the settings that the
// user should have after the run: the user's from before, with the fields
// that the other party changed as it set them.
struct OutsideChangeCase : test_support::NamedCase {
  std::function<void(termios&)> change;
};

class TerminalModesOutsideChangeTest : public testing::TestWithParam<OutsideChangeCase> {};

TEST_P(TerminalModesOutsideChangeTest, OnlyTheFieldsChangedElsewhereAreTheUsersAfterTheRun) {
  const OutsideChangeCase& c = GetParam();
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  termios expected = before;
  c.change(expected);

  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  terminal.set_no_echo_mode();
  ASSERT_TRUE(terminal.prepare_for_keys());
  ASSERT_TRUE(raw(pty.settings()));
  termios changed = pty.settings();
  c.change(changed);
  set_from_outside(pty, changed);
  // A wait for keys that nobody types runs into its bound, and the next wake
  // finds other settings and takes raw mode afresh.
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(terminal.read_input(bytes, 2000), PosixTerminal::InputStatus::nothing);
  ASSERT_TRUE(terminal.prepare_for_keys());
  EXPECT_TRUE(raw(pty.settings())) << "raw mode not taken again";
  terminal.end_keys();
  EXPECT_TRUE(no_echo(pty.settings(), expected)) << differences(pty.settings(), expected);
  terminal.close_input();
  EXPECT_TRUE(settings_are(pty.settings(), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TerminalModesOutsideChangeTest,
    testing::Values(
        // `stty -F TTY icanon`: line editing was the user's anyway; echo and
        // the rest stay theirs.
        OutsideChangeCase{"CanonicalMode", [](termios& t) { t.c_lflag |= ICANON; }},
        // `stty -F TTY sane`, which sets no flow control: the user's IXON
        // stays.
        OutsideChangeCase{"Sane",
                          [](termios& t) {
                            t.c_lflag |= ICANON | ISIG | IEXTEN | ECHO | ECHOE | ECHOK;
                            t.c_iflag |= ICRNL | BRKINT;
                            t.c_cc[VINTR] = 0x03;
                            t.c_cc[VQUIT] = 0x1c;
                          }},
        // `stty -F TTY intr ^X -ixany`: a key and a flag of the user's changed.
        OutsideChangeCase{"KeyAndFlag",
                          [](termios& t) {
                            t.c_cc[VINTR] = 0x18;
                            t.c_iflag |= IXANY;
                          }},
        // `stty -F TTY -opost`: an output flag, which the program never
        // touches.
        OutsideChangeCase{"OutputFlag", [](termios& t) { t.c_oflag &= ~OPOST; }}),
    testing::PrintToStringParamName());

// dash reads its commands in whatever mode the terminal has. A stop that
// cannot be caught leaves raw mode in force; at dash's prompt the user types
// `stty echo` and then `fg`: echo was the user's anyway, and the program's
// own raw mode must not become the user's settings.
TEST(TerminalModesStop, EchoSetWhileStoppedByKillStop) {
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = fork_child([&] {
    if (::setpgid(0, 0) != 0) return 99;
    static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
    terminal.set_no_echo_mode();
    if (!terminal.prepare_for_keys()) return 99;
    if (::write(ready[1], "r", 1) != 1) return 99;
    char byte = 0;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // A key wakes the wait: the mode is made sure of, then the Enter.
    if (!terminal.prepare_for_keys()) return 98;
    terminal.end_keys();
    terminal.close_input();
    return 0;
  });
  ASSERT_GE(child, 0);
  ASSERT_TRUE(bounded::wait_readable(ready[0], "the child in raw mode"));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(raw(pty.settings())) << "a stop that cannot be caught restored the settings";
  termios echoing = pty.settings();
  echoing.c_lflag |= ECHO;
  set_from_outside(pty, echoing);
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_TRUE(bounded::wait_child(child, status, "the child to end"));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(settings_are(pty.settings(), before)) << "raw mode taken for the user's settings";
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// Another program's mode under the same terminal: a pager in the same
// pipeline, say, turns echo and line editing off while the run goes on
// (`forecast 12345 >/dev/null & stty -echo -icanon; wait`). What the other
// program set stays when the run ends, at the prompt or after it.
struct OtherProgramCase : test_support::NamedCase {
  bool at_the_prompt;
};

class TerminalModesOtherProgramTest : public testing::TestWithParam<OtherProgramCase> {};

TEST_P(TerminalModesOtherProgramTest, AnotherProgramsModeStaysWhenTheRunEnds) {
  PseudoTerminal pty(80, 24);
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  terminal.set_no_echo_mode();
  if (GetParam().at_the_prompt) {
    ASSERT_TRUE(terminal.prepare_for_keys());
  }
  termios pager = pty.settings();
  pager.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  pager.c_lflag |= ISIG;
  pager.c_iflag |= IXON;
  pager.c_cc[VINTR] = 0x03;
  pager.c_cc[VMIN] = 1;
  set_from_outside(pty, pager);
  terminal.close_input();
  EXPECT_TRUE(settings_are(pty.settings(), pager)) << "the other program's mode was undone";
}

INSTANTIATE_TEST_SUITE_P(Runs, TerminalModesOtherProgramTest,
                         testing::Values(OtherProgramCase{"DuringTheExchange", false},
                                         OtherProgramCase{"AtThePrompt", true}),
                         testing::PrintToStringParamName());

// One change of the settings refused by the terminal, in a run that prompts:
// call 1 sets no-echo mode, 2 raw mode for the keys, 3 no-echo mode again
// after the Enter, 4 the user's settings at the end. Whichever fails, the
// user's settings are what the terminal holds afterwards; a refusal for now
// (EINTR, EAGAIN) is made again, and the mode is in force all the same.
struct RefusedCallCase : test_support::NamedCase {
  int call;
  int error;
  int times;
  settings_wrapper::Refusal refusal = settings_wrapper::Refusal::nothing_set;
};

class TerminalModesRefusedCallTest : public testing::TestWithParam<RefusedCallCase> {
 protected:
  void TearDown() override { settings_wrapper::refuse_none(); }
};

TEST_P(TerminalModesRefusedCallTest, TheUsersSettingsComeBackWhicheverCallFails) {
  const RefusedCallCase& c = GetParam();
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  const bool retried = c.error == EINTR || c.error == EAGAIN;
  const auto refused = [&](int call) {
    return !retried && c.refusal == settings_wrapper::Refusal::nothing_set && call == c.call;
  };
  PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  ASSERT_GE(terminal.open_input(), 0);
  settings_wrapper::refuse(c.call, c.error, c.times, c.refusal);

  terminal.set_no_echo_mode();
  if (!refused(1)) {
    EXPECT_TRUE(no_echo(pty.settings(), before)) << "no-echo mode not in force";
  }
  // A terminal that refuses raw mode still gives keys.
  ASSERT_TRUE(terminal.prepare_for_keys());
  if (!refused(2)) {
    EXPECT_TRUE(raw(pty.settings())) << "raw mode not in force";
  }
  terminal.end_keys();
  if (refused(3)) {
    EXPECT_TRUE(raw(pty.settings()));
  } else {
    EXPECT_TRUE(no_echo(pty.settings(), before)) << differences(pty.settings(), before);
  }
  terminal.close_input();
  EXPECT_TRUE(settings_are(pty.settings(), before))
      << "after " << settings_wrapper::calls() << " calls";
}

INSTANTIATE_TEST_SUITE_P(Refusals, TerminalModesRefusedCallTest,
                         testing::Values(RefusedCallCase{"NoEchoModeIoError", 1, EIO, 1},
                                         RefusedCallCase{"RawModeIoError", 2, EIO, 1},
                                         RefusedCallCase{"NoEchoAfterTheEnterIoError", 3, EIO, 1},
                                         RefusedCallCase{"RestoreIoError", 4, EIO, 1},
                                         RefusedCallCase{"RawModeOutOfMemory", 2, ENOMEM, 1},
                                         RefusedCallCase{
                                             "NoEchoAfterTheEnterSetButReported", 3, EIO, 1,
                                             settings_wrapper::Refusal::set_all_the_same},
                                         RefusedCallCase{"RawModeInterrupted", 2, EINTR, 3},
                                         RefusedCallCase{"RawModeBusy", 2, EAGAIN, 3},
                                         RefusedCallCase{"NoEchoAfterTheEnterBusy", 3, EAGAIN, 1},
                                         RefusedCallCase{"RestoreBusy", 4, EAGAIN, 2}),
                         testing::PrintToStringParamName());

}  // namespace
