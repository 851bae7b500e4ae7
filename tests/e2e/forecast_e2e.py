#!/usr/bin/env python3
"""End-to-end tests: the real program in a real terminal against a local service.

Run inside the namespace that tests/service/forecast_namespace.sh sets up, so
that the program's compiled-in host resolves to the local service:

  FORECAST_BINARY=build/sanitize/src/forecast FORECAST_HOST=forecast.example.net \
    tests/service/forecast_namespace.sh forecast.example.net python3 tests/e2e/forecast_e2e.py

FORECAST_LAUNCHER (e.g. "wine") runs the binary through another program.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import forecast_service  # noqa: E402
from harness import wait_process  # noqa: E402
from terminal import Terminal, close_all as close_all_terminals  # noqa: E402

BINARY = os.path.abspath(os.environ.get("FORECAST_BINARY", "build/sanitize/src/forecast"))
HOST = os.environ.get("FORECAST_HOST", "forecast.example.net")
LAUNCHER = os.environ.get("FORECAST_LAUNCHER", "")
SERVICE = os.path.join(HERE, "..", "service", "forecast_service.py")

TITLE = "Brivane Forecast Grabber for Windows"
PROMPT = "Enter ZIP Code (Enter Alone Aborts):"


def expected_request(zip_query):
    return ("GET http://%s/cgi-bin/findweather/getForecast?query=%s&brivaneSelect=WEATHER"
            " HTTP/1.0\r\nReferer: http://%s/\r\nUser-Agent: Brivane for Windows v1.00\r\n\r\n"
            % (HOST, zip_query, HOST)).encode("latin-1")


class Service:
    """The local forecast service on port 80, in one of its answer modes."""

    def __init__(self, workdir, *args):
        self.record = os.path.join(workdir, "request.bin")
        self.arrivals_file = os.path.join(workdir, "arrivals.txt")
        ready = os.path.join(workdir, "service.ready")
        self.process = subprocess.Popen([sys.executable, SERVICE, "--record", self.record,
                                         "--arrivals", self.arrivals_file,
                                         "--ready", ready, *args])
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the forecast service did not start")
            time.sleep(0.02)

    def request(self):
        with open(self.record, "rb") as record:
            return record.read()

    def arrivals(self):
        """When each request had been read, in seconds since the epoch."""
        with open(self.arrivals_file) as arrivals:
            return [float(line) for line in arrivals]

    def stop(self):
        self.process.kill()
        wait_process(self.process, "the forecast service to end", timeout=10)


class ForecastTestCase(unittest.TestCase):
    def setUp(self):
        # Runs last, after tearDown, even when setUp or the test fails: every
        # terminal the test opened is closed, however many it opened.
        self.addCleanup(close_all_terminals)
        self.workdir = tempfile.mkdtemp(prefix="forecast-e2e-")
        # Beside the working folder, so that the program's folder holds only
        # what the program and the service put there.
        self.end_stamp = self.workdir + ".ended"
        self.terminal = None
        self.service = None

    def tearDown(self):
        if self.terminal:
            self.terminal.close()
        if self.service:
            self.service.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)
        if os.path.exists(self.end_stamp):
            os.unlink(self.end_stamp)

    def serve(self, *args):
        self.service = Service(self.workdir, *args)
        self.addCleanup(self.service.stop)
        return self.service

    def run_forecast(self, *args):
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, *args]
        # The shell notes when the program ended and passes its status on.
        command = "%s; ended=$?; date +%%s.%%N > %s; (exit $ended)" % (
            " ".join(shlex.quote(w) for w in words), shlex.quote(self.end_stamp))
        self.terminal = Terminal(command, self.workdir)
        return self.terminal

    def ended_at(self):
        """When the program ended, in seconds since the epoch."""
        with open(self.end_stamp) as stamp:
            return float(stamp.read())

    def file_bytes(self, name):
        with open(os.path.join(self.workdir, name), "rb") as saved:
            return saved.read()

    def assert_banner(self, rows):
        self.assertEqual(rows[0], "")
        self.assertEqual(rows[1], TITLE)
        self.assertTrue(rows[2].startswith("Version 1.00 by "), rows[2])
        self.assertIn("Copyright", rows[3])
        self.assertTrue(rows[4].startswith("Support BBS:  "), rows[4])
        self.assertEqual(rows[5], "")

    def assert_rows(self, rows, expected):
        self.assertEqual(rows[:len(expected)], expected)
        self.assertTrue(all(row == "" for row in rows[len(expected):]), rows)


class PromptTest(ForecastTestCase):
    def test_banner_and_prompt(self):
        term = self.run_forecast()
        rows = term.wait_for_text(PROMPT)
        self.assert_banner(rows)
        self.assertEqual(rows[6], PROMPT)
        self.assertEqual(term.cursor(), (len(PROMPT) + 1, 6))

    def test_enter_alone_ends_with_exit_code_zero(self):
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_keys("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        rows = term.rows()
        self.assertEqual(rows[6], PROMPT)
        self.assertEqual(term.cursor(), (0, 7))
        self.assertEqual(os.listdir(self.workdir), [])

    def test_typing_with_backspace_and_ctrl_c_ignored(self):
        service = self.serve("--mode", "answer", "--size", "5000")
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_text("1239")
        term.send_keys("BSpace")
        term.send_keys("C-c")
        term.send_text("45")
        term.wait_for_text(PROMPT + " 12345")
        self.assertIsNone(term.exit_status())
        term.send_keys("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        rows = term.rows()
        self.assert_banner(rows)
        self.assert_rows(rows, [
            "", TITLE, rows[2], rows[3], rows[4], "",
            PROMPT + " 12345", "", "Connecting...", "Requesting data...", "Receiving data...",
            " 5000 bytes retrieved.", "Writing data file 12345.html...",
            "Completed.  End run."])
        self.assertEqual(service.request(), expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"), forecast_service.make_answer(5000) + b"\r\n")

    def test_non_ascii_character_is_echoed_as_its_glyph(self):
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_text("\u00e9\u00fc")
        term.wait_for_text(PROMPT + " \u00e9\u00fc")
        term.send_keys("BSpace", "BSpace")
        term.wait_for(lambda rows: rows[6] == PROMPT, what="both characters erased")
        term.send_keys("Enter")
        self.assertEqual(term.wait_for_exit(), 0)

    def test_escape_and_arrows_add_nothing(self):
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_keys("Escape", "Left", "F5", "Home", "Tab", "M-a")
        term.send_text("7")
        term.wait_for_text(PROMPT + " 7")
        term.send_keys("BSpace", "Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.rows()[6], PROMPT)


class ExchangeTest(ForecastTestCase):
    def success_rows(self, rows, count, zip_code):
        return ["", TITLE, rows[2], rows[3], rows[4], "", "", "Connecting...",
                "Requesting data...", "Receiving data...", " %d bytes retrieved." % count,
                "Writing data file %s.html..." % zip_code, "Completed.  End run."]

    def test_successful_run_saves_the_exact_answer(self):
        service = self.serve("--mode", "answer", "--size", "23456")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 0)
        rows = term.rows()
        self.assert_banner(rows)
        self.assert_rows(rows, self.success_rows(rows, 23456, "12345"))
        self.assertEqual(term.cursor(), (0, 13))
        self.assertEqual(service.request(), expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(23456) + b"\r\n")

    def test_existing_longer_file_is_replaced(self):
        with open(os.path.join(self.workdir, "12345.html"), "wb") as old:
            old.write(b"x" * 100000)
        self.serve("--mode", "answer", "--size", "700")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(self.file_bytes("12345.html"), forecast_service.make_answer(700) + b"\r\n")

    def test_answer_in_pieces_with_pauses(self):
        self.serve("--mode", "pieces", "--size", "30000", "--pieces", "6", "--pause", "0.2")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(30000) + b"\r\n")

    def test_close_at_once_saves_just_the_line_end(self):
        self.serve("--mode", "close")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 0)
        rows = term.rows()
        self.assert_rows(rows, self.success_rows(rows, 0, "12345"))
        self.assertEqual(self.file_bytes("12345.html"), b"\r\n")

    def test_refused_connection_ends_with_its_error_row(self):
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 57)
        rows = term.rows()
        self.assert_rows(rows, ["", TITLE, rows[2], rows[3], rows[4], "", "", "Connecting...",
                                "Error 57: Device I/O error.  End run."])
        self.assertEqual(term.cursor(), (0, 9))
        self.assertEqual(os.listdir(self.workdir), [])

    def test_unknown_host_ends_with_its_error_row(self):
        hosts = os.path.join(self.workdir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1\tlocalhost\n")
        # A private mount namespace of its own, so the shared hosts file stays.
        words = ["unshare", "--mount", "sh", "-c",
                 'mount --bind "$0" /etc/hosts && rm "$0" && exec "$@"', hosts]
        words += ([LAUNCHER] if LAUNCHER else []) + [BINARY, "12345"]
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in words), self.workdir)
        self.assertEqual(self.terminal.wait_for_exit(), 57)
        rows = self.terminal.rows()
        self.assertEqual(rows[7], "Connecting...")
        self.assertEqual(rows[8], "Error 57: Device I/O error.  End run.")
        self.assertEqual(rows[9:], [""] * len(rows[9:]))
        self.assertEqual(os.listdir(self.workdir), [])

    def test_zip_with_a_blank_is_encoded_in_the_request(self):
        service = self.serve("--mode", "answer", "--size", "300")
        term = self.run_forecast("123 45")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(service.request(), expected_request("123%2045"))
        self.assertEqual(term.rows()[11], "Writing data file 123 45.html...")
        self.assertEqual(self.file_bytes("123 45.html"), forecast_service.make_answer(300) + b"\r\n")

    def test_zip_naming_another_folder_is_refused(self):
        service = self.serve("--mode", "answer", "--size", "300")
        outside = os.path.join(os.path.dirname(self.workdir), "12345.html")
        before = os.path.exists(outside) and os.stat(outside).st_mtime_ns
        term = self.run_forecast("../12345")
        self.assertEqual(term.wait_for_exit(), 64)
        rows = term.rows()
        self.assertEqual(rows[11], "Writing data file ../12345.html...")
        self.assertEqual(rows[12], "Error 64: Bad file name.  End run.")
        self.assertEqual(service.request(), expected_request("../12345"))
        after = os.path.exists(outside) and os.stat(outside).st_mtime_ns
        self.assertEqual(before, after)
        self.assertEqual(sorted(os.listdir(self.workdir)), ["arrivals.txt", "request.bin",
                                                             "service.ready"])

    def test_reset_after_some_bytes_keeps_them(self):
        self.serve("--mode", "reset", "--size", "9000")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 57)
        rows = term.rows()
        self.assertEqual(rows[10], " 9000 bytes retrieved.")
        self.assertEqual(rows[12], "Error 57: Device I/O error.  End run.")
        self.assertEqual(self.file_bytes("12345.html"), forecast_service.make_answer(9000) + b"\r\n")

    def test_fifty_megabyte_answer_is_saved_exactly(self):
        size = 50 * 1000 * 1000
        self.serve("--mode", "answer", "--size", str(size))
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(timeout=120), 0)
        self.assertEqual(term.rows()[10], " %d bytes retrieved." % size)
        self.assertEqual(self.file_bytes("12345.html"), forecast_service.make_answer(size) + b"\r\n")


class BlankArgumentTest(ForecastTestCase):
    """The arguments joined by blanks are the command tail, and a command tail
    never begins with a blank: empty arguments, or arguments of blanks, add
    nothing before the ZIP code, and alone they are no ZIP code at all."""

    def test_blank_arguments_alone_ask_for_the_zip_code(self):
        service = self.serve("--mode", "answer", "--size", "300")
        for args in ((" ",), ("   ",), ("", ""), ("", " ")):
            with self.subTest(args=args):
                term = self.run_forecast(*args)
                rows = term.wait_for_text(PROMPT)
                self.assertEqual(rows[6], PROMPT)
                term.send_keys("Enter")
                self.assertEqual(term.wait_for_exit(), 0)
                term.close()
                self.terminal = None
        # Nothing was asked of the service, and nothing saved.
        self.assertFalse(os.path.exists(service.record))
        self.assertEqual(os.listdir(self.workdir), ["service.ready"])

    def test_blank_arguments_before_the_zip_code_are_skipped(self):
        service = self.serve("--mode", "answer", "--size", "300")
        cases = (("", "12345"), (" ", "12345"), ("", "", "12345"), ("  ", "12345 "))
        for args in cases:
            with self.subTest(args=args):
                zip_code = args[-1]
                term = self.run_forecast(*args)
                self.assertEqual(term.wait_for_exit(), 0)
                self.assertEqual(term.rows()[11], "Writing data file %s.html..." % zip_code)
                term.close()
                self.terminal = None
                self.assertEqual(self.file_bytes(zip_code + ".html"),
                                 forecast_service.make_answer(300) + b"\r\n")
        # A blank that ends the tail stays in it, as it does after a name.
        self.assertEqual(service.request(), expected_request("12345") * 3
                         + expected_request("12345%20"))
        self.assertEqual(sorted(name for name in os.listdir(self.workdir)
                                if name.endswith(".html")), ["12345 .html", "12345.html"])


class SilentServiceTest(ForecastTestCase):
    def test_silent_service_times_out_after_sixty_seconds(self):
        service = self.serve("--mode", "silent")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(timeout=90), 24)
        rows = term.rows()
        self.assertEqual(rows[10], " 0 bytes retrieved.")
        self.assertEqual(rows[12], "Error 24: Device timeout.  End run.")
        self.assertEqual(self.file_bytes("12345.html"), b"\r\n")
        # The wait is the whole minute, neither shorter nor longer (a time-out
        # scaled by 1.024 either way misses it): from the moment the request
        # reached the service to the program's end. Here and under Wine the
        # run after the time-out takes about 0.2 s.
        arrived, = service.arrivals()
        waited = self.ended_at() - arrived
        self.assertGreater(waited, 59.5, "waited %.3f s" % waited)
        self.assertLess(waited, 61.2, "waited %.3f s" % waited)


def project_version():
    """The version that CMakeLists.txt gives the project, the one place that holds it."""
    with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as lists:
        return re.search(r"project\(forecast VERSION ([0-9.]+)", lists.read()).group(1)


class HiddenOutputTest(ForecastTestCase):
    """Keys from a terminal, both outputs sent to a file: the prompt is drawn
    on the terminal that the keys come from, not into the file where nobody
    sees it."""

    def test_prompt_with_both_outputs_in_a_file_is_drawn_where_keys_are_typed(self):
        service = self.serve("--mode", "answer", "--size", "300")
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY]
        log = os.path.join(self.workdir, "log")
        self.terminal = Terminal("%s > %s 2>&1" % (" ".join(shlex.quote(w) for w in words),
                                                    shlex.quote(log)), self.workdir)
        self.terminal.wait_for_text(PROMPT, timeout=10)
        self.terminal.send_text("12345")
        self.terminal.wait_for_text(PROMPT + " 12345", timeout=10)
        self.terminal.send_keys("Enter")
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        self.assertIn("Completed.  End run.", self.terminal.rows())
        self.assertEqual(service.request(), expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(300) + b"\r\n")


class RedirectedOutputsTest(ForecastTestCase):
    """A ZIP code on the command line in a terminal, both outputs sent to
    files (`forecast 12345 >out 2>err`): no key is read, so nothing needs the
    terminal, and the rows go to the log as plain lines."""

    def test_zip_on_the_command_line_with_both_outputs_in_files_logs_the_rows(self):
        # A run that fails says why in the log, as one that succeeds says so.
        # (case, service answers, exit status, the lines after the banner)
        cases = [
            ("success", True, 0,
             ["", "Connecting...", "Requesting data...", "Receiving data...",
              " 300 bytes retrieved.", "Writing data file 12345.html...",
              "Completed.  End run."]),
            ("refused connection", False, 57,
             ["", "Connecting...", "Error 57: Device I/O error.  End run."]),
        ]
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, "12345"]
        for case, answers, status, rows in cases:
            with self.subTest(case=case):
                folder = tempfile.mkdtemp(dir=self.workdir)
                if answers:
                    self.serve("--mode", "answer", "--size", "300")
                command = " ".join(shlex.quote(w) for w in words) + " > out 2> err"
                self.terminal = Terminal(command, folder)
                try:
                    self.assertEqual(self.terminal.wait_for_exit(), status)
                    screen = self.terminal.rows()
                finally:
                    self.terminal.close()
                    if self.service:
                        self.service.stop()
                        self.service = None
                self.assertEqual([row for row in screen if row], [],
                                 "the dialogue was drawn on the terminal")
                with open(os.path.join(folder, "out"), "rb") as out:
                    self.assertEqual(out.read(), b"")
                with open(os.path.join(folder, "err"), "rb") as err:
                    log = err.read()
                self.assertTrue(log.endswith(b"\n"), log)
                lines = log[:-1].decode("utf-8").split("\n")
                self.assertNotIn("\x1b", log.decode("utf-8"))
                self.assert_banner(lines)
                self.assertEqual(lines[6:], rows)


class Detached:
    """Runs the program away from any terminal, as cron does: a session of
    its own, no input, standard output and error in files (pipes here)."""

    # The line end that the program writes to a file.
    LINE_END = b"\n"

    def run_detached(self, *args, stdout=subprocess.PIPE):
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, *args]
        return subprocess.run(["setsid", *words], cwd=self.workdir, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=120)

    def lines(self, output):
        self.assertTrue(output.endswith(self.LINE_END), output)
        return [line.decode("utf-8") for line in output[:-len(self.LINE_END)].split(self.LINE_END)]


class NoTerminalTest(Detached, ForecastTestCase):
    """With neither standard output nor standard error a terminal, the rows go
    to standard error as plain lines: the same texts, no escape sequences."""

    def assert_banner_lines(self, lines):
        self.assert_banner(lines)
        for line in lines:
            self.assertNotIn("\x1b", line)

    def test_zip_on_the_command_line_still_fetches_and_saves(self):
        self.serve("--mode", "answer", "--size", "4097")
        result = self.run_detached("12345")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        lines = self.lines(result.stderr)
        self.assert_banner_lines(lines)
        self.assertEqual(lines[6:], [
            "", "Connecting...", "Requesting data...", "Receiving data...",
            " 4097 bytes retrieved.", "Writing data file 12345.html...", "Completed.  End run."])
        self.assertEqual(self.file_bytes("12345.html"), forecast_service.make_answer(4097) + b"\r\n")

    def test_failed_run_explains_itself(self):
        # No service listens: the connection is refused.
        result = self.run_detached("12345")
        self.assertEqual(result.returncode, 57)
        self.assertEqual(result.stdout, b"")
        lines = self.lines(result.stderr)
        self.assert_banner_lines(lines)
        self.assertEqual(lines[6:], ["", "Connecting...", "Error 57: Device I/O error.  End run."])
        self.assertEqual(os.listdir(self.workdir), [])

    def test_without_a_zip_code_the_run_ends_quietly(self):
        result = self.run_detached()
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        lines = self.lines(result.stderr)
        self.assert_banner_lines(lines)
        self.assertEqual(lines[6:], [PROMPT])
        self.assertEqual(os.listdir(self.workdir), [])


class NoTerminalLogTest(Detached, ForecastTestCase):
    def test_log_without_a_reader_still_saves(self):
        # Standard error is a pipe that nobody reads any more: the lines fail,
        # the run does not.
        self.serve("--mode", "answer", "--size", "10")
        reader, writer = os.pipe()
        os.close(reader)
        try:
            result = subprocess.run(["setsid", BINARY, "12345"], cwd=self.workdir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=writer, timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.file_bytes("12345.html"), forecast_service.make_answer(10) + b"\r\n")

    def test_bytes_of_the_zip_code_are_written_as_their_glyphs(self):
        # The file row names the ZIP code: é stays é, and an escape byte is
        # its PC glyph, never an escape sequence in the log.
        self.serve("--mode", "answer", "--size", "10")
        result = self.run_detached("\u00e9\x1b")
        self.assertEqual(result.returncode, 0)
        self.assertNotIn(b"\x1b", result.stderr)
        self.assertIn("Writing data file \u00e9\u2190.html...", self.lines(result.stderr))

    def test_malformed_utf8_in_the_zip_code_is_a_refused_question_mark(self):
        # Overlong forms of a code page character (c cedilla in three and in
        # four bytes), a surrogate and a code point above U+10FFFF: none is a
        # character, so each is one "?", which no file name may hold.
        self.serve("--mode", "answer", "--size", "10")
        for argument in (b"\xe0\x83\xa7", b"\xf0\x80\x83\xa7", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"):
            with self.subTest(argument=argument):
                result = self.run_detached(argument)
                self.assertEqual(result.returncode, 64)
                self.assertEqual(self.lines(result.stderr)[-2:], [
                    "Writing data file ?.html...", "Error 64: Bad file name.  End run."])
        self.assertEqual(sorted(os.listdir(self.workdir)), ["arrivals.txt", "request.bin",
                                                             "service.ready"])


class ClosedStreamTest(ForecastTestCase):
    """Started without some of its standard streams (closed with <&-, >&- or
    2>&-, away from any terminal), the program gives each the null device
    before it opens anything: neither the connection nor the file takes the
    number of a stream, so no row reaches the service or the forecast."""

    # The shell's redirections, and the descriptors that they close.
    CASES = [("2>&-", (2,)), (">&-", (1,)), ("<&-", (0,)), ("<&- >&- 2>&-", (0, 1, 2))]

    # Whether the test can look at the program's descriptors in /proc: the
    # shell's exec makes the program the process that the test started.
    SEES_DESCRIPTORS = not LAUNCHER

    def test_no_connection_or_file_takes_a_closed_stream(self):
        for redirections, closed in self.CASES:
            with self.subTest(redirections=redirections):
                folder = tempfile.mkdtemp(dir=self.workdir)
                # The answer comes in two pieces with a pause after each, so
                # the connection is still open while the test looks.
                service = Service(folder, "--mode", "pieces", "--size", "3000", "--pieces", "2",
                                  "--pause", "2")
                try:
                    self.run_closed(folder, service, redirections, closed)
                finally:
                    service.stop()
                self.assertEqual(service.request(), expected_request("12345"))
                with open(os.path.join(folder, "12345.html"), "rb") as saved:
                    self.assertEqual(saved.read(), forecast_service.make_answer(3000) + b"\r\n")

    def test_an_answer_to_a_closed_output_fails(self):
        # A stream that was closed when the run began takes nothing, though
        # it has the null device by now: the usage or the version was not
        # written, and the run says so, as with a full disk.
        for request in ("--help", "--version"):
            with self.subTest(request=request):
                words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, request]
                result = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", *words],
                                        cwd=self.workdir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        start_new_session=True, timeout=120)
                self.assertEqual((result.returncode, result.stderr.rstrip(b"\r\n")),
                                 (1, b"forecast: cannot write to standard output"))
                self.assertEqual(os.listdir(self.workdir), [])

    @staticmethod
    def descriptor(pid, number):
        """What descriptor NUMBER of process PID is open on, or "closed"."""
        try:
            return os.readlink("/proc/%d/fd/%d" % (pid, number))
        except FileNotFoundError:
            return "closed"

    def run_closed(self, folder, service, redirections, closed):
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, "12345"]
        program = subprocess.Popen(["sh", "-c", 'exec "$@" ' + redirections, "sh", *words],
                                   cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            if self.SEES_DESCRIPTORS:
                # Once the request is in, the program is receiving: its
                # connection is open.
                deadline = time.monotonic() + 30
                while not os.path.exists(service.arrivals_file):
                    self.assertIsNone(program.poll(), "the program ended before its request")
                    self.assertLess(time.monotonic(), deadline, "no request arrived")
                    time.sleep(0.02)
                streams = {number: self.descriptor(program.pid, number) for number in (0, 1, 2)}
                for number in closed:
                    self.assertEqual(streams[number], "/dev/null", streams)
                self.assertFalse(any(link.startswith("socket:") for link in streams.values()),
                                 streams)
            self.assertEqual(program.wait(timeout=60), 0)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()


class RequestTest(Detached, ForecastTestCase):
    """--help and --version: an answer on standard output, exit status 0,
    and nothing fetched or saved."""

    def assert_answer(self, result):
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(os.listdir(self.workdir), [])
        return self.lines(result.stdout)

    def assert_usage(self, result):
        lines = self.assert_answer(result)
        self.assertEqual(lines[0], "Usage: forecast [ZIP]")
        text = "\n".join(lines)
        self.assertIn("ZIP.html in the current folder", text)
        self.assertIn("man forecast", text)
        self.assertIn("--version", text)

    def test_help_prints_the_usage(self):
        self.assert_usage(self.run_detached("--help"))

    def test_version_prints_the_project_version(self):
        lines = self.assert_answer(self.run_detached("--version"))
        self.assertEqual(lines, ["forecast " + project_version()])

    def test_answer_to_a_full_disk_fails(self):
        # Standard output takes nothing: the run must not end as if it had.
        for request in ("--version", "--help"):
            with self.subTest(request=request), open("/dev/full", "wb") as full:
                result = self.run_detached(request, stdout=full)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(self.lines(result.stderr),
                                 ["forecast: cannot write to standard output"])
                self.assertEqual(os.listdir(self.workdir), [])

    def test_only_the_whole_tail_is_a_request(self):
        # "--help" with more after it is a ZIP code like any other.
        self.serve("--mode", "answer", "--size", "10")
        result = self.run_detached("--help", "x")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(self.file_bytes("--help x.html"), forecast_service.make_answer(10) + b"\r\n")

    def test_slash_question_mark_is_a_zip_code_here(self):
        # Only Windows asks for help with /?; elsewhere it names a folder.
        self.serve("--mode", "answer", "--size", "10")
        result = self.run_detached("/?")
        self.assertEqual(result.returncode, 64)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(self.lines(result.stderr)[-1], "Error 64: Bad file name.  End run.")

    def test_help_in_a_terminal(self):
        term = self.run_forecast("--help")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.rows()[0], "Usage: forecast [ZIP]")
        self.assertEqual(os.listdir(self.workdir), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
