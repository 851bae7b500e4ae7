#!/usr/bin/env python3
"""A link that is slow both ways: slow_link.py DELAY COMMAND...

Runs COMMAND on a pseudo-terminal of its own and relays it to this one as a
long remote session does, every byte late by DELAY seconds in each
direction: what the program writes reaches the terminal DELAY seconds later,
and what the terminal sends (keys, answers) reaches the program DELAY seconds
after that. Ends with the command's exit status, once everything it wrote
has been passed on.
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
    # (due time, bytes) on their way, to the program and to the terminal.
    to_program, to_terminal = [], []
    program_open = True
    try:
        while program_open or to_terminal:
            due = [queue[0][0] for queue in (to_program, to_terminal) if queue]
            timeout = max(0.0, min(due) - time.monotonic()) if due else None
            sources = [0, master] if program_open else []
            ready, _, _ = select.select(sources, [], [], timeout)
            if master in ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    data = b""
                if data:
                    to_terminal.append((time.monotonic() + delay, data))
                else:
                    program_open = False
            if 0 in ready:
                data = os.read(0, 4096)
                if data:
                    to_program.append((time.monotonic() + delay, data))
            now = time.monotonic()
            while to_terminal and to_terminal[0][0] <= now:
                os.write(1, to_terminal.pop(0)[1])
            while to_program and to_program[0][0] <= now:
                data = to_program.pop(0)[1]
                if program_open:
                    os.write(master, data)
    finally:
        termios.tcsetattr(0, termios.TCSANOW, saved)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
