#pragma once

#include "platform/process.h"

namespace platform::posix::signals {

// The process's signal dispositions: this module alone sets them, once, at
// start-up, so that no later call changes what a signal does. Which signal
// does what:
//
//   SIGINT, SIGQUIT   the console's control events, interrupt and break: the
//                     handler given to set_control_handler is asked first;
//                     without one, or when it declines, the terminal is put
//                     back and the signal ends the process.
//   SIGPIPE, SIGXFSZ  ignored: a write to a pipe without a reader, or past
//                     the file size limit, fails (EPIPE, EFBIG) and the run
//                     ends with its error row instead of the signal.
//   SIGTSTP, SIGTTIN, SIGTTOU
//                     give the terminal back, stop, and take it afresh on
//                     continuing in the foreground; left ignored in a job
//                     started without job control.
//   SIGCONT           takes the terminal afresh in the foreground; counted
//                     as a return (the line is drawn again) in the
//                     background.
//   SIGWINCH          counted: the line is drawn again in the new size.
//   SIGHUP, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
//   SIGIO, SIGSTKFLT, SIGPWR, SIGRTMIN to SIGRTMAX
//                     put the terminal back, then pass the signal on to the
//                     handler that was there before or end the process by it;
//                     left alone when ignored at start (nohup).
//   SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP
//                     the same, whatever was there before.
//
// The terminal's part (from SIGTSTP on) is terminal_session's, set when the
// process first touches a terminal (install_hooks): a run with none leaves
// those signals as it found them. The rest is here.
void set_dispositions();

// The handler that SIGINT and SIGQUIT ask first; null for none.
void set_control_handler(ControlHandler handler);

}  // namespace platform::posix::signals
