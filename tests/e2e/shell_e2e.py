#!/usr/bin/env python3
"""End-to-end tests of the program among the things a shell and a terminal do.

Background runs and job control in an interactive shell, signals sent from
outside, a window resized at the prompt, the terminal's own colours, a pipe
whose reader goes away, links planted by another user, the program started
under a path with blanks, and characters outside ASCII. Run like
forecast_e2e.py, inside the namespace of forecast_namespace.sh, as root (a
test gives links to another user):

  FORECAST_BINARY=build/sanitize/src/forecast FORECAST_HOST=forecast.example.net \\
    tests/service/forecast_namespace.sh forecast.example.net \\
    python3 tests/e2e/shell_e2e.py
"""

import os
import re
import shlex
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from forecast_e2e import (BINARY, PROMPT, TITLE, ForecastTestCase,  # noqa: E402
                          expected_request, forecast_service)
from terminal import Terminal, processes  # noqa: E402
from harness import join_thread, run_bounded, wait_until  # noqa: E402

# Someone other than the user running the tests (CI runs them as root).
OTHER_USER = 65534

SHELL_RC = "set -b 2>/dev/null\nPS1='$ '\nHISTFILE=/dev/null\n"

# The shells the job-control cases run under.
SHELLS = ("bash", "dash")


def descendants(pid):
    """The process ids below PID, from /proc."""
    children = {}
    for child, _, parent, _ in processes():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class ShellTestCase(ForecastTestCase):
    def program_pid(self):
        """The program's process id, found below the pane's own process."""
        deadline = time.monotonic() + 10
        target = os.path.realpath(BINARY)
        while time.monotonic() < deadline:
            for pid in descendants(int(self.terminal.pane("#{pane_pid}"))):
                try:
                    if os.path.realpath("/proc/%d/exe" % pid) == target:
                        return pid
                except OSError:
                    continue
            time.sleep(0.05)
        raise AssertionError("the program is not running")

    def stty(self):
        tty = self.terminal.pane("#{pane_tty}")
        return run_bounded(["stty", "-a", "-F", tty], "the pane's terminal settings",
                           capture_output=True, text=True, check=True).stdout

    def assert_terminal_restored(self):
        settings = self.stty().split()
        for flag in ("icanon", "echo", "isig", "icrnl", "ixon"):
            self.assertIn(flag, settings, "the terminal was left in raw mode")
        self.assertEqual(self.terminal.pane("#{wrap_flag}"), "1", "auto-wrap left off")
        self.assertEqual(self.terminal.pane("#{cursor_flag}"), "1", "cursor left hidden")

    def start_shell(self, prefix="", shell="bash"):
        """A terminal with an interactive shell with job control, at its prompt.

        PREFIX runs the shell through another program (a slow link). SHELL is
        bash, whose line editor sets the terminal up before each command, or
        dash, which reads commands in whatever mode the terminal was left."""
        rc = os.path.join(self.workdir, "shell.rc")
        with open(rc, "w") as rc_file:
            rc_file.write(SHELL_RC)
        env = {"PATH": os.path.dirname(BINARY) + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        if shell == "dash":
            env["ENV"] = rc
            command = "%sdash -i" % prefix
        else:
            command = "%sbash --noprofile --rcfile %s -i" % (prefix, shlex.quote(rc))
        terminal = Terminal(command, self.workdir, env=env)
        try:
            terminal.wait_for(lambda rows: any(row == "$" for row in rows), what="the shell")
        except BaseException:
            terminal.close()
            raise
        return terminal

    def run_shell(self, prefix="", shell="bash"):
        """An interactive shell with job control in the pane, at its prompt."""
        self.terminal = self.start_shell(prefix, shell)
        return self.terminal

    def type_line(self, text):
        self.terminal.send_text(text)
        self.terminal.send_keys("Enter")

    def shell_status(self, marker):
        """Has the shell print the last status after MARKER and returns it."""
        self.type_line("echo %s=$?" % marker)
        # A shell without a line editor prints its prompt after the echo of a
        # line typed ahead, so the answer may follow the prompt on its row.
        answer = re.compile(r"(?:^|\$ )" + marker + r"=(\d+)$")
        rows = self.terminal.wait_for(
            lambda rows: any(answer.search(row) for row in rows),
            timeout=60, what="the shell's status line")
        return int([answer.search(row) for row in rows if answer.search(row)][-1].group(1))

    def assert_no_cursor_report_typed(self, rows):
        for row in rows:
            self.assertIsNone(re.search(r"\d+;\d+R", row), "a cursor report reached the shell")


class BackgroundTest(ShellTestCase):
    def test_background_run_prints_its_rows_and_ends_by_itself(self):
        self.serve("--mode", "answer", "--size", "5000")
        self.run_shell()
        self.type_line("forecast 12345 &")
        self.type_line("wait")
        self.assertEqual(self.shell_status("done"), 0)
        rows = self.terminal.rows()
        self.assertFalse(any("Stopped" in row for row in rows), rows)
        self.assertIn("Completed.  End run.", rows)
        self.assert_no_cursor_report_typed(rows)
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(5000) + b"\r\n")
        # The shell's line editing works as before: its input is its own.
        self.type_line("echo fine")
        self.terminal.wait_for(lambda rows: "fine" in rows, what="the shell's echo")

    def test_background_run_that_needs_the_prompt_stops_until_fg(self):
        service = self.serve("--mode", "answer", "--size", "700")
        self.run_shell()
        self.type_line("forecast &")
        self.terminal.wait_for_text("Stopped")
        # Stopped as a background reader is: by SIGTTIN.
        self.type_line("jobs -l")
        self.terminal.wait_for_text("Stopped (tty input)")
        self.type_line("fg")
        time.sleep(0.5)
        self.terminal.send_text("12345")
        self.terminal.wait_for_text("12345", timeout=10)
        self.terminal.send_keys("Enter")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        self.assertEqual(service.request(), expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(700) + b"\r\n")
        self.assert_no_cursor_report_typed(self.terminal.rows())


