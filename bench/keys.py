#!/usr/bin/env python3
"""What a key costs at the prompt: the program against bash's `read -e` (readline), in one run.

  keys.py --binary build-bench/src/forecast [--before OLD_BINARY] [--keys 200]
          [--paste 10000] [--rounds 3]

Each reader runs on a pseudo-terminal of its own, 80 x 24, as its controlling
terminal, with the same prompt. Three cases:

  typed      keys typed one at a time, each after the echo of the one before
  paste      that many characters written at once, as a paste arrives
  backspace  the prompt's row filled to its last column, so that the cursor
             stands at the start of the next row; then
             Backspace and a key again, in turns: each Backspace goes back
             across the row start

Each case is run with its keys and without them (the same start and the same
end: SIGTERM once the last echo has come), and a key's cost is the
difference divided by the keys: bytes that reached the terminal, and, from a
second pair of runs under `strace -f -c`, system calls and write calls. A
Backspace's cost is that of a turn less a typed key. The paste's time is from
the write of the paste to the arrival of its last echo, in the runs without
strace; the median of --rounds rounds. --before adds an older build of the
program to the same run.
"""

import argparse
import fcntl
import os
import re
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

PROMPT = "Enter ZIP Code (Enter Alone Aborts): "
WIDTH = 80
HEIGHT = 24
QUIET_S = 0.05
TIMEOUT_S = 20.0


class Pty:
    """One reader on a pseudo-terminal of its own."""

    def __init__(self, argv, strace_file=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", HEIGHT, WIDTH, 0, 0))
        self.traced = strace_file is not None
        if strace_file:
            argv = ["strace", "-f", "-c", "-o", strace_file] + argv

        def controlling():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8", INPUTRC="/dev/null")
        env.pop("PS1", None)
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave,
                                        preexec_fn=controlling, env=env, close_fds=True)
        os.close(slave)
        self.output = bytearray()

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                return
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def wait_for(self, needle, start):
        """Reads until `needle` shows after offset `start`; the time it came."""
        deadline = time.monotonic() + TIMEOUT_S
        while self.output.find(needle, start) < 0:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {needle!r} from the reader within {TIMEOUT_S} s")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                chunk = os.read(self.master, 65536)
                if not chunk:
                    raise RuntimeError(f"the reader ended before {needle!r} came")
                self.output += chunk
        return time.monotonic()

    def settle(self):
        """Reads until the reader has been quiet for a while."""
        while True:
            before = len(self.output)
            self.read_for(QUIET_S)
            if len(self.output) == before:
                return

    def type(self, data):
        os.write(self.master, data)

    def end(self):
        self.settle()
        # Under strace the reader is strace's child: the signal goes to it, so
        # that strace lives on to write its summary.
        pid = self.process.pid
        if self.traced:
            with open(f"/proc/{pid}/task/{pid}/children") as children:
                pid = int(children.read().split()[0])
        os.kill(pid, signal.SIGTERM)
        self.read_for(0.2)
        try:
            self.process.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.master)


def readers(binary, before):
    chosen = {"forecast": [binary]}
    if before:
        chosen["before"] = [before]
    chosen["read -e"] = ["bash", "--norc", "--noprofile", "-c", f'read -e -p "{PROMPT}" line']
    return chosen


def run_case(argv, case, keys, strace_file=None):
    """One run: bytes after the prompt, and the paste's time (None otherwise)."""
    pty = Pty(argv, strace_file)
    pty.wait_for(PROMPT.rstrip().encode(), 0)
    pty.settle()
    start = len(pty.output)
    paste_time = None
    fill = WIDTH - len(PROMPT)
    if case == "backspace":
        pty.type(b"f" * (fill - 1) + b"g")
        pty.wait_for(b"g", start)
        pty.settle()
        start = len(pty.output)
    if keys:
        if case == "typed":
            for i in range(keys):
                key = b"xy"[i % 2: i % 2 + 1]
                mark = len(pty.output)
                pty.type(key)
                pty.wait_for(key, mark)
        elif case == "paste":
            data = b"p" * (keys - 1) + b"Z"
            sent = time.monotonic()
            pty.type(data)
            paste_time = pty.wait_for(b"Z", start) - sent
        else:
            for _ in range(keys):
                pty.type(b"\x7f")
                pty.settle()
                mark = len(pty.output)
                pty.type(b"x")
                pty.wait_for(b"x", mark)
    pty.settle()
    sent_bytes = len(pty.output) - start
    pty.end()
    return sent_bytes, paste_time


