#!/usr/bin/env python3
"""Every allocation and every watched system call of four whole runs failed
in turn, each run judged by the same rules.

The test build of the program (forecast_failing_allocations) fails, from
outside, the N-th allocation alone (FORECAST_FAIL_AT) or with every later one
(FORECAST_FAIL_FROM), or the N-th call of one watched system call with an
errno (FORECAST_FAIL_CALL, FORECAST_FAIL_CALL_AT, FORECAST_FAIL_ERRNO). It
runs inside the namespace of forecast_namespace.sh, against a forecast
service and a proxy of the sweep's own, which answer a request that stops
short after a second:

  FORECAST_BINARY=build/tests/sweep/forecast_failing_allocations \\
    tests/service/forecast_namespace.sh forecast.example.net \\
    python3 tests/sweep/fault_sweep.py

The four runs: a ZIP code on the command line with both outputs in files; the
same in a pseudo-terminal; a ZIP code typed at the prompt in a
pseudo-terminal; a run through a proxy that wants credentials. Each run of
the sweep must keep these rules:

- it ends by itself within its bound, never by a signal, and the sanitizers
  report nothing;
- it never ends with 0 after a failure that changed what it did: a 0 shows
  the rows and saves the file of the run without a failure, byte for byte;
  an interrupted call (EINTR) is restarted, so that the whole run is the
  same as without it;
- every row that it shows has its whole text: a row of the run without a
  failure, an error row, or the prompt with part of the typed line; and a
  run that shows anything ends with its closing row, whose code is the exit
  code;
- a file that it saves holds a prefix of the answer and CR LF, or nothing,
  or after a line end that could not be written the answer alone;
- the terminal's settings after it are those before it.

Each allocation fails alone and with every later one, and each watched call
fails with each errno at every one of its calls in turn: the whole sweep.
"""

import base64
import concurrent.futures
import errno
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import forecast_service  # noqa: E402
from pty_terminal import PtyTerminal, close_all as close_all_ptys  # noqa: E402
from real_program_sweep import fresh_pty_settings  # noqa: E402

SYSTEM_PACKAGES = "/usr/lib/python3/dist-packages"

BINARY = os.path.abspath(os.environ.get("FORECAST_BINARY", "forecast_failing_allocations"))
ZIP = "12345"
FILE = ZIP + ".html"
SIZE = 5000
BOUND = 20
WIDTH, HEIGHT = 80, 25
PROMPT = b"Enter ZIP Code (Enter Alone Aborts): "
CALLS = ("read", "write", "poll", "select", "connect", "tcsetattr", "ioctl", "open", "mmap")
ERRNOS = (errno.EINTR, errno.EIO, errno.ENOMEM, errno.EAGAIN)
# Calls whose interruption the program cannot be told from another failure:
# mmap is never interrupted, and a window size that cannot be read is
# taken as 80 by 24.
NOT_RESTARTED = ("mmap", "ioctl")
SERVICE_PORT = 80
PROXY_PORT = 3128
PROXY_USER, PROXY_PASSWORD = "forecast-user", "p@ss:word"
# What the proxy answers to a request that stops short.
PROXY_REFUSAL = b"HTTP/1.0 408 Request Timeout\r\n\r\n"

# Cases that fail today because of faults that other work mends; each names
# its fault. (kind, call, errno) or (kind, "allocation", None).
# Cases that break the rules for a fault known and not yet mended, each with
# a comment that names it; none now.
KNOWN = set()

ERROR_ROW = re.compile(r"Error (\d+): [^ ].*?[^ ]\.(  End run\.)?")
SANITIZER = re.compile(rb"ERROR: AddressSanitizer|runtime error:|LeakSanitizer")


def load_pyte():
    try:
        import pyte
    except ImportError:
        sys.path.append(SYSTEM_PACKAGES)
        import pyte
    return pyte


class Peer:
    """The forecast service, or a proxy that wants credentials, on a port of
    the loopback address. A request that stops short is answered after a
    second: the service answers it all the same, as the project's service
    does after its longer wait, and the proxy with an error page. The proxy
    gives the answer for the right credentials and a 407 page otherwise."""

    def __init__(self, answer, port, proxy):
        self.answer = answer
        self.proxy = proxy
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.settimeout(0.2)
        self.stopping = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self.answer_one, args=(conn,), daemon=True).start()

    def answer_one(self, conn):
        token = base64.b64encode(("%s:%s" % (PROXY_USER, PROXY_PASSWORD)).encode()).decode()
        with conn:
            conn.settimeout(1)
            request = b""
            try:
                while b"\r\n\r\n" not in request:
                    try:
                        data = conn.recv(4096)
                    except socket.timeout:
                        conn.sendall(PROXY_REFUSAL if self.proxy else self.answer)
                        return
                    if not data:
                        return
                    request += data
                credentials = ("Proxy-Authorization: Basic %s\r\n" % token).encode()
                if not self.proxy or credentials in request:
                    conn.sendall(self.answer)
                else:
                    conn.sendall(b"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n")
            except OSError:
                pass

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        self.listener.close()


