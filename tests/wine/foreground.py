#!/usr/bin/env python3
"""Runs a command as the foreground job of the terminal on standard input.

Wine leaves the terminal's signal keys on, so Ctrl+C reaches a Windows program
as a control event: the terminal sends SIGINT to its foreground process group,
and Wine turns that into CTRL_C_EVENT. Run as part of a shell command line,
the shells around Wine would get the SIGINT as well and end, and the terminal
would throw away any keys typed but not yet read. Like a job-control shell,
this puts the command into a process group of its own in the foreground, and
keeps typed-ahead keys (NOFLSH) for the run, so that Ctrl+C affects the
program alone and loses nothing, as in a Windows console.

Usage: foreground.py PROGRAM [ARGUMENT...]; exits with the program's code.
"""

import os
import signal
import sys
import termios

TERMINAL = 0


def main(argv):
    saved = termios.tcgetattr(TERMINAL)
    keep = list(saved)
    keep[3] |= termios.NOFLSH
    termios.tcsetattr(TERMINAL, termios.TCSANOW, keep)
    # Handing the terminal back and forth from the background would stop us.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(TERMINAL, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        try:
            os.execvp(argv[1], argv[1:])
        finally:
            os._exit(127)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the child has already done it, or has already run and ended
    try:
        os.tcsetpgrp(TERMINAL, pid)
    except OSError:
        pass
    while True:
        try:
            _, status = os.waitpid(pid, 0)
            break
        except InterruptedError:
            continue
    os.tcsetpgrp(TERMINAL, os.getpgrp())
    termios.tcsetattr(TERMINAL, termios.TCSANOW, saved)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv))
