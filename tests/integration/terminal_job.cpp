/*
 * Runs a test's job through two forks: the constructor forks the shell, and the shell forks the
 * job. Reports come back to the test as text lines on one pipe; orders go out as single letters on
 * another. The two sides take turns: the shell blocks in waitpid, reports the change, and reads
 * one order only if that change was a stop. When the job exits or is killed, the shell reports it
 * and ends too.
 */
#include "terminal_job.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/bounded_wait.h"

namespace terminal_test {

namespace {

void say(int fd, const std::string& text) {
  const std::string line = text + "\n";
  static_cast<void>(::write(fd, line.data(), line.size()));
}

char read_order(int fd) {
  char what = 0;
  for (;;) {
    const ssize_t count = ::read(fd, &what, 1);
    if (count == 1) return what;
    if (count < 0 && errno == EINTR) continue;
    // The test has gone: so does the job.
    return 'k';
  }
}

std::string change_of(int status) {
  if (WIFSTOPPED(status)) return TerminalJob::stopped_by(WSTOPSIG(status));
  if (WIFSIGNALED(status)) return TerminalJob::killed_by(WTERMSIG(status));
  return TerminalJob::exited(WEXITSTATUS(status));
}

// The shell's part, in the forked process; what it returns is its exit code.
int play_shell(const PseudoTerminal& pty, TerminalJob::Place place,
               const std::function<int()>& body, int changes, int orders) {
  // TIOCSCTTY works only for a session leader without a controlling terminal, so setsid comes
  // first.
  if (::setsid() < 0 || ::ioctl(pty.slave(), TIOCSCTTY, 0) != 0) {
    say(changes, "no session");
    return 90;
  }
  // As shells do, so that it can hand the terminal over from the background.
  ::signal(SIGTTOU, SIG_IGN);
  // Holds the job back until its group has been placed; otherwise body() could read the terminal
  // while still in the background and be stopped.
  int go[2];
  if (::pipe(go) != 0) return 91;
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_DFL);
    ::close(go[1]);
    ::close(changes);
    ::close(orders);
    char byte = 0;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(go[0]);
    ::_exit(body());
  }
  if (job < 0) return 92;
  ::setpgid(job, job);
  // Both processes call setpgid, so the group exists by now whichever of them ran first.
  if (place == TerminalJob::Place::foreground) ::tcsetpgrp(pty.slave(), job);
  say(changes, "job " + std::to_string(job));
  static_cast<void>(::write(go[1], "g", 1));
  ::close(go[0]);
  ::close(go[1]);
  for (;;) {
    int status = 0;
    // WUNTRACED makes waitpid return for a stop as well as for an end.
    const pid_t ended = ::waitpid(job, &status, WUNTRACED);
    if (ended < 0 && errno == EINTR) continue;
    if (ended != job) return 93;
    say(changes, change_of(status));
    if (!WIFSTOPPED(status)) return 0;
    switch (read_order(orders)) {
      // The terminal is handed over before SIGCONT, so that the job wakes already in the
      // foreground.
      case 'f':
        ::tcsetpgrp(pty.slave(), job);
        ::kill(-job, SIGCONT);
        break;
      case 'b':
        ::kill(-job, SIGCONT);
        break;
      default:
        ::kill(-job, SIGKILL);
        break;
    }
  }
}

}  // namespace

TerminalJob::TerminalJob(const PseudoTerminal& pty, Place place, const std::function<int()>& body) {
  int changes[2];
  int orders[2];
  if (::pipe(changes) != 0) return;
  if (::pipe(orders) != 0) {
    ::close(changes[0]);
    ::close(changes[1]);
    return;
  }
  shell_ = ::fork();
  if (shell_ == 0) {
    ::close(changes[0]);
    ::close(orders[1]);
    ::_exit(play_shell(pty, place, body, changes[1], orders[0]));
  }
  ::close(changes[1]);
  ::close(orders[0]);
  changes_ = changes[0];
  orders_ = orders[1];
  std::string started;
  // "job 1234" gives 1234; after "no session" or an early end of the shell, job_ stays -1 and
  // next_change fails.
  if (shell_ > 0 && read_line(started, "the job to start") && started.rfind("job ", 0) == 0) {
    job_ = std::stoi(started.substr(4));
  }
}

TerminalJob::~TerminalJob() {
  if (job_ > 0) ::kill(-job_, SIGKILL);
  if (shell_ > 0) {
    ::kill(shell_, SIGKILL);
    int status = 0;
    static_cast<void>(bounded::wait_child(shell_, status, "the job's shell to end"));
  }
  if (changes_ >= 0) ::close(changes_);
  if (orders_ >= 0) ::close(orders_);
}

// Reads byte by byte, so nothing of a following report is swallowed. The bound applies to the wait
// for each byte, not to the whole line.
testing::AssertionResult TerminalJob::read_line(std::string& line, const std::string& what) {
  line.clear();
  if (changes_ < 0) return testing::AssertionFailure() << "no job was started";
  for (;;) {
    const testing::AssertionResult readable = bounded::wait_readable(changes_, what);
    if (!readable) return readable;
    char byte = 0;
    const ssize_t count = ::read(changes_, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count != 1) return testing::AssertionFailure() << "the job's shell ended before " << what;
    if (byte == '\n') return testing::AssertionSuccess();
    line += byte;
  }
}

testing::AssertionResult TerminalJob::next_change(std::string& change, const std::string& what) {
  if (job_ < 0) return testing::AssertionFailure() << "no job was started";
  return read_line(change, what);
}

void TerminalJob::continue_in(Place place) {
  order(place == Place::foreground ? 'f' : 'b');
}

void TerminalJob::kill() {
  order('k');
}

void TerminalJob::send(int signal_number) {
  // Goes straight to the group, so it reaches a running job too. With job_ at -1, -job_ would be
  // 1, another process altogether.
  if (job_ > 0) ::kill(-job_, signal_number);
}

// An order given while the job runs stays in the pipe until its next stop.
void TerminalJob::order(char what) {
  if (orders_ >= 0) static_cast<void>(::write(orders_, &what, 1));
}

}  // namespace terminal_test