class Outcome:
    def __init__(self, status, rows, saved, counts, settings, stderr=b""):
        self.status = status
        self.rows = rows
        self.saved = saved
        self.counts = counts
        self.settings = settings
        self.stderr = stderr


def read_counts(path):
    counts = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, *numbers = line.split()
                counts[name] = [int(n) for n in numbers]
    return counts


class FaultSweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pyte = load_pyte()
        cls.workdir = tempfile.mkdtemp(prefix="forecast-fault-sweep-")
        cls.answer = forecast_service.make_answer(SIZE)
        cls.service = Peer(cls.answer, SERVICE_PORT, proxy=False)
        cls.proxy = Peer(cls.answer, PROXY_PORT, proxy=True)
        cls.fresh = fresh_pty_settings()
        cls.totals = {}

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.service.stop()
        close_all_ptys()
        shutil.rmtree(cls.workdir, ignore_errors=True)
        print("runs by outcome: %s" % sorted(cls.totals.items()), file=sys.stderr)

    # The four runs.

    def environment(self, kind, fault):
        env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", **fault)
        env.pop("LC_ALL", None)
        if kind == "proxy":
            env["http_proxy"] = "http://%s:%s@127.0.0.1:%d/" % (
                PROXY_USER, PROXY_PASSWORD.replace("@", "%40").replace(":", "%3A"), PROXY_PORT)
        return env

    def run_once(self, kind, fault):
        folder = tempfile.mkdtemp(dir=self.workdir)
        try:
            env = self.environment(kind, dict(fault, FORECAST_CALLS=os.path.join(folder, "calls"),
                                              FORECAST_ALLOCATIONS=os.path.join(folder, "count")))
            if kind in ("files", "proxy"):
                outcome = self.run_with_files(folder, env)
            else:
                outcome = self.run_in_pty(folder, env, kind == "prompt")
            path = os.path.join(folder, FILE)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    outcome.saved = f.read()
            outcome.counts = read_counts(os.path.join(folder, "calls"))
            if os.path.exists(os.path.join(folder, "count")):
                with open(os.path.join(folder, "count")) as f:
                    outcome.counts["allocations"] = [int(f.read())]
            return outcome
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def run_with_files(self, folder, env):
        with open(os.path.join(folder, "out"), "wb") as out, \
                open(os.path.join(folder, "err"), "wb") as err:
            try:
                result = subprocess.run(["setsid", BINARY, ZIP], cwd=folder, env=env,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                        timeout=BOUND)
                status = result.returncode
            except subprocess.TimeoutExpired:
                status = "hang"
        with open(os.path.join(folder, "err"), "rb") as f:
            stderr = f.read()
        with open(os.path.join(folder, "out"), "rb") as f:
            stdout = f.read()
        rows = [line.decode("latin-1") for line in stderr.split(b"\n")]
        if rows and rows[-1] == "":
            rows.pop()
        if stdout:
            rows.append("<standard output: %r>" % stdout[:200])
        return Outcome(status, rows, None, {}, None, stderr)

    def run_in_pty(self, folder, env, prompting):
        terminal = PtyTerminal([BINARY] if prompting else [BINARY, ZIP], folder, env=env,
                               width=WIDTH, height=HEIGHT)
        try:
            deadline = time.monotonic() + BOUND
            if prompting:
                # The keys go once the prompt reads them (the terminal is in
                # raw mode), so that the terminal's own echo of keys that the
                # program never takes shows nothing; a terminal that never
                # gets there gets them after a second all the same.
                shown = None
                while terminal.running() and time.monotonic() < deadline:
                    if PROMPT in terminal.output():
                        shown = shown or time.monotonic()
                        raw = not termios.tcgetattr(terminal.master)[3] & termios.ICANON
                        if raw or time.monotonic() - shown > 1:
                            break
                    time.sleep(0.002)
                if terminal.running():
                    terminal.send(ZIP.encode() + b"\r")
            try:
                status = terminal.wait_for_exit(max(1.0, deadline - time.monotonic()))
            except AssertionError:
                status = "hang"
            settings = termios.tcgetattr(terminal.master)
            output = terminal.output()
        finally:
            terminal.close()
        screen = self.pyte.Screen(WIDTH, HEIGHT)
        stream = self.pyte.ByteStream(screen)
        stream.feed(output)
        rows = [row.rstrip() for row in screen.display]
        while rows and rows[0] == "":
            rows.pop(0)
        while rows and rows[-1] == "":
            rows.pop()
        # Keys that reached the terminal just as the run ended are echoed by
        # the terminal itself, on a row of their own after the last one.
        if prompting and len(rows) >= 2 and rows[-1] == ZIP and rows[-2].endswith("End run."):
            rows.pop()
        stderr = output if SANITIZER.search(output) else b""
        return Outcome(status, rows, None, {}, settings, stderr)

    # The judge.

    def problems(self, kind, outcome, clean, restarted):
        """What breaks the rules, as a list of texts; empty when nothing."""
        found = []
        status = outcome.status
        if status == "hang":
            return ["no end within %d s" % BOUND]
        if status < 0:
            found.append("ended by signal %d" % -status)
        if SANITIZER.search(outcome.stderr):
            found.append("a sanitizer report")
        if outcome.settings is not None and outcome.settings != self.fresh:
            found.append("the terminal's settings changed")
        if outcome.saved is not None and not self.whole_or_cut(outcome.saved, status):
            found.append("the file is no prefix of the answer")
        if restarted or status == 0:
            if (status, outcome.rows, outcome.saved) != (clean.status, clean.rows, clean.saved):
                found.append("%s, but not the run without the failure: %r"
                             % ("an interrupted call" if restarted else "0",
                                outcome.rows[-3:]))
            return found
        shown = [row for row in outcome.rows if row != ""]
        if status == 255 and not shown:
            return found
        clean_rows = set(clean.rows)
        prompt = PROMPT.decode().rstrip()
        for row in shown:
            typed = row.startswith(prompt) and ZIP.startswith(row[len(prompt):].strip())
            if row not in clean_rows and not typed and not ERROR_ROW.fullmatch(row) \
                    and not re.fullmatch(r" \d+ bytes retrieved\.", row):
                found.append("a row without its whole text: %r" % row)
        last = ERROR_ROW.fullmatch(shown[-1]) if shown else None
        if last is None or last.group(2) is None:
            found.append("no closing error row; rows end %r" % shown[-3:])
        elif int(last.group(1)) != status:
            found.append("exit %d under the row %r" % (status, shown[-1]))
        return found

    def whole_or_cut(self, saved, status):
        """A file holds a prefix of the answer (or of the proxy's refusal)
        and CR LF; after a failed write of the line end, which is an error of
        the run, the answer without it."""
        for page in (self.answer, PROXY_REFUSAL):
            if saved.endswith(b"\r\n") and page.startswith(saved[:-2]):
                return True
            if status != 0 and page == saved:
                return True
        return False

    def sweep(self, kind):
        clean = self.run_once(kind, {})
        self.assertEqual(clean.status, 0, clean.rows)
        self.assertEqual(clean.rows[-1], "Completed.  End run.")
        self.assertEqual(clean.saved, self.answer + b"\r\n")
        counts = clean.counts
        allocations = counts["allocations"][0]
        self.assertGreater(allocations, 0)
        cases = []
        for at in range(1, allocations + 1):
            cases.append(("allocation %d alone" % at, {"FORECAST_FAIL_AT": str(at)}, False,
                          (kind, "allocation", None)))
            cases.append(("allocation %d on" % at, {"FORECAST_FAIL_FROM": str(at)}, False,
                          (kind, "allocation", None)))
        for call in CALLS:
            count = counts.get(call, [0])[0]
            for number in ERRNOS:
                for at in range(1, count + 1):
                    fault = {"FORECAST_FAIL_CALL": call, "FORECAST_FAIL_CALL_AT": str(at),
                             "FORECAST_FAIL_ERRNO": str(number)}
                    restarted = number == errno.EINTR and call not in NOT_RESTARTED
                    cases.append(("%s %d with %s" % (call, at, errno.errorcode[number]), fault,
                                  restarted, (kind, call, number)))

        def judge(case):
            what, fault, restarted, key = case
            outcome = self.run_once(kind, fault)
            return what, key, outcome.status, self.problems(kind, outcome, clean, restarted)

        workers = min(4, len(os.sched_getaffinity(0)))
        failures, known, outcomes = [], [], {}
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            for what, key, status, found in pool.map(judge, cases):
                label = "hang" if status == "hang" else "exit %s" % status
                outcomes[label] = outcomes.get(label, 0) + 1
                if found:
                    (known if key in KNOWN else failures).append("%s: %s" % (what, "; ".join(found)))
        for label, n in outcomes.items():
            self.totals[label] = self.totals.get(label, 0) + n
        watched = sorted(call for call in CALLS if counts.get(call, [0])[0] > 0)
        print("\n%s: %d runs (%d allocations; calls %s); by outcome %s; %d broke the rules, "
              "%d of them known" % (kind, len(cases), allocations,
                                    ", ".join("%s %d" % (c, counts[c][0]) for c in watched),
                                    sorted(outcomes.items()), len(failures) + len(known),
                                    len(known)), file=sys.stderr)
        for line in known:
            print("  known: " + line, file=sys.stderr)
        self.assertEqual(failures, [], "\n" + "\n".join(failures[:40]))

    def test_zip_on_the_command_line_with_both_outputs_in_files(self):
        self.sweep("files")

    def test_zip_on_the_command_line_in_a_terminal(self):
        self.sweep("pty")

    def test_zip_typed_at_the_prompt_in_a_terminal(self):
        self.sweep("prompt")

    def test_through_a_proxy_with_credentials(self):
        self.sweep("proxy")


if __name__ == "__main__":
    unittest.main(verbosity=2)
