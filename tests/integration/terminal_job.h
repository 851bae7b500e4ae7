#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "terminal_pty.h"

namespace terminal_test {

// A job under job control on a pseudo-terminal: a forked process plays the
// shell, leading a session of its own whose controlling terminal is the pty,
// and runs `body` in a process group of its own, in the foreground or in the
// background; it tells the test each time the job stops or ends, and
// continues a stopped job when the test says so, as `fg` and `bg` do. The
// job's group is not orphaned, so a stop signal does stop it.
class TerminalJob {
 public:
  enum class Place { foreground, background };

  TerminalJob(const PseudoTerminal& pty, Place place, const std::function<int()>& body);
  // Kills the job and its shell if they are still there.
  ~TerminalJob();
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  // Waits for the job's next change and gives it as "exited N", "killed by
  // N" or "stopped by N" (N a signal number); fails naming `what` when none
  // comes within the bound.
  testing::AssertionResult next_change(std::string& change, const std::string& what);

  // Continues the stopped job, in the foreground (fg) or in the background
  // (bg); kill() ends it.
  void continue_in(Place place);
  void kill();

  // Sends `signal_number` to the job, as `kill %1` does.
  void send(int signal_number);

  static std::string exited(int code) { return "exited " + std::to_string(code); }
  static std::string stopped_by(int signal_number) {
    return "stopped by " + std::to_string(signal_number);
  }
  static std::string killed_by(int signal_number) {
    return "killed by " + std::to_string(signal_number);
  }

 private:
  void order(char what);
  testing::AssertionResult read_line(std::string& line, const std::string& what);

  pid_t shell_ = -1;
  pid_t job_ = -1;
  int changes_ = -1;  // read end: the shell's reports
  int orders_ = -1;   // write end: what the shell is to do with a stopped job
};

}  // namespace terminal_test
