#pragma once

#include "platform/process.h"

namespace platform::posix::signals {

// The process's signal dispositions. This module sets those of the
// console's control events and of failing writes, once, at start-up. The
// terminal's (from SIGTSTP on) are terminal_signals', installed when the
// process first touches a terminal (install_hooks), so that a run with none
// leaves those signals as it found them; and each stop sets its own signal
// to SIG_DFL for the stop and puts its handler back after it. Which signal
// does what:
//
//   SIGINT, SIGQUIT   the console's control events, interrupt and break: the
//                     handler given to set_control_handler is asked first;
//                     without one, or when it declines, the terminal is
//                     restored and the signal ends the process.
//   SIGPIPE, SIGXFSZ  SIG_IGN: a write to a pipe without a reader, or past
//                     the file size limit, fails (EPIPE, EFBIG) instead of
//                     ending the process. For the page the run ends with its
//                     error row; for the rows the failure goes unseen, as
//                     every failure of the console output does, and the run
//                     goes on.
//   SIGTSTP, SIGTTIN, SIGTTOU
//                     restore the user's terminal settings, stop, and apply
//                     the mode again on continuing in the foreground; left
//                     at SIG_IGN in a job started without job control.
//   SIGCONT           applies the mode again in the foreground; counted as
//                     a turn of the shell (the line is drawn again) in the
//                     background.
//   SIGWINCH          counted: the line is drawn again in the new size.
//   SIGHUP, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
//   SIGIO, SIGSTKFLT, SIGPWR, SIGRTMIN to SIGRTMAX
//                     restore the terminal, then pass the signal on to the
//                     handler that was there before or end the process by
//                     it; left alone when at SIG_IGN at start (nohup).
//   SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP
//                     the same, whatever was there before.
void set_dispositions();

// The handler that SIGINT and SIGQUIT ask first; null for none.
void set_control_handler(ControlHandler handler);

}  // namespace platform::posix::signals