class JobControlTest(ShellTestCase):
    def stop_and_continue(self, stop, shell):
        self.serve("--mode", "answer", "--size", "300")
        self.run_shell(shell=shell)
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT)
        self.terminal.send_text("12")
        self.terminal.wait_for_text(PROMPT + " 12")
        stop()
        self.terminal.wait_for_text("Stopped")
        # While stopped, the terminal is the shell's as it was.
        self.assertEqual(self.terminal.pane("#{wrap_flag}"), "1", "auto-wrap left off")
        self.type_line("fg")
        self.terminal.wait_for(lambda rows: rows[-1].endswith("forecast") or
                               any(row == "forecast" for row in rows), what="fg")
        time.sleep(0.5)
        self.terminal.send_text("34")
        self.terminal.wait_for(lambda rows: any(row.endswith("34") for row in rows),
                               timeout=10, what="the typed 34")
        self.terminal.send_keys("BSpace", "BSpace", "BSpace", "BSpace")
        self.terminal.send_text("56")
        self.terminal.send_keys("Enter")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        names = os.listdir(self.workdir)
        self.assertIn("56.html", names)
        self.assertNotIn("1256.html", names)
        self.assert_no_cursor_report_typed(self.terminal.rows())

    def each_shell(self, case):
        for shell in SHELLS:
            with self.subTest(shell=shell):
                try:
                    case(shell)
                finally:
                    if self.terminal is not None:
                        self.terminal.close()
                        self.terminal = None
                    if getattr(self, "service", None) is not None:
                        # Killed twice at the end does no harm.
                        self.service.stop()
                        self.service = None
                    for name in os.listdir(self.workdir):
                        if name.endswith(".html"):
                            os.unlink(os.path.join(self.workdir, name))

    def test_suspend_key_stops_and_fg_goes_on_where_it_was(self):
        self.each_shell(lambda shell: self.stop_and_continue(
            lambda: self.terminal.send_keys("C-z"), shell))

    def test_stop_signal_from_outside_stops_and_fg_goes_on_where_it_was(self):
        self.each_shell(lambda shell: self.stop_and_continue(
            lambda: os.kill(self.program_pid(), signal.SIGTSTP), shell))

    def test_job_continued_in_the_background_leaves_the_shell_its_terminal(self):
        # A shell that does not set the terminal up itself reads its next
        # command in whatever mode the job left: raw mode would swallow it.
        def case(shell):
            self.run_shell(shell=shell)
            self.type_line("forecast")
            self.terminal.wait_for_text(PROMPT)
            self.terminal.send_keys("C-z")
            self.terminal.wait_for_text("Stopped")
            self.type_line("bg")
            time.sleep(0.5)
            if shell == "dash":
                # bash's line editor has its own settings in force while it
                # waits; dash reads in whatever is there.
                settings = self.stty().split()
                for flag in ("icanon", "echo", "icrnl"):
                    self.assertIn(flag, settings, "the background job changed the terminal's mode")
            self.type_line("echo fine")
            self.terminal.wait_for(lambda rows: "fine" in rows, timeout=10,
                                   what="the shell's echo")
            os.kill(self.program_pid(), signal.SIGKILL)
        self.each_shell(case)


