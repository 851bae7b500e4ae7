#!/usr/bin/env python3
"""The real program with its allocations failing from the N-th on, for every N.

A test build of the program (forecast_failing_allocations) fails, from the
allocation that FORECAST_FAIL_FROM names on, every allocation the program
makes, start-up included. It runs without a terminal against the local
forecast service, inside the namespace of forecast_namespace.sh:

  FORECAST_BINARY=build/tests/sweep/forecast_failing_allocations \\
    tests/service/forecast_namespace.sh forecast.example.net \\
    python3 tests/sweep/real_program_sweep.py

Every run must end by itself as designed: 255 with nothing shown when
start-up fails, the code 7 of the first error later on (a file, if any,
holding a prefix of the answer and CR LF), or 0 with the whole answer saved;
never by a signal, and never with a report on its error output.

AfterStartUpTest runs the same build in a pseudo-terminal: memory that runs
out once start-up is over is an error of the run, which ends with its code,
its error row and the terminal given back, never at once with 255.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import forecast_service  # noqa: E402
from forecast_e2e import Service  # noqa: E402
from pty_terminal import PtyTerminal, close_all as close_all_ptys  # noqa: E402

BINARY = os.path.abspath(os.environ.get("FORECAST_BINARY", "forecast_failing_allocations"))
# Long enough that the program's copies of it need memory of their own.
ZIP = "12345678901234567890"
FILE = ZIP + ".html"
SIZE = 5000


class RealProgramSweep(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="forecast-sweep-")
        self.service = Service(self.workdir, "--mode", "answer", "--size", str(SIZE))
        self.answer = forecast_service.make_answer(SIZE)

    def tearDown(self):
        self.service.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def run_failing_from(self, fail_from):
        """Runs the program in a folder of its own; its result, file and count."""
        folder = tempfile.mkdtemp(dir=self.workdir)
        count_file = os.path.join(self.workdir, "count")
        env = dict(os.environ, FORECAST_FAIL_FROM=str(fail_from),
                   FORECAST_ALLOCATIONS=count_file)
        # A session of its own: no terminal, as in a service or a pipeline.
        result = subprocess.run(["setsid", BINARY, ZIP], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        path = os.path.join(folder, FILE)
        saved = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                saved = f.read()
        with open(count_file) as f:
            count = int(f.read())
        shutil.rmtree(folder)
        return result, saved, count

    def assert_rows(self, rows, clean_rows, code):
        """Without a terminal the rows go to standard error as lines, and
        writing them needs no memory: a run that runs out of it still says
        so on its last line."""
        if code == 255:
            self.assertEqual(rows, b"")
            return
        if code == 0:
            self.assertEqual(rows, clean_rows)
            return
        lines = rows.split(b"\n")
        self.assertEqual(lines[-1], b"", rows)
        self.assertEqual(lines[-2], b"Error 7: Out of memory.  End run.", rows)
        clean_lines = clean_rows.split(b"\n")
        shown = lines[:-2]
        # The file step may fail after an earlier failure: its own row then
        # stands between the file row and the last line.
        if len(shown) >= 2 and shown[-1] == b"Error 7: Out of memory.":
            self.assertTrue(shown[-2].startswith(b"Writing data file "), rows)
            shown = shown[:-1]
        for line in shown:
            self.assertTrue(line in clean_lines or re.fullmatch(rb" \d+ bytes retrieved\.", line),
                            line)

    def test_every_allocation_failing_from_then_on_ends_as_designed(self):
        clean, saved, count = self.run_failing_from(0)
        self.assertEqual(clean.returncode, 0, clean.stderr)
        self.assertIn(b"\nCompleted.  End run.\n", clean.stderr)
        self.assertEqual(saved, self.answer + b"\r\n")
        self.assertGreater(count, 0)
        codes = {}
        for fail_from in range(1, count + 1):
            with self.subTest(fail_from=fail_from):
                result, saved, _ = self.run_failing_from(fail_from)
                code = result.returncode
                codes[code] = codes.get(code, 0) + 1
                self.assertIn(code, (0, 7, 255), "ended by a signal" if code < 0 else "")
                self.assertEqual(result.stdout, b"")
                self.assert_rows(result.stderr, clean.stderr, code)
                if code == 255:
                    self.assertIsNone(saved)
                elif code == 0:
                    self.assertEqual(saved, self.answer + b"\r\n")
                elif saved is not None and saved != b"":
                    self.assertEqual(saved[-2:], b"\r\n")
                    self.assertTrue(self.answer.startswith(saved[:-2]), "no prefix of the answer")
        # The first allocations are the platform's own, at start-up.
        result, _, _ = self.run_failing_from(1)
        self.assertEqual(result.returncode, 255)
        print("allocations %d, endings %s" % (count, sorted(codes.items())), file=sys.stderr)


# An escape sequence: CSI, OSC (ended by BEL or ST) or a two-byte escape.
ESCAPE = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)|[ -/]*[0-~])")


def fresh_pty_settings():
    """The settings that the system gives a new pseudo-terminal, which are
    the harness terminal's before the program runs."""
    master, slave = os.openpty()
    try:
        return termios.tcgetattr(slave)
    finally:
        os.close(slave)
        os.close(master)


