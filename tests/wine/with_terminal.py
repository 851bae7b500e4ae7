#!/usr/bin/env python3
"""Runs a Windows program under Wine on a pseudo-terminal of its own.

Wine attaches a console to a program only when it starts on a terminal, so
this is how tests that need a real console get one without a display. The
terminal is 80x25 and nobody types on it: whatever the console paints is read
and dropped, and no byte is ever written to it, so the console input holds
only what the program itself puts there. The program's standard output and
error go to a file that is shown afterwards, apart from the console's output.

Usage: with_terminal.py PROGRAM.exe [ARGUMENT...]; exits with its exit code.
A program still running after FORECAST_WINE_BOUND seconds (1800 unless set)
is ended with everything it started, and the run fails saying so.
"""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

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
            bound = float(os.environ.get("FORECAST_WINE_BOUND", "1800"))
            deadline = time.monotonic() + bound
            while time.monotonic() < deadline:
                # The terminal is gone (EIO) once the program and Wine have ended.
                if select.select([master], [], [], deadline - time.monotonic())[0]:
                    try:
                        if not os.read(master, 65536):
                            break
                    except OSError:
                        break
            # Once the terminal is gone the program ends at once; within the
            # same bound in any case.
            while status is None and time.monotonic() < deadline:
                ended, wait_status = os.waitpid(pid, os.WNOHANG)
                if ended == pid:
                    status = wait_status
                else:
                    time.sleep(0.05)
            if status is None:
                sys.stderr.write("with_terminal: gave up after %g s waiting for %s to end\n"
                                 % (bound, " ".join(argv[1:])))
        finally:
            # Whatever ended this early (a signal, an error), the program
            # and all it started in its session go too.
            if status is None:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                os.waitpid(pid, 0)
                status = 1 << 8
            os.close(master)
        log.seek(0)
        sys.stdout.buffer.write(log.read())
        sys.stdout.flush()
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