class EndingSignalTest(ShellTestCase):
    SIGNALS = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
               signal.SIGVTALRM, signal.SIGPROF, signal.SIGTERM, signal.SIGHUP,
               signal.SIGRTMIN + 2]

    def test_every_ending_signal_puts_the_terminal_back(self):
        for number in self.SIGNALS:
            with self.subTest(signal=number):
                self.run_forecast()
                self.terminal.wait_for_text(PROMPT)
                os.kill(self.program_pid(), number)
                self.assertEqual(self.terminal.wait_for_exit(), 128 + number)
                self.assert_terminal_restored()
                self.terminal.close()
                self.terminal = None


class FifoTest(ShellTestCase):
    def test_reader_going_away_is_an_error_of_the_run(self):
        self.serve("--mode", "answer", "--size", str(1 << 20))
        fifo = os.path.join(self.workdir, "12345.html")
        os.mkfifo(fifo)
        taken = bytearray()

        def short_reader():
            # Opened at once, before the program's open, which does not wait.
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            deadline = time.monotonic() + 30
            while len(taken) < 10 and time.monotonic() < deadline:
                try:
                    taken.extend(os.read(reader, 10 - len(taken)))
                except BlockingIOError:
                    pass
                time.sleep(0.01)
            os.close(reader)

        reader = threading.Thread(target=short_reader)
        reader.start()
        time.sleep(0.2)
        term = self.run_forecast("12345")
        status = term.wait_for_exit()
        join_thread(reader, "the FIFO's reader to take its ten bytes")
        self.assertEqual(len(taken), 10)
        rows = term.rows()
        self.assertEqual(rows[11], "Writing data file 12345.html...")
        self.assertEqual(rows[12], "Error 75: Path/File access error.  End run.")
        self.assertEqual(status, 75)
        self.assert_terminal_restored()


class ResizeTest(ShellTestCase):
    def test_rows_survive_a_resize_at_the_prompt(self):
        self.serve("--mode", "answer", "--size", "300")
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_text("1")
        term.wait_for_text(PROMPT + " 1")
        # tmux moves the rows on a resize: what is typed in the small window
        # and after it must still follow the prompt.
        term.resize(20, 5)
        time.sleep(0.3)
        term.send_text("X")
        time.sleep(0.3)
        term.resize(80, 25)
        time.sleep(0.3)
        term.send_text("YZ")
        term.wait_for(lambda rows: any("1XYZ" in row for row in rows), what="XYZ")
        term.send_keys("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        rows = [row for row in term.rows_with_history() if row]
        start = rows.index(TITLE)
        self.assertTrue(rows[start + 1].startswith("Version 1.00 by "), rows)
        self.assertIn("Copyright", rows[start + 2])
        self.assertTrue(rows[start + 3].startswith("Support BBS:  "), rows)
        # Each resize drew the line again on a fresh row below the old
        # picture; the last copy is the whole line, and the rows follow it.
        self.assertEqual(rows[-7:], [
            PROMPT + " 1XYZ", "Connecting...", "Requesting data...", "Receiving data...",
            " 300 bytes retrieved.", "Writing data file 1XYZ.html...", "Completed.  End run."])
        self.assertEqual(rows[start + 4], PROMPT + " 1")
        self.assertIn("r Alone Aborts): 1X", rows[start + 5:-7])


class ColourTest(ShellTestCase):
    def test_ordinary_text_is_in_the_terminals_own_colours(self):
        self.serve("--mode", "answer", "--size", "300")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 0)
        screen = term.screen_with_attributes()
        self.assertIn("Completed.  End run.", screen)
        colours = re.findall(r"\x1b\[([0-9;]*)m", screen)
        self.assertEqual([c for c in colours if c not in ("", "0", "39", "49", "39;49")], [],
                         "cells painted in fixed colours")