class AfterStartUpTest(unittest.TestCase):
    """The same build in a pseudo-terminal, a ZIP code on the command line and
    no service: each allocation failing in turn, and every one after it."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="forecast-after-start-up-")
        self.addCleanup(shutil.rmtree, self.workdir, True)
        self.addCleanup(close_all_ptys)

    def run_in_terminal(self, fail_from):
        """Runs the program in a pty of its own; its status, its output
        without escapes, its count of allocations (None when it ended without
        counting) and the pty's settings after it ended."""
        folder = tempfile.mkdtemp(dir=self.workdir)
        count_file = os.path.join(folder, "count")
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", FORECAST_FAIL_FROM=str(fail_from),
                   FORECAST_ALLOCATIONS=count_file)
        env.pop("LC_ALL", None)
        terminal = PtyTerminal([BINARY, "12345"], folder, env=env)
        self.addCleanup(terminal.close)
        status = terminal.wait_for_exit(30)
        settings = termios.tcgetattr(terminal.master)
        terminal.close()
        count = None
        if os.path.exists(count_file):
            with open(count_file) as f:
                count = int(f.read())
        return status, ESCAPE.sub(b"", terminal.output()), count, settings

    def test_memory_running_out_after_start_up_ends_with_the_error_row(self):
        # No service listens: the whole run ends with the refused connection.
        status, _, count, settings = self.run_in_terminal(0)
        self.assertEqual(status, 57)
        self.assertIsNotNone(count, "the run did not count its allocations")
        self.assertEqual(settings, fresh_pty_settings())
        # Start-up ends with 255 and shows nothing. Once it is over, memory
        # that runs out is an error of the run: it ends with its first code
        # (7, or the 57 that came first) on its error row, and the terminal
        # is given back.
        endings = {}
        started = False
        for fail_from in range(1, count + 1):
            with self.subTest(fail_from=fail_from):
                status, output, _, settings = self.run_in_terminal(fail_from)
                endings[status] = endings.get(status, 0) + 1
                self.assertIn(status, (255, 7, 57), "output ends:\n%r" % output[-300:])
                # Start-up's 255 too gives back what start-up changed.
                self.assertEqual(settings, fresh_pty_settings(), "the terminal was not given back")
                if status == 255:
                    self.assertFalse(started, "255 after start-up had ended; output ends:\n%r"
                                     % output[-300:])
                    self.assertEqual(output, b"", "ended with 255 after rows were shown: memory "
                                     "that ran out after start-up ended the run at once")
                    continue
                started = True
                self.assertIn(b"Error %d: " % status, output)
                self.assertTrue(output.rstrip().endswith(b".  End run."),
                                "output ends:\n%r" % output[-300:])
        self.assertIn(255, endings)
        self.assertIn(7, endings)
        print("allocations %d, endings %s" % (count, sorted(endings.items())), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
