#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/posix/posix_screen.h"
#include "platform/posix/posix_terminal.h"
#include "support/bounded_wait.h"
#include "support/named_case.h"
#include "terminal_job.h"
#include "terminal_pty.h"
#include "write_wrapper.h"

namespace {

using platform::posix::PosixScreen;
using platform::posix::PosixTerminal;
using terminal_test::fork_child;
using terminal_test::PseudoTerminal;
using terminal_test::same_settings;
using terminal_test::TerminalJob;

constexpr char pause_output = '\x13';   // Ctrl+S, XOFF
constexpr char resume_output = '\x11';  // Ctrl+Q, XON

// A row in white on blue: a write of it that is cut leaves colours set.
const std::vector<platform::Cell> coloured_row(60, platform::Cell{'#', 0x1F});

// Bounded by far more than a prompt ending takes, and by far less than the
// waits that hang without a fix.
constexpr std::chrono::milliseconds prompt_bound{5'000};

class Pipe {
 public:
  Pipe() {
    if (::pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    for (const int end : ends_) {
      if (end >= 0) ::close(end);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void say() const { static_cast<void>(::write(ends_[1], "!", 1)); }
  // Blocks the calling child until the test says so.
  void hear() const {
    char byte = 0;
    while (::read(ends_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }

 private:
  int ends_[2];
};

// The pty's output is paused: the slave side takes no byte more.
testing::AssertionResult output_paused(const PseudoTerminal& pty) {
  const auto deadline = std::chrono::steady_clock::now() + bounded::default_bound;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{pty.slave(), POLLOUT, 0};
    if (::poll(&entry, 1, 0) == 0) return testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return testing::AssertionFailure() << "Ctrl+S did not pause the output";
}

// Waits, up to `bound`, until the child `pid` ends or stops.
bool ended_or_stopped(pid_t pid, int& status, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t changed = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (changed == pid) return true;
    if (changed < 0 && errno != EINTR) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A signal that ends or stops the run while the terminal's output is paused
// (Ctrl+S): the handler's write to the terminal waits for nothing, so the
// run ends (or stops) at once, with the terminal's settings given back.
struct PausedCase : test_support::NamedCase {
  int signal_number;
  // Whether the console input is open, the terminal's own description of
  // the program's that never blocks; otherwise only standard output is.
  bool console_input;
  // Whether one of the program's writes is under way, waiting on the pause.
  bool writing;
};

class TerminalSignalsPausedOutputTest : public testing::TestWithParam<PausedCase> {};

TEST_P(TerminalSignalsPausedOutputTest, ASignalEndsTheRunWhileTheOutputIsPaused) {
  const PausedCase& c = GetParam();
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  struct stat slave {};
  ASSERT_EQ(::stat(pty.slave_path().c_str(), &slave), 0);
  const Pipe ready;
  const Pipe go;
  const Pipe writing;
  const pid_t child = fork_child([&] {
    if (::setpgid(0, 0) != 0) return 99;
    static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
    static PosixScreen screen(terminal);
    // No-echo mode, as during the exchange: flow control stays the user's.
    if (c.console_input) terminal.set_no_echo_mode();
    ready.say();
    go.hear();
    if (!c.writing) {
      go.hear();
      return 98;
    }
    platform::ScreenInfo info{};
    if (!screen.get_screen_info(pty.slave(), info)) return 97;
    write_wrapper::announce_next_write(slave.st_rdev, writing.write_end());
    screen.write_cells(pty.slave(), coloured_row.data(), static_cast<int>(coloured_row.size()),
                       {0, 23});
    if (c.console_input) terminal.close_input();
    return 0;
  });
  ASSERT_GE(child, 0);
  ASSERT_TRUE(bounded::wait_readable(ready.read_end(), "the child's terminal set up"));
  pty.sent();
  pty.type(std::string(1, pause_output));
  ASSERT_TRUE(output_paused(pty));
  go.say();
  if (c.writing) {
    ASSERT_TRUE(bounded::wait_readable(writing.read_end(), "the child's write to begin"));
  }
  ASSERT_EQ(::kill(child, c.signal_number), 0);
  int status = 0;
  const bool prompt = ended_or_stopped(child, status, prompt_bound);
  // A description shared with others (the shell's) is left blocking.
  const int flags = ::fcntl(pty.slave(), F_GETFL);
  EXPECT_EQ(flags & O_NONBLOCK, 0) << "standard output left non-blocking";
  // Blocking again for the rest, which reads through it.
  ::fcntl(pty.slave(), F_SETFL, flags & ~O_NONBLOCK);
  pty.type(std::string(1, resume_output));
  if (!prompt) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the signal waited for the paused output: the child neither ended nor stopped "
           << "within " << prompt_bound.count() << " ms";
  }
  if (c.signal_number == SIGTSTP) {
    ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
    EXPECT_TRUE(same_settings(pty.settings(), before)) << "the mode kept while stopped";
    ASSERT_EQ(::kill(child, SIGCONT), 0);
    // The write goes on where it was, once the output is resumed.
    ASSERT_TRUE(bounded::wait_child(child, status, "the continued child to end"));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(pty.sent().find(std::string(coloured_row.size(), '#')), std::string::npos)
        << "the row did not reach the terminal after the stop";
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    const std::string after = pty.sent();
    // No write was cut: nothing is written for one.
    if (!c.writing) {
      EXPECT_EQ(after.find('\x18'), std::string::npos) << "a reset with no write cut";
    }
  }
  EXPECT_TRUE(same_settings(pty.settings(), before)) << "the settings were not given back";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignalsPausedOutputTest,
    testing::Values(PausedCase{"TerminateInsideAWrite", SIGTERM, true, true},
                    PausedCase{"HangUpInsideAWrite", SIGHUP, true, true},
                    PausedCase{"StopInsideAWrite", SIGTSTP, true, true},
                    PausedCase{"TerminateInsideAWriteOfOutputAlone", SIGTERM, false, true},
                    PausedCase{"TerminateBetweenWrites", SIGTERM, true, false}),
    testing::PrintToStringParamName());

// A signal between two of the program's writes cuts none: it writes nothing
// to the terminal, and gives the settings back.
TEST(TerminalSignalsNoWriteCut, AnEndingOrStopSignalBetweenWritesWritesNothing) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGTSTP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    PseudoTerminal pty(80, 24);
    const termios before = pty.settings();
    const Pipe ready;
    const Pipe go;
    const pid_t child = fork_child([&] {
      if (::setpgid(0, 0) != 0) return 99;
      static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
      static PosixScreen screen(terminal);
      terminal.set_no_echo_mode();
      platform::ScreenInfo info{};
      if (!screen.get_screen_info(pty.slave(), info)) return 97;
      if (!screen.write_cells(pty.slave(), coloured_row.data(),
                              static_cast<int>(coloured_row.size()), {0, 23})) {
        return 96;
      }
      ready.say();
      go.hear();
      terminal.close_input();
      return 0;
    });
    ASSERT_GE(child, 0);
    ASSERT_TRUE(bounded::wait_readable(ready.read_end(), "the child's row"));
    pty.sent();
    ASSERT_EQ(::kill(child, signal_number), 0);
    int status = 0;
    ASSERT_TRUE(ended_or_stopped(child, status, prompt_bound));
    EXPECT_EQ(pty.sent(), "") << "written with no write cut";
    EXPECT_TRUE(same_settings(pty.settings(), before));
    if (WIFSTOPPED(status)) {
      ASSERT_EQ(::kill(child, SIGCONT), 0);
      go.say();
      ASSERT_TRUE(bounded::wait_child(child, status, "the continued child to end"));
    }
  }
}

// The terminal and screen of a job, as the program has them for a run with
// the ZIP code on the command line: no-echo mode wanted, then a row written.
int write_a_row(const PseudoTerminal& pty) {
  static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
  static PosixScreen screen(terminal);
  terminal.set_no_echo_mode();
  platform::ScreenInfo info{};
  if (!screen.get_screen_info(pty.slave(), info)) return 97;
  const bool written = screen.write_cells(pty.slave(), coloured_row.data(),
                                          static_cast<int>(coloured_row.size()), {0, 23});
  terminal.close_input();
  return written ? 0 : 96;
}

// `stty tostop; forecast 12345 &`: the job stops at its first write, and
// writes nothing before it stops, nor when it is ended in the background;
// brought to the foreground, it writes its row.
struct TostopCase : test_support::NamedCase {
  bool brought_back;
};

class TerminalSignalsTostopTest : public testing::TestWithParam<TostopCase> {};

TEST_P(TerminalSignalsTostopTest, AJobInTheBackgroundWritesNothing) {
  PseudoTerminal pty(80, 24);
  termios tostop = pty.settings();
  tostop.c_lflag |= TOSTOP;
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &tostop), 0);
  const termios before = pty.settings();
  TerminalJob job(pty, TerminalJob::Place::background, [&] { return write_a_row(pty); });
  std::string change;
  ASSERT_TRUE(job.next_change(change, "the background job to stop at its write"));
  ASSERT_EQ(change, TerminalJob::stopped_by(SIGTTOU));
  EXPECT_EQ(pty.sent(), "") << "the background job wrote to the terminal";
  EXPECT_TRUE(same_settings(pty.settings(), before)) << "the background job changed the mode";
  if (GetParam().brought_back) {
    job.continue_in(TerminalJob::Place::foreground);
    ASSERT_TRUE(job.next_change(change, "the job to end in the foreground"));
    EXPECT_EQ(change, TerminalJob::exited(0));
    EXPECT_NE(pty.sent().find(std::string(coloured_row.size(), '#')), std::string::npos)
        << "the row did not reach the terminal in the foreground";
  } else {
    // `kill %1`: the signal, then a continue in the background.
    job.send(SIGTERM);
    job.continue_in(TerminalJob::Place::background);
    ASSERT_TRUE(job.next_change(change, "the job to end in the background"));
    EXPECT_EQ(change, TerminalJob::killed_by(SIGTERM));
    EXPECT_EQ(pty.sent(), "") << "the job wrote to the terminal as it ended in the background";
  }
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalSignalsTostopTest,
                         testing::Values(TostopCase{"BroughtToTheForeground", true},
                                         TostopCase{"EndedInTheBackground", false}),
                         testing::PrintToStringParamName());

// A caller that ignores a stop signal (`trap "" TSTP`, or a job started
// without job control) keeps it ignored: Ctrl+Z at the prompt stops
// nothing, and a background write under `tostop` goes through. The hooks
// are installed once per process, so the job must be forked from a test
// process that has none yet (ctest runs each test in a process of its own).
class TerminalSignalsIgnoredStop : public testing::Test {
 protected:
  void SetUp() override {
    for (const int signal_number : {SIGTSTP, SIGTTOU}) {
      struct sigaction current {};
      ASSERT_EQ(::sigaction(signal_number, nullptr, &current), 0);
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
        GTEST_SKIP() << "an earlier test in this process installed the terminal's hooks";
      }
    }
  }
};

TEST_F(TerminalSignalsIgnoredStop, SuspendKeyAtThePromptStopsNothing) {
  PseudoTerminal pty(80, 24);
  const termios before = pty.settings();
  const Pipe ready;
  TerminalJob job(pty, TerminalJob::Place::foreground, [&] {
    ::signal(SIGTSTP, SIG_IGN);
    static PosixTerminal terminal(pty.slave_path().c_str(), platform::vt::Charset::utf8);
    terminal.set_no_echo_mode();
    if (!terminal.prepare_for_keys()) return 99;
    ready.say();
    std::vector<std::uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + bounded::default_bound;
    while (bytes.empty() || bytes.back() != 'x') {
      if (std::chrono::steady_clock::now() > deadline) return 97;
      if (terminal.read_input(bytes, 100) == PosixTerminal::InputStatus::closed) return 96;
    }
    terminal.close_input();
    return 0;
  });
  ASSERT_TRUE(bounded::wait_readable(ready.read_end(), "the job's prompt"));
  pty.type("\x1a");
  pty.type("x");
  std::string change;
  ASSERT_TRUE(job.next_change(change, "the job to read its key and end"));
  EXPECT_EQ(change, TerminalJob::exited(0))
      << "Ctrl+Z stopped a job whose caller ignores the stop (" << TerminalJob::stopped_by(SIGTSTP)
      << "); exit 97: the key never came";
  EXPECT_TRUE(same_settings(pty.settings(), before));
}

TEST_F(TerminalSignalsIgnoredStop, BackgroundWriteUnderTostopGoesThrough) {
  PseudoTerminal pty(80, 24);
  termios tostop = pty.settings();
  tostop.c_lflag |= TOSTOP;
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &tostop), 0);
  TerminalJob job(pty, TerminalJob::Place::background, [&] {
    ::signal(SIGTTOU, SIG_IGN);
    return write_a_row(pty);
  });
  std::string change;
  ASSERT_TRUE(job.next_change(change, "the background job to end"));
  EXPECT_EQ(change, TerminalJob::exited(0)) << "the job stopped although SIGTTOU was ignored";
  EXPECT_NE(pty.sent().find(std::string(coloured_row.size(), '#')), std::string::npos);
}

}  // namespace