class LinkTest(ShellTestCase):
    def plant(self, target, owner):
        link = os.path.join(self.workdir, "12345.html")
        os.symlink(target, link)
        os.lchown(link, owner, -1)
        return link

    def test_link_of_another_user_is_not_followed(self):
        victim = os.path.join(self.workdir, "victim")
        with open(victim, "wb") as f:
            f.write(b"precious")
        self.serve("--mode", "answer", "--size", "300")
        link = self.plant("victim", OTHER_USER)
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 70)
        self.assertEqual(term.rows()[12], "Error 70: Permission denied.  End run.")
        self.assertEqual(self.file_bytes("victim"), b"precious")
        self.assertEqual(os.readlink(link), "victim")

    def test_dangling_link_of_another_user_creates_nothing(self):
        self.serve("--mode", "answer", "--size", "300")
        self.plant("planted", OTHER_USER)
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 70)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "planted")))

    def test_own_link_is_followed(self):
        self.serve("--mode", "answer", "--size", "300")
        self.plant("mine", os.geteuid())
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(self.file_bytes("mine"), forecast_service.make_answer(300) + b"\r\n")


class ProgramPathTest(ShellTestCase):
    def test_program_name_with_blanks_is_not_the_zip_code(self):
        folder = os.path.join(self.workdir, "my tools")
        os.mkdir(folder)
        os.symlink(os.path.realpath(BINARY), os.path.join(folder, "forecast"))
        self.terminal = Terminal(shlex.quote(os.path.join(folder, "forecast")), self.workdir)
        self.terminal.wait_for_text(PROMPT)
        self.terminal.send_keys("Enter")
        self.assertEqual(self.terminal.wait_for_exit(), 0)

    def test_program_name_with_a_blank_and_a_zip_code(self):
        self.serve("--mode", "answer", "--size", "300")
        os.symlink(os.path.realpath(BINARY), os.path.join(self.workdir, "fore cast"))
        self.terminal = Terminal("./'fore cast' 12345", self.workdir)
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(300) + b"\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "cast.html")))


