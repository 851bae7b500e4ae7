"""A bare pseudo-terminal for end-to-end tests: the program's output bytes as
written, keys as raw bytes, and a terminal that never answers anything.

tmux translates what the program writes (character sets, modes) and answers
its questions; this harness does neither. A thread drains the output so the
program never blocks on a full terminal; nothing is ever written back except
the keys a test sends.
"""

import fcntl
import os
import signal
import struct
import subprocess
import termios
import threading
import time

from harness import OpenSet, wait_until

_open_ptys = OpenSet()
# Ends every program still running on a harness terminal.
close_all = _open_ptys.close_all


def _window_size(width, height):
    return struct.pack("HHHH", height, width, 0, 0)


class PtyTerminal:
    """Runs ARGV as the foreground job of a pty of its own."""

    def __init__(self, argv, cwd, env=None, width=80, height=25):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, _window_size(width, height))
        self._output = bytearray()
        self._lock = threading.Lock()
        self._closed = False
        _open_ptys.add(self)
        try:
            # setsid -c starts a session whose controlling terminal is the
            # pty on standard input, and execs the program in it (no fork:
            # the child is no group leader), so the program leads the
            # foreground job and /dev/tty names this pty.
            self.process = subprocess.Popen(["setsid", "-c", *argv], cwd=cwd, env=env,
                                            stdin=slave, stdout=slave, stderr=slave)
        except BaseException:
            os.close(slave)
            self.close()
            raise
        os.close(slave)
        self._reader = threading.Thread(target=self._drain, daemon=True)
        self._reader.start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                # EIO: every slave descriptor is closed (the program ended).
                return
            if not data:
                return
            with self._lock:
                self._output.extend(data)

    def output(self):
        """Every byte the program wrote so far."""
        with self._lock:
            return bytes(self._output)

    def send(self, data):
        os.write(self.master, data)

    def resize(self, width, height):
        """Sets the window size, as a terminal does: the job gets SIGWINCH."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, _window_size(width, height))

    def wait_for(self, predicate, timeout=20.0, what="the output"):
        """Waits until PREDICATE(output bytes) is true; returns the output."""
        return wait_until(self.output, predicate, timeout, 0.02,
                          lambda data: "timed out waiting for %s; output ends:\n%r"
                          % (what, data[-600:]))

    def wait_for_bytes(self, pattern, timeout=20.0, start=0):
        """Waits until PATTERN appears at or after offset START."""
        return self.wait_for(lambda data: pattern in data[start:], timeout, repr(pattern))

    def running(self):
        return self.process.poll() is None

    def wait_for_exit(self, timeout=20.0):
        """Waits for the program to end and for the last of its output: what
        it wrote just before it ended may still be in the pty, and the reader
        thread may not have run since (on a loaded machine it often has not).
        The reader ends once the pty has nothing more and no writer (EIO), so
        output() is complete when this returns."""
        deadline = time.monotonic() + timeout
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %g s; output ends:\n%r"
                                 % (timeout, self.output()[-600:])) from None
        self._reader.join(max(deadline - time.monotonic(), 5.0))
        if self._reader.is_alive():
            raise AssertionError("the program ended, but its terminal did not close (does a "
                                 "process it started still hold it?); output ends:\n%r"
                                 % self.output()[-600:])
        return status

    def close(self):
        """Kills the program's whole session and closes the pty; twice does nothing."""
        if self._closed:
            return
        self._closed = True
        _open_ptys.discard(self)
        process = getattr(self, "process", None)
        if process is not None:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    # Not yet a group of its own.
                    process.kill()
            process.wait(10)
        # The reader ends when the last slave descriptor closes (EIO), so it
        # is joined before the master goes.
        reader = getattr(self, "_reader", None)
        if reader is not None:
            reader.join(5)
        try:
            os.close(self.master)
        except OSError:
            pass
