"""What the terminal harnesses share: closing every one of a kind that is
still open when the run ends, and waiting for what a test expects with a
deadline."""

import atexit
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
