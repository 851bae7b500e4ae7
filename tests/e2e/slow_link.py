#!/usr/bin/env python3
"""A slow link between a terminal and a program: slow_link.py DELAY COMMAND...

Runs COMMAND on a pseudo-terminal of its own and relays it to this one, as a
long remote session does: what the program writes passes at once, what the
terminal sends (keys, and its answers to the program's questions) reaches the
program DELAY seconds later. Ends with the command's exit status.
"""

import fcntl
import os
import pty
import select
import sys
import termios
import time
import tty


def main():
    delay = float(sys.argv[1])
    command = sys.argv[2:]
    size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, size)
        os.execvp(command[0], command)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    queue = []  # (due time, bytes) on their way to the program
    try:
        while True:
            timeout = max(0.0, queue[0][0] - time.monotonic()) if queue else None
            ready, _, _ = select.select([0, master], [], [], timeout)
            if master in ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                os.write(1, data)
            if 0 in ready:
                data = os.read(0, 4096)
                if data:
                    queue.append((time.monotonic() + delay, data))
            while queue and queue[0][0] <= time.monotonic():
                os.write(master, queue.pop(0)[1])
    finally:
        termios.tcsetattr(0, termios.TCSANOW, saved)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
