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
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import forecast_service  # noqa: E402
from forecast_e2e import Service  # noqa: E402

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
