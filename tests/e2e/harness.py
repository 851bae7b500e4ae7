"""What the terminal harnesses share: closing every one of a kind that is
still open when the run ends, and waiting for what a test expects with a
deadline. Every wait of a test has a bound of its own and fails naming what
it waited for, instead of running into the test runner's time-out."""

import atexit
import os
import select
import subprocess
import time


class OpenSet:
    """The harnesses of one kind not closed yet: whatever ends the test run,
    none is left."""

    def __init__(self):
        self._open = set()
        atexit.register(self.close_all)

    def add(self, harness):
        self._open.add(harness)

    def discard(self, harness):
        self._open.discard(harness)

    def close_all(self):
        """Closes every harness still open, the program in it included."""
        for harness in list(self._open):
            harness.close()


def wait_until(read, predicate, timeout, interval, failure):
    """Reads with READ every INTERVAL seconds until PREDICATE holds of what it
    read, and returns that. After TIMEOUT seconds it fails with the message
    FAILURE(what was read last)."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if predicate(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(failure(value))
        time.sleep(interval)


# Far longer than any of these waits takes on a loaded machine; only a wait
# that hangs reaches it.
DEFAULT_BOUND = 30.0


def run_bounded(argv, what, timeout=DEFAULT_BOUND, **kwargs):
    """subprocess.run with a bound: a command that outlives TIMEOUT seconds
    is killed and the test fails, naming WHAT it waited for."""
    try:
        return subprocess.run(argv, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        raise AssertionError("gave up after %g s waiting for %s (%s)"
                             % (timeout, what, " ".join(map(str, argv)))) from None


def wait_process(process, what, timeout=DEFAULT_BOUND):
    """Waits for the Popen PROCESS to end; one that outlives TIMEOUT seconds
    is killed and reaped, and the test fails, naming WHAT it waited for."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise AssertionError("gave up after %g s waiting for %s; it was killed"
                             % (timeout, what)) from None


def join_thread(thread, what, timeout=DEFAULT_BOUND):
    """Joins THREAD; one still running after TIMEOUT seconds fails the test,
    naming WHAT it waited for."""
    thread.join(timeout)
    if thread.is_alive():
        raise AssertionError("gave up after %g s waiting for %s" % (timeout, what))


def read_line_within(stream, what, timeout=DEFAULT_BOUND):
    """One line from the pipe STREAM (unbuffered reads, so that nothing after
    the line is taken), or a failure naming WHAT after TIMEOUT seconds."""
    fd = stream.fileno()
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        ready = select.select([fd], [], [], max(left, 0))[0] if left > 0 else []
        if not ready:
            raise AssertionError("gave up after %g s waiting for %s; read %r"
                                 % (timeout, what, line))
        byte = os.read(fd, 1)
        if not byte:
            break
        line += byte
    return line