class CodePageTest(ShellTestCase):
    def check_saved(self, service):
        self.assertEqual(service.request(), expected_request("%82"))
        self.assertEqual(self.file_bytes("\u00e9.html"),
                         forecast_service.make_answer(300) + b"\r\n")
        self.assertIn("Writing data file \u00e9.html...", self.terminal.rows())

    def test_character_on_the_command_line(self):
        service = self.serve("--mode", "answer", "--size", "300")
        term = self.run_forecast("\u00e9")
        self.assertEqual(term.wait_for_exit(), 0)
        self.check_saved(service)

    def test_character_typed_at_the_prompt(self):
        service = self.serve("--mode", "answer", "--size", "300")
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_text("\u00e9")
        term.wait_for_text(PROMPT + " \u00e9")
        term.send_keys("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.check_saved(service)


class AutoWrapTest(ShellTestCase):
    """Auto-wrap is the user's: a line longer than the window wraps at the
    shell's prompt whatever the program is doing meanwhile."""

    LONG = "echo " + "".join(chr(ord("a") + i % 26) for i in range(95)) + "END"

    def assert_long_line_wraps(self):
        self.assertEqual(self.terminal.pane("#{wrap_flag}"), "1", "auto-wrap left off")
        self.terminal.send_text(self.LONG)
        # With auto-wrap off the line is cut at the last column: its end is
        # never shown.
        self.terminal.wait_for(lambda rows: any(row.endswith(self.LONG[-8:]) for row in rows),
                               timeout=5, what="the end of the long line")
        self.terminal.send_keys("C-u")

    def test_background_job_stopped_at_the_prompt(self):
        self.run_shell()
        self.type_line("clear; forecast &")
        self.terminal.wait_for_text("Stopped")
        self.assert_long_line_wraps()

    def test_background_run_against_a_silent_service(self):
        self.serve("--mode", "silent")
        self.run_shell()
        self.type_line("forecast 12345 &")
        self.terminal.wait_for_text("Receiving data...")
        self.assert_long_line_wraps()
        os.kill(self.program_pid(), signal.SIGTERM)

    def test_stop_that_cannot_be_caught(self):
        self.run_shell()
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT)
        os.kill(self.program_pid(), signal.SIGSTOP)
        self.terminal.wait_for_text("Stopped")
        self.assert_long_line_wraps()


class RedrawTest(ShellTestCase):
    """Back in the foreground, the prompt and the typed text are drawn again
    on a fresh row, and Backspace takes back only the program's own cells."""

    def test_fg_draws_the_line_again_below_the_shells_lines(self):
        self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT)
        self.terminal.send_text("123")
        self.terminal.wait_for_text(PROMPT + " 123")
        self.terminal.send_keys("C-z")
        self.terminal.wait_for_text("Stopped")
        self.type_line("fg")
        rows = self.terminal.wait_for(lambda rows: rows.count(PROMPT + " 123") == 2,
                                      timeout=10, what="the line drawn again")
        again = len(rows) - 1 - rows[::-1].index(PROMPT + " 123")
        # A fresh row below the shell's: carriage return and line feed, so
        # one empty row after the shell's own line end.
        self.assertEqual(rows[again - 2:again], ["forecast", ""],
                         "not on a fresh row below the shell's")
        self.assertEqual(self.terminal.cursor(), (len(PROMPT) + 4, again))
        stopped_row = [row for row in rows if "Stopped" in row][0]
        self.terminal.send_keys("BSpace", "BSpace", "BSpace", "BSpace")
        rows = self.terminal.wait_for(lambda rows: rows[again] == PROMPT, timeout=10,
                                      what="the typed text taken back")
        self.assertIn(stopped_row, rows, "Backspace reached the shell's job line")
        self.assertEqual(rows[again - 2], "forecast")
        self.terminal.send_text("9")
        self.terminal.send_keys("Enter")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        self.assertIn("9.html", os.listdir(self.workdir))


    def test_fg_during_the_transfer_goes_on_from_the_cursor(self):
        # The line was typed and ended: after a stop, the rows go on from a
        # fresh row below the shell's, and nothing else is drawn again.
        self.serve("--mode", "pieces", "--size", "3000", "--pieces", "4", "--pause", "1.5")
        self.run_shell()
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT)
        self.type_line("12345")
        self.terminal.wait_for_text("Receiving data...")
        self.terminal.send_keys("C-z")
        self.terminal.wait_for_text("Stopped")
        self.type_line("fg")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        rows = self.terminal.rows()
        self.assertEqual(rows.count(PROMPT + " 12345"), 1, rows)
        resumed = rows.index("$ fg")
        self.assertEqual(rows[resumed + 1:resumed + 6],
                         ["forecast", "", " 3000 bytes retrieved.",
                          "Writing data file 12345.html...", "Completed.  End run."])


