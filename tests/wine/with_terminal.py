#!/usr/bin/env python3
"""Runs a Windows program under Wine on a pseudo-terminal of its own.

Wine attaches a console to a program only when it starts on a terminal, so
this is how tests that need a real console get one without a display. The
terminal is 80x25 and nobody types on it: whatever the console paints is read
and dropped, and no byte is ever written to it, so the console input holds
only what the program itself puts there. The program's standard output and
error go to a file that is shown afterwards, apart from the console's output.

Usage: with_terminal.py PROGRAM.exe [ARGUMENT...]; exits with its exit code.
"""

import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import tempfile
import termios

HERE = os.path.dirname(os.path.abspath(__file__))


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    subprocess.run([os.path.join(HERE, "prepare-prefix.sh")], check=True)
    with tempfile.TemporaryFile() as log:
        pid, master = pty.fork()
        if pid == 0:
            os.dup2(log.fileno(), 1)
            os.dup2(log.fileno(), 2)
            os.execv(os.path.join(HERE, "run.sh"), [os.path.join(HERE, "run.sh")] + argv[1:])
        status = None
        try:
            fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            while True:
                try:
                    if not os.read(master, 65536):
                        break
                except OSError:
                    break  # the terminal is gone once the program and Wine have ended
            _, status = os.waitpid(pid, 0)
        finally:
            # Whatever ended this early (a signal, an error), the program
            # and all it started in its session go too.
            if status is None:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                os.waitpid(pid, 0)
            os.close(master)
        log.seek(0)
        sys.stdout.buffer.write(log.read())
        sys.stdout.flush()
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