def strace_counts(path):
    """Total system calls and write calls from an `strace -c` summary."""
    total = writes = 0
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            if len(fields) >= 5 and re.match(r"^[\d.]+$", fields[0]):
                name = fields[-1]
                calls = int(fields[3])
                if name == "total":
                    total = calls
                elif name in ("write", "writev"):
                    writes += calls
    return total, writes


def measure(argv, case, keys, rounds):
    bytes_per = []
    calls_per = []
    writes_per = []
    times = []
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(rounds):
            with_keys, paste_time = run_case(argv, case, keys)
            without, _ = run_case(argv, case, 0)
            bytes_per.append((with_keys - without) / keys)
            if paste_time is not None:
                times.append(paste_time)
            traced = os.path.join(folder, "with")
            bare = os.path.join(folder, "without")
            run_case(argv, case, keys, traced)
            run_case(argv, case, 0, bare)
            calls_with, writes_with = strace_counts(traced)
            calls_without, writes_without = strace_counts(bare)
            calls_per.append((calls_with - calls_without) / keys)
            writes_per.append((writes_with - writes_without) / keys)
    return {
        "bytes": statistics.median(bytes_per),
        "calls": statistics.median(calls_per),
        "writes": statistics.median(writes_per),
        "time": statistics.median(times) if times else None,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--before", help="an older build of the program, measured beside it")
    parser.add_argument("--keys", type=int, default=200)
    parser.add_argument("--paste", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    os.chdir(tempfile.mkdtemp(prefix="forecast-keys-"))

    results = {}
    before = os.path.abspath(args.before) if args.before else None
    for name, argv in readers(os.path.abspath(args.binary), before).items():
        typed = measure(argv, "typed", args.keys, args.rounds)
        paste = measure(argv, "paste", args.paste, args.rounds)
        backspace = measure(argv, "backspace", args.keys, args.rounds)
        for key in ("bytes", "calls", "writes"):
            backspace[key] -= typed[key]
        results[name] = (typed, paste, backspace)

    names = list(results)
    print(f"{'':44}" + "".join(f" {name:>12}" for name in names) + "  target (forecast : read -e)")
    rows = [
        ("typed key: bytes", 0, "bytes", 1, 1.05),
        ("typed key: system calls", 0, "calls", 1, 1.00),
        ("typed key: writes", 0, "writes", 1, None),
        (f"paste of {args.paste}: bytes", 1, "bytes", args.paste, 1.05),
        (f"paste of {args.paste}: writes", 1, "writes", args.paste, None),
        (f"paste of {args.paste}: last echo after (s)", 1, "time", 1, 1.20),
        ("Backspace across a row start: bytes", 2, "bytes", 1, None),
        ("Backspace across a row start: system calls", 2, "calls", 1, None),
        ("Backspace across a row start: writes", 2, "writes", 1, None),
    ]
    for label, index, key, scale, limit in rows:
        values = {name: results[name][index][key] * scale for name in names}
        verdict = ""
        if limit is not None:
            ours, theirs = values["forecast"], values["read -e"]
            verdict = ("met" if ours <= theirs * limit + 1e-9 else "MISSED") + f" (<= {limit:.2f}x)"
        print(f"{label:44}" + "".join(f" {values[name]:12.3f}" for name in names) + f"  {verdict}")


if __name__ == "__main__":
    sys.exit(main())