class ForegroundKeysTest(ShellTestCase):
    """Keys are read in raw mode whenever the program reads them in the
    foreground, however it came there."""

    def test_stopped_and_continued_from_outside_then_fg(self):
        self.stopped_and_continued_from_outside("")

    def test_rows_in_files_stopped_and_continued_from_outside_then_fg(self):
        # Nothing is drawn on the way back before the keys are read: the wake
        # alone must apply raw mode again.
        self.stopped_and_continued_from_outside(" >out 2>err")

    def stopped_and_continued_from_outside(self, redirection):
        self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.type_line("forecast" + redirection)
        self.terminal.wait_for_text(PROMPT)
        pid = self.program_pid()
        os.kill(pid, signal.SIGSTOP)
        self.terminal.wait_for_text("Stopped")
        os.kill(pid, signal.SIGCONT)
        time.sleep(0.5)
        self.type_line("fg")
        time.sleep(1.0)
        settings = self.stty().split()
        self.assertIn("-icanon", settings, "keys read in cooked mode")
        self.assertIn("-echo", settings, "keys echoed by the terminal")
        self.terminal.send_text("12345")
        self.terminal.wait_for_text(PROMPT + " 12345", timeout=10)
        self.terminal.send_keys("Enter")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        rows = self.terminal.rows()
        self.assert_no_cursor_report_typed(rows)
        self.assertFalse(any("syntax error" in row for row in rows), rows)
        self.assertIn("12345.html", os.listdir(self.workdir))
        self.type_line("echo fine")
        self.terminal.wait_for(lambda rows: "fine" in rows, what="the shell's echo")


class SlowLinkTest(ShellTestCase):
    """Over a slow link, and with the rows on another terminal, the rows
    follow the command and nothing reaches a shell's input: the terminal is
    asked nothing, so nothing answers."""

    def run_shell_over_slow_link(self, delay):
        """A shell whose terminal's bytes arrive `delay` seconds late each
        way, as over a long remote session, after a service that answers."""
        self.serve("--mode", "answer", "--size", "300")
        relay = os.path.join(HERE, "slow_link.py")
        self.run_shell("%s %s %s " % (shlex.quote(sys.executable), shlex.quote(relay), delay))

    def clear_screen(self):
        self.type_line("clear")
        self.terminal.wait_for(lambda rows: rows[0] == "$", what="a clear screen")

    def assert_rows_follow(self, command):
        """The program's rows go on below the shell's `command`, not from the
        bottom of the window; gives the window's rows."""
        rows = self.terminal.rows()
        start = rows.index("$ " + command)
        self.assertEqual(rows[start + 1:start + 3], ["", TITLE], rows)
        return rows

    def assert_shell_takes_its_next_line_whole(self):
        """The shell's next command runs as typed: nothing of the terminal's
        came before it."""
        self.type_line("echo fine")
        rows = self.terminal.wait_for(lambda rows: "fine" in rows or
                                      any("not found" in row for row in rows),
                                      what="the shell's echo")
        self.assertIn("fine", rows)
        self.assert_no_cursor_report_typed(rows)
        self.assertFalse(any(re.search(r"\$ \d*R", row) for row in rows), rows)

    def test_output_on_another_terminal_asks_that_terminal_nothing(self):
        self.serve("--mode", "answer", "--size", "300")
        # Whatever reads the other terminal would get an answer to a question
        # as typed input: here a line that is kept in a file.
        typed = os.path.join(self.workdir, "typed")
        other = Terminal("cat > %s" % shlex.quote(typed), self.workdir)
        self.addCleanup(other.close)
        self.run_shell()
        self.type_line("forecast 12345 > %s" % other.pane("#{pane_tty}"))
        other.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        other.send_text("end")
        other.send_keys("Enter")
        wait_until(lambda: self.file_bytes("typed"), lambda typed: b"end" in typed, 10, 0.05,
                   lambda typed: "gave up after 10 s waiting for the other terminal's line "
                   "'end'; it has %r" % typed)
        self.assertEqual(self.file_bytes("typed"), b"end\n")
        self.assertIn("12345.html", os.listdir(self.workdir))

    def test_slow_link_rows_follow_the_command_and_no_answer_is_left(self):
        self.run_shell_over_slow_link(0.4)
        self.clear_screen()
        self.type_line("forecast 12345")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        rows = self.assert_rows_follow("forecast 12345")
        self.assert_no_cursor_report_typed(rows)
        self.assert_shell_takes_its_next_line_whole()

    def test_very_slow_link_leaves_the_shell_its_next_line(self):
        self.run_shell_over_slow_link(1.3)
        self.type_line("forecast 12345")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        self.assert_shell_takes_its_next_line_whole()

    def test_slow_link_prompt_takes_keys_and_leaves_no_answer(self):
        self.run_shell_over_slow_link(0.4)
        self.clear_screen()
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT)
        self.type_line("777")
        self.terminal.wait_for_text("Completed.  End run.")
        self.assertEqual(self.shell_status("rc"), 0)
        rows = self.assert_rows_follow("forecast")
        self.assertIn(PROMPT + " 777", rows)
        self.assert_no_cursor_report_typed(rows)
        self.assertIn("777.html", os.listdir(self.workdir))


class KeypadTest(ShellTestCase):
    """Keys of the keypad in application mode, and sequences that a slow link
    splits."""

    def test_keypad_in_application_mode_types_its_characters(self):
        self.serve("--mode", "answer", "--size", "300")
        # As many editors leave it: the keypad in application mode.
        self.terminal = Terminal("printf '\\033='; %s" % shlex.quote(BINARY), self.workdir)
        self.terminal.wait_for_text(PROMPT)
        self.assertEqual(self.terminal.pane("#{keypad_flag}"), "1")
        self.terminal.send_keys("KP6", "KP7", "KP8", "KP9", "KP0", "KP.", "KP+", "KP-", "KP*",
                                "KP/")
        # No key of tmux's sends the keypad's '=' (ESC O X).
        self.terminal.send_keys("-H", "1b", "4f", "58")
        self.terminal.wait_for_text(PROMPT + " 67890.+-*/=", timeout=10)
        self.terminal.send_keys(*["BSpace"] * 11)
        self.terminal.wait_for(lambda rows: rows[6] == PROMPT, what="the keys taken back")
        self.terminal.send_keys("KP1", "KP2", "KP3", "KP4", "KP5")
        self.terminal.wait_for_text(PROMPT + " 12345", timeout=10)
        self.terminal.send_keys("KPEnter")
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        self.assertIn("12345.html", os.listdir(self.workdir))

    def test_arrow_split_by_a_slow_link_types_nothing(self):
        self.serve("--mode", "answer", "--size", "300")
        term = self.run_forecast()
        term.wait_for_text(PROMPT)
        term.send_keys("-H", "1b")
        time.sleep(0.2)
        term.send_text("[A")
        term.send_text("7")
        term.wait_for_text(PROMPT + " ", timeout=10)
        rows = term.wait_for(lambda rows: rows[6] != PROMPT, timeout=10, what="the typed 7")
        self.assertEqual(rows[6], PROMPT + " 7")
        term.send_keys("Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertIn("7.html", os.listdir(self.workdir))


class OrphanTest(ShellTestCase):
    """A background job whose shell is gone cannot be brought to the
    foreground: at the prompt it ends as Enter alone would."""

    def test_orphaned_job_at_the_prompt_ends_as_enter_alone(self):
        self.run_shell()
        leader = os.path.join(self.workdir, "leader")
        status = os.path.join(self.workdir, "status")
        self.addCleanup(self.end_job, leader)
        # An inner shell starts the job and is gone before the job asks for
        # keys; nobody is left to continue it in the foreground.
        self.type_line("bash --noprofile --norc -i")
        self.type_line("(sleep 2; forecast; echo $? > %s) & echo $! > %s; exit"
                       % (shlex.quote(status), shlex.quote(leader)))
        deadline = time.monotonic() + 20
        while not os.path.exists(status) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(status), "the orphaned job did not end")
        time.sleep(0.1)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")
        self.terminal.wait_for_text(PROMPT)

    @staticmethod
    def end_job(leader):
        try:
            with open(leader) as f:
                os.killpg(int(f.read()), signal.SIGKILL)
        except (OSError, ValueError):
            pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
