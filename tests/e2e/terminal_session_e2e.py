#!/usr/bin/env python3
"""End-to-end tests of one terminal session that asks the terminal nothing.

The program knows where its cursor is because it wrote everything since its
prompt began: it sends no question to the terminal, reads no byte it does
not need (keys typed ahead stay for the shell), draws its line again on a
fresh row whenever the picture may be stale, restores the settings it finds
each time it applies a mode, changes no mode it cannot restore, and writes
and reads the terminal's own character set. Run like forecast_e2e.py, inside the
namespace of forecast_namespace.sh, as root:

  FORECAST_BINARY=build/sanitize/src/forecast FORECAST_HOST=forecast.example.net \\
    tests/service/forecast_namespace.sh forecast.example.net \\
    python3 tests/e2e/terminal_session_e2e.py

The test without reflow needs Debian's python3-pyte; it is looked for in the
system interpreter's folder too, since python3 may be another interpreter.
"""

import contextlib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from forecast_e2e import (BINARY, PROMPT, ForecastTestCase,  # noqa: E402
                          expected_request, forecast_service)
from harness import join_thread, wait_until  # noqa: E402
from pty_terminal import PtyTerminal, close_all as close_all_ptys  # noqa: E402
from shell_e2e import ShellTestCase  # noqa: E402
from terminal import Terminal  # noqa: E402

# Every question a program can put to a terminal whose answer comes back as
# input: device status and cursor position (CSI n), device attributes (CSI c,
# ESC Z), mode and setting requests (DECRQM, DECRQSS), colour queries (OSC
# ...;?) and the window reports of CSI t.
QUESTION = re.compile(rb"\x1b\[[?>=]?[0-9;]*[nc]|\x1bZ|\x1b\[[?]?[0-9;]*\$p|\x1bP\$q"
                      rb"|\x1b\][0-9]+;[^\x07\x1b]*\?|\x1b\[(?:1[13489]|2[0-2])(?:;[0-9]*)*t")
# An escape sequence: CSI, OSC (ended by BEL or ST) or a two-byte escape.
ESCAPE = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)|[ -/]*[0-~])")
# Bytes that an 8-bit terminal takes as C1 controls.
C1 = re.compile(rb"[\x80-\x9f]")

PROMPT_CELLS = len(PROMPT) + 1
SYSTEM_PACKAGES = "/usr/lib/python3/dist-packages"


def assert_no_question(test, output):
    questions = [found.group() for found in QUESTION.finditer(output)]
    if questions:
        test.fail("the program asked the terminal %d times, first %r"
                  % (len(questions), questions[0]))


def plain(output):
    """The text of OUTPUT with every escape sequence taken out."""
    return ESCAPE.sub(b"", output)


def last_index(rows, predicate):
    for index in range(len(rows) - 1, -1, -1):
        if predicate(rows[index]):
            return index
    return -1


def prompt_rows(rows):
    return [row for row in rows if row.startswith(PROMPT)]


def answer(size):
    return forecast_service.make_answer(size) + b"\r\n"


class CasesMixin:
    """Cases of a table run one after another in one test."""

    @contextlib.contextmanager
    def fresh_case(self):
        """Whatever the case ends with, its terminal and service are gone and
        the working folder is empty for the next one."""
        try:
            yield
        finally:
            if self.terminal:
                self.terminal.close()
                self.terminal = None
            close_all_ptys()
            if self.service:
                self.service.stop()
                self.service = None
            for entry in os.listdir(self.workdir):
                path = os.path.join(self.workdir, entry)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)


class SessionTestCase(CasesMixin, ShellTestCase):
    """A shell in tmux with helpers for the stop-and-return checks."""

    def start_prompt(self, typed):
        """Runs the program at the shell's prompt and types TYPED at its prompt."""
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT, timeout=10)
        self.terminal.send_text(typed)
        return self.terminal.wait_for_text(PROMPT + " " + typed, timeout=10)

    def start_other_shell(self, name, command, rc_variable):
        env = {"PATH": os.path.dirname(BINARY) + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
        # zsh reads .zshrc from the folder ZDOTDIR names; dash reads the file
        # ENV names; bash the file on its command line.
        rc = os.path.join(self.workdir, ".zshrc" if rc_variable == "ZDOTDIR" else "shell.rc")
        with open(rc, "w") as rc_file:
            rc_file.write("PS1='$ '\n")
        if rc_variable:
            env[rc_variable] = self.workdir if rc_variable == "ZDOTDIR" else rc
        self.terminal = Terminal(command.format(rc=shlex.quote(rc)), self.workdir, env=env)
        self.terminal.wait_for(lambda rows: "$" in rows, timeout=10, what="the shell " + name)
        os.unlink(rc)

    def clear_screen(self):
        """Clears the window, so that rows of an earlier run are not taken for
        the next one's."""
        self.type_line("printf '\\033[H\\033[2J'")
        self.terminal.wait_for(lambda rows: rows[0] == "$" and not any(rows[1:]), timeout=10,
                               what="a clear window")

    def stop(self, marker="Stopped"):
        """Ctrl+Z, then waits for the shell's prompt below its job line: what
        is typed before it would be echoed by the terminal and drawn again by
        the shell's line editor."""
        self.terminal.send_keys("C-z")

        def prompt_after_job_line(rows):
            job = last_index(rows, lambda row: marker in row)
            return job >= 0 and "$" in rows[job + 1:]

        self.terminal.wait_for(prompt_after_job_line, timeout=10,
                               what="the shell's prompt after the stop")

    def wait_drawn_again(self, typed, timeout=10):
        """Waits until, after the shell's last `fg`, the prompt and TYPED stand
        on a row below the shell's rows; gives the rows and that row's index."""
        line = PROMPT + " " + typed

        def drawn_again(rows):
            fg = last_index(rows, lambda row: row == "$ fg")
            if fg < 0:
                return None
            again = last_index(rows, lambda row: row == line)
            # Below the job's name that the shell prints on fg, with nothing
            # but blank rows between.
            if again <= fg + 1 or rows[fg + 1] != "forecast":
                return None
            if any(row for row in rows[fg + 2:again]):
                return None
            return again

        rows = self.terminal.wait_for(lambda rows: drawn_again(rows) is not None, timeout,
                                      "the line drawn again below the shell's `fg`")
        return rows, drawn_again(rows)

    def finish(self, typed_rest, zip_code, service):
        """Types the rest of the line and Enter; checks the request and the file."""
        self.terminal.send_text(typed_rest)
        self.terminal.send_keys("Enter")
        self.terminal.wait_for_text("Completed.  End run.", timeout=20)
        self.assertEqual(self.shell_status("rc"), 0)
        self.assertEqual(service.request(), expected_request(zip_code))
        self.assertEqual(self.file_bytes(zip_code + ".html"), answer(300))


class TypeAheadTest(SessionTestCase):
    """A run with the ZIP code on the command line reads no key: what is typed
    meanwhile stays queued for the shell."""

    # (case, the service's answer, the command, a resize while it runs)
    CASES = [
        ("typed while the shell sleeps first", ["--mode", "answer", "--size", "300"],
         "sleep 2; forecast 12345", False),
        ("typed during a slow run, then a resize", ["--mode", "pieces", "--size", "3000",
                                                    "--pieces", "4", "--pause", "0.5"],
         "forecast 12345", True),
    ]

    def test_keys_typed_during_a_command_line_run_stay_for_the_shell(self):
        for case, service_args, command, resize in self.CASES:
            with self.subTest(case=case), self.fresh_case():
                self.serve(*service_args)
                self.run_shell()
                self.type_line(command)
                if resize:
                    self.terminal.wait_for_text("Receiving data...", timeout=10)
                self.type_line("echo TYPED > ta.txt")
                if resize:
                    self.terminal.resize(70, 20)
                    time.sleep(0.2)
                    self.terminal.resize(80, 25)
                self.terminal.wait_for_text("Completed.  End run.", timeout=20)
                typed = os.path.join(self.workdir, "ta.txt")
                deadline = time.monotonic() + 10
                while not os.path.exists(typed) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(typed),
                                "the command typed ahead never ran; screen:\n"
                                + "\n".join(self.terminal.rows()))
                self.assertEqual(self.file_bytes("ta.txt"), b"TYPED\n")
                self.assertEqual(self.file_bytes("12345.html"),
                                 answer(3000 if resize else 300))

    def test_keys_typed_during_the_run_land_on_none_of_its_rows(self):
        # The terminal's echo is off while the run is the foreground job:
        # neither the letters nor the interrupt key are drawn over its rows.
        self.serve("--mode", "pieces", "--size", "200000", "--pieces", "4", "--pause", "0.5")
        self.run_shell()
        self.type_line("forecast 12345")
        self.terminal.wait_for_text("Receiving data...", timeout=10)
        self.assertTrue("-echo" in self.stty().split(),
                        "echo is on: the terminal draws typed keys onto the run's rows")
        # The interrupt key first: the terminal throws away what was typed
        # before it.
        self.terminal.send_keys("C-c")
        self.terminal.send_text("yz0123")
        rows = self.terminal.wait_for_text("Completed.  End run.", timeout=20)
        start = rows.index("$ forecast 12345")
        end = rows.index("Completed.  End run.")
        block = rows[start + 1:end + 1]
        self.assertIn(" 200000 bytes retrieved.", block)
        for row in block:
            self.assertNotIn("yz", row, "typed keys drawn on the program's rows")
            self.assertNotIn("^C", row, "the interrupt key drawn on the program's rows")
        self.assertEqual(self.file_bytes("12345.html"), answer(200000))
        # The letters are the shell's: its line editor shows them.
        self.terminal.wait_for(lambda rows: "$ yz0123" in rows, timeout=10,
                               what="the typed letters at the shell's prompt")


class EchoTest(SessionTestCase):
    """The terminal's echo is off exactly while a run with the ZIP code on
    the command line is the foreground job. Under dash, which leaves the
    terminal's settings alone, what the program leaves is what stty shows."""

    def wait_echo(self, state, what):
        flag = "echo" if state else "-echo"
        deadline = time.monotonic() + 5
        while flag not in self.stty().split():
            if time.monotonic() > deadline:
                self.fail("echo is %s %s" % ("off" if state else "on", what))
            time.sleep(0.05)

    def test_echo_off_only_while_the_run_is_in_the_foreground(self):
        self.serve("--mode", "pieces", "--size", "3000", "--pieces", "6", "--pause", "0.4")
        self.start_other_shell("dash", "dash -i", "ENV")
        self.type_line("forecast 12345")
        self.terminal.wait_for_text("Receiving data...", timeout=10)
        self.wait_echo(False, "during the run in the foreground")
        self.stop()
        self.wait_echo(True, "while the job is stopped")
        self.type_line("fg")
        self.wait_echo(False, "after fg")
        self.terminal.wait_for_text("Completed.  End run.", timeout=20)
        self.wait_echo(True, "after the run")
        self.assertEqual(self.file_bytes("12345.html"), answer(3000))
        # In the background the terminal is the shell's.
        self.clear_screen()
        self.type_line("forecast 12345 &")
        self.terminal.wait_for_text("Receiving data...", timeout=10)
        self.wait_echo(True, "during a run in the background")
        self.terminal.wait_for_text("Completed.  End run.", timeout=20)
        # The shell reports the job done before its next prompt.
        self.type_line("wait")
        self.terminal.wait_for_text("Done", timeout=10)
        # A signal that ends the run gives echo back first.
        self.clear_screen()
        self.type_line("forecast 12345")
        self.terminal.wait_for_text("Receiving data...", timeout=10)
        self.wait_echo(False, "during the run in the foreground")
        os.kill(self.program_pid(), signal.SIGTERM)
        self.wait_echo(True, "after SIGTERM ended the run")


class SlowLinkTest(SessionTestCase):
    """Over a link that is slow both ways, the program takes nothing meant for
    the shell and leaves nothing for it."""

    def run_shell_over_slow_link(self, delay):
        relay = os.path.join(HERE, "slow_link.py")
        self.run_shell("%s %s %s " % (shlex.quote(sys.executable), shlex.quote(relay), delay))

    def wait_shell_line(self, command):
        """Waits for the shell to take COMMAND (or to fail to run what it got)."""
        rows = self.terminal.wait_for(lambda rows: "$ " + command in rows or
                                      any("not found" in row for row in rows),
                                      timeout=20, what="the shell's " + command)
        self.assert_nothing_left_for_the_shell(rows)
        self.assertIn("$ " + command, rows)
        return rows

    def assert_nothing_left_for_the_shell(self, rows):
        for row in rows:
            # A whole answer anywhere, or a piece of one on a shell's line.
            if re.search(r"\d+;\d+R", row) or (row.startswith("$") and "R" in row):
                self.fail("an answer of the terminal's reached the shell: %r; screen:\n%s"
                          % (row, "\n".join(rows)))

    def test_fg_typed_at_once_after_the_stop_reaches_the_shell(self):
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell_over_slow_link(0.2)
        self.start_prompt("12")
        # In one write, as a quick hand over a slow link sends them.
        self.terminal.send_keys("C-z", "f", "g", "Enter")
        self.wait_shell_line("fg")
        self.wait_drawn_again("12")
        self.finish("3", "123", service)

    # (delay of the link each way in seconds, the job is stopped before its
    # prompt comes)
    CASES = [(1.45, False), (0.7, True)]

    def test_no_answer_is_left_for_the_shell(self):
        for delay, stop_first in self.CASES:
            with self.subTest(delay=delay, stop_first=stop_first), self.fresh_case():
                service = self.serve("--mode", "answer", "--size", "300")
                self.run_shell_over_slow_link(delay)
                if stop_first:
                    self.type_line("forecast")
                    # Before the program has drawn anything.
                    time.sleep(0.1)
                    self.stop()
                    self.type_line("fg")
                    self.wait_shell_line("fg")
                    self.terminal.wait_for(
                        lambda rows: PROMPT in rows[rows.index("$ fg"):], timeout=20,
                        what="the prompt after fg")
                    self.type_line("5")
                    zip_code = "5"
                else:
                    self.type_line("forecast 12345")
                    zip_code = "12345"
                self.terminal.wait_for_text("Completed.  End run.", timeout=20)
                self.type_line("echo fine")
                self.wait_shell_line("echo fine")
                self.terminal.wait_for(lambda rows: "fine" in rows, timeout=20,
                                       what="the shell's echo")
                self.assertEqual(service.request(), expected_request(zip_code))

    def test_ctrl_f3_right_after_fg_is_a_key(self):
        # xterm sends Ctrl+F3 as ESC [ 1 ; 5 R: typed before a slow link brings
        # anything back, it is a key that types nothing, and the line comes
        # back below the shell's rows.
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell_over_slow_link(0.2)
        rows = self.start_prompt("12")
        before = rows[:rows.index(PROMPT + " 12") + 1]
        self.stop()
        self.type_line("fg")
        self.terminal.send_keys("-H", "1b", "5b", "31", "3b", "35", "52")
        self.terminal.send_text("7")
        rows, again = self.wait_drawn_again("127")
        self.assertEqual(rows[:len(before)], before, "rows above the line written over")
        self.finish("", "127", service)


class PtyTestCase(CasesMixin, ForecastTestCase):
    """The program alone on a bare pty that answers nothing."""

    def setUp(self):
        super().setUp()
        self.addCleanup(close_all_ptys)

    def run_pty(self, *args, env=None, width=80, height=25):
        full_env = dict(os.environ)
        for name in ("LC_ALL", "LC_CTYPE", "LANGUAGE"):
            full_env.pop(name, None)
        full_env.update({"TERM": "xterm", "LANG": "C.UTF-8"})
        full_env.update(env or {})
        terminal = PtyTerminal([os.fsencode(BINARY), *args], self.workdir, env=full_env,
                               width=width, height=height)
        self.addCleanup(terminal.close)
        return terminal


class SilentTerminalTest(PtyTestCase):
    """A terminal that never answers (an editor's shell buffer, a serial
    console): the program asks it nothing and the run ends as usual."""

    # (case, arguments, keys typed at the prompt, resize at the prompt first)
    CASES = [
        ("ZIP on the command line", ["12345"], None, False),
        ("typed at the prompt", [], b"12345\r", False),
        ("typed after a resize at the prompt", [], b"12345\r", True),
    ]

    def test_nothing_asked_and_auto_wrap_left_alone_on_any_path(self):
        for case, args, keys, resize in self.CASES:
            with self.subTest(case=case), self.fresh_case():
                self.serve("--mode", "answer", "--size", "300")
                terminal = self.run_pty(*args)
                if keys is not None:
                    terminal.wait_for_bytes(PROMPT.encode(), timeout=10)
                    if resize:
                        terminal.resize(60, 20)
                        time.sleep(0.2)
                    terminal.send(keys)
                status = terminal.wait_for_exit(20)
                output = terminal.output()
                assert_no_question(self, output)
                # Auto-wrap is the user's: a mode the program cannot read
                # is one it cannot restore.
                self.assertIsNone(re.search(rb"\x1b\[\?7[hl]", output),
                                  "the program switched auto-wrap")
                self.assertEqual(status, 0)
                self.assertEqual(self.file_bytes("12345.html"), answer(300))

    def test_resize_storm_during_a_slow_run(self):
        # About a thousand size changes a second while the answer comes in
        # pieces: each is a SIGWINCH, and none may become a question.
        self.serve("--mode", "pieces", "--size", "30000", "--pieces", "5", "--pause", "0.4")
        terminal = self.run_pty("12345")
        stop = threading.Event()
        changes = [0]

        def storm():
            deadline = time.monotonic() + 15
            while not stop.is_set() and terminal.running() and time.monotonic() < deadline:
                terminal.resize(80 - changes[0] % 2, 25 - changes[0] % 3)
                changes[0] += 1
                time.sleep(0.001)

        resizer = threading.Thread(target=storm)
        resizer.start()
        try:
            status = terminal.wait_for_exit(30)
        finally:
            stop.set()
            join_thread(resizer, "the resize storm to end")
        self.assertGreater(changes[0], 300, "the storm was too weak to test anything")
        assert_no_question(self, terminal.output())
        self.assertEqual(status, 0)
        self.assertEqual(self.file_bytes("12345.html"), answer(30000))


class RedrawAgainTest(SessionTestCase):
    """After a stop and return, or a resize, the line is drawn again on a
    fresh row below the shell's; a SIGCONT without a stop changes nothing."""

    def test_resize_while_stopped_then_fg_draws_the_line_again(self):
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.start_prompt("123")
        self.stop()
        self.terminal.resize(70, 20)
        self.type_line("fg")
        rows, again = self.wait_drawn_again("123")
        fg = last_index(rows, lambda row: row == "$ fg")
        shell_rows = rows[fg - 1:again]
        self.assertEqual(self.terminal.cursor(), (PROMPT_CELLS + 3, again))
        # Far more Backspaces than typed characters: only the program's own
        # cells are taken back.
        self.terminal.send_keys(*["BSpace"] * 22)
        rows = self.terminal.wait_for(lambda rows: rows[again] == PROMPT, timeout=10,
                                      what="the typed text taken back")
        self.assertEqual(rows[fg - 1:again], shell_rows, "Backspace reached the shell's rows")
        self.assertIn("Stopped", rows[fg - 1])
        self.finish("9", "9", service)

    def test_resize_while_typing_then_stop_and_fg_draws_the_whole_line(self):
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.start_prompt("12345")
        self.terminal.resize(70, 20)
        time.sleep(0.3)
        self.terminal.send_text("67")
        self.terminal.wait_for(lambda rows: any(row.endswith("1234567") for row in rows),
                               timeout=10, what="the typed 67")
        self.stop()
        self.type_line("fg")
        self.wait_drawn_again("1234567")
        self.finish("", "1234567", service)

    def test_sigcont_without_a_stop_draws_nothing_again(self):
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.start_prompt("12")
        os.kill(self.program_pid(), signal.SIGCONT)
        # A drawing would follow the signal at once; the next key shows
        # whether one came.
        time.sleep(0.5)
        self.terminal.send_text("3")
        rows = self.terminal.wait_for_text(PROMPT + " 123", timeout=10)
        self.assertEqual(prompt_rows(rows), [PROMPT + " 123"], "the prompt row drawn again")
        self.finish("", "123", service)


class RedrawFromTheLineTest(SessionTestCase):
    """The line drawn again is made from the prompt and the typed text,
    wrapped at the window's width, whatever the window showed before: a
    window made very small and then large again shows the whole line, which
    is the line sent."""

    TYPED = "abcdefghij"
    # Typed in the small window: its echo follows the line drawn there.
    TYPED_SMALL = "k"

    # (case, the small window's width and height)
    CASES = [("one column", 1, 25), ("twenty by two", 20, 2)]

    def wait_line_drawn(self, typed, width, cursor_after=False, timeout=10):
        """Waits until the window shows the end of the prompt and TYPED
        wrapped at WIDTH, its last two rows one below the other, and with
        CURSOR_AFTER the cursor after the line's end."""
        line = PROMPT + " " + typed
        pieces = [line[start:start + width].rstrip() for start in range(0, len(line), width)]
        last = pieces[-2:]
        start = len(line) - len(line) % width

        def drawn(state):
            (x, y), rows = state
            if cursor_after and (x != len(line) - start or rows[y] != line[start:].rstrip()):
                return False
            return any(rows[y:y + len(last)] == last for y in range(len(rows)))

        wait_until(lambda: (self.terminal.cursor(), self.terminal.rows()), drawn, timeout, 0.05,
                   lambda state: "%r not drawn at width %d; cursor %r, screen:\n%s"
                   % (typed, width, state[0], "\n".join(state[1])))

    def test_small_window_then_large_again_shows_the_whole_line(self):
        typed = self.TYPED + self.TYPED_SMALL
        for case, width, height in self.CASES:
            with self.subTest(case=case), self.fresh_case():
                service = self.serve("--mode", "answer", "--size", "300")
                self.run_shell()
                self.start_prompt(self.TYPED)
                self.terminal.resize(width, height)
                # The key's echo comes after the line drawn in the small
                # window, which only the program can draw.
                self.terminal.send_text(self.TYPED_SMALL)
                self.wait_line_drawn(typed, width)
                self.terminal.resize(80, 25)
                self.wait_line_drawn(typed, 80, cursor_after=True)
                self.terminal.send_keys("Enter")
                self.terminal.wait_for_text("Completed.  End run.", timeout=20)
                self.assertEqual(self.shell_status("rc"), 0)
                self.assertEqual(service.request(), expected_request(typed))


    def test_line_taken_back_past_the_top_shows_the_prompt_and_what_is_left(self):
        # More keys than the window has cells, all taken back: the line's
        # first rows scrolled away, where Backspace could not follow them.
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT, timeout=10)
        self.terminal.send_text("7" * 2000)
        self.terminal.wait_for(lambda rows: rows[-1].startswith("7" * 20), timeout=10,
                               what="the keys' echo at the bottom")
        for _ in range(20):
            self.terminal.send_keys("-N", "100", "BSpace")
        self.terminal.wait_for(lambda rows: not any("7" in row for row in rows), timeout=20,
                               what="every key taken back")
        self.terminal.send_text("Z")
        self.terminal.wait_for(lambda rows: any(row.endswith("Z") for row in rows), timeout=10,
                               what="the Z")
        self.terminal.resize(70, 25)
        self.wait_line_drawn("Z", 70, cursor_after=True)
        self.terminal.send_keys("Enter")
        self.terminal.wait_for_text("Completed.  End run.", timeout=20)
        self.assertEqual(self.shell_status("rc"), 0)
        self.assertEqual(service.request(), expected_request("Z"))


class FullRowTest(SessionTestCase):
    """A row that the prompt and the typed text fill exactly leaves the
    cursor at the start of the next row, never over the text, whether or not
    that row is the window's bottom one."""

    WIDTH = 40
    HEIGHT = 12
    # The prompt and its blank take 37 columns; three keys fill the row.
    TYPED = "123"

    def assert_cursor(self, expected, what):
        wait_until(self.terminal.cursor, lambda cursor: cursor == expected, 10, 0.05,
                   lambda cursor: "cursor at %r, not %r, %s; screen:\n%s"
                   % (cursor, expected, what, "\n".join(self.terminal.rows())))

    def test_cursor_after_a_full_row(self):
        self.assertEqual(PROMPT_CELLS + len(self.TYPED), self.WIDTH)
        # (case, the command: after `clear` the prompt's row is high in the
        # window, without it the window's bottom one)
        cases = [("high in the window", "clear; forecast"), ("at the bottom", "forecast")]
        for case, command in cases:
            with self.subTest(case=case), self.fresh_case():
                service = self.serve("--mode", "answer", "--size", "300")
                self.run_shell()
                self.terminal.resize(self.WIDTH, self.HEIGHT)
                self.type_line("seq 20")
                self.terminal.wait_for(lambda rows: "20" in rows, timeout=10, what="seq")
                self.type_line(command)
                rows = self.terminal.wait_for_text(PROMPT, timeout=10)
                self.terminal.send_text(self.TYPED)
                row = self.terminal.wait_for(
                    lambda rows: PROMPT + " " + self.TYPED in rows, timeout=10,
                    what="the full row").index(PROMPT + " " + self.TYPED)
                self.assert_cursor((0, row + 1), "after the full row")
                # Backspace goes back into the full row, and the key after it
                # follows the prompt there.
                self.terminal.send_keys("BSpace")
                row = self.terminal.wait_for(
                    lambda rows: PROMPT + " 12" in rows, timeout=10,
                    what="the third key taken back").index(PROMPT + " 12")
                self.assert_cursor((self.WIDTH - 1, row), "after Backspace")
                self.terminal.send_text("34")
                rows = self.terminal.wait_for(
                    lambda rows: PROMPT + " 123" in rows and "4" in rows, timeout=10,
                    what="the key on the next row")
                row = rows.index(PROMPT + " 123")
                self.assertEqual(rows[row + 1], "4")
                self.assert_cursor((1, row + 1), "after the key on the next row")
                self.terminal.send_keys("Enter")
                self.terminal.wait_for_text("Completed.  End run.", timeout=20)
                self.assertEqual(self.shell_status("rc"), 0)
                self.assertEqual(service.request(), expected_request("1234"))


def load_pyte(test):
    """Debian's python3-pyte, from the system interpreter's folder if need be."""
    try:
        import pyte
    except ImportError:
        if SYSTEM_PACKAGES not in sys.path:
            sys.path.append(SYSTEM_PACKAGES)
        try:
            import pyte
        except ImportError:
            test.fail("python3-pyte is not installed (apt-get install python3-pyte)")
    return pyte


class PyteScreen:
    """A screen that does not reflow on a resize (as xterm does not), fed
    from a harness pty."""

    def __init__(self, pyte, terminal, width, height):
        self.terminal = terminal
        self.screen = pyte.Screen(width, height)
        self.stream = pyte.ByteStream(self.screen)
        self.fed = 0

    def update(self):
        data = self.terminal.output()
        self.stream.feed(data[self.fed:])
        self.fed = len(data)
        return self.screen

    def resize(self, width, height):
        """Cuts the rows at the new width, as a terminal without reflow does,
        then tells the program."""
        screen = self.update()
        screen.resize(lines=height, columns=width)
        screen.cursor.x = min(screen.cursor.x, width - 1)
        self.terminal.resize(width, height)

    def line(self):
        """The text after the last prompt on the screen, up to the cursor's
        row, wrapped rows joined; None without a prompt."""
        screen = self.update()
        rows = screen.display
        start = last_index(rows, lambda row: row.startswith(PROMPT))
        if start < 0 or start > screen.cursor.y:
            return None
        return "".join(rows[start:screen.cursor.y + 1]).rstrip()[PROMPT_CELLS:]

    def wait_line(self, predicate, timeout, what):
        return wait_until(self.line, predicate, timeout, 0.02,
                          lambda line: "timed out waiting for %s; screen:\n%s"
                          % (what, "\n".join(self.screen.display)))


def sent_query(request):
    found = re.search(rb"[?&]query=([^& ]*)", request)
    return found.group(1).decode("latin-1") if found else None


class NoReflowTest(PtyTestCase):
    """In a terminal that cuts its rows on a resize, the line drawn last is
    the line that is sent."""

    TYPED = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"

    def test_shrink_at_the_prompt_shows_what_is_sent(self):
        pyte = load_pyte(self)
        service = self.serve("--mode", "answer", "--size", "300")
        terminal = self.run_pty()
        screen = PyteScreen(pyte, terminal, 80, 25)
        terminal.wait_for_bytes(PROMPT.encode(), timeout=10)
        terminal.send(self.TYPED.encode())
        # The prompt and the line take more than a row of 80.
        screen.wait_line(lambda line: line == self.TYPED, 10, "the typed line")
        screen.resize(50, 25)
        time.sleep(0.3)
        mark = len(terminal.output())
        terminal.send(b"X")
        terminal.wait_for_bytes(b"X", timeout=10, start=mark)
        time.sleep(0.3)
        shown = screen.line()
        terminal.send(b"\r")
        self.assertEqual(terminal.wait_for_exit(20), 0)
        self.assertEqual(sent_query(service.request()), shown,
                         "the screen shows another line than the one sent; screen:\n"
                         + "\n".join(screen.screen.display))
        self.assertEqual(shown, self.TYPED + "X")


class ModesTest(SessionTestCase):
    """The program restores what it finds each time it applies a mode, and
    changes no mode it cannot restore."""

    # (shell, its command ({rc} is the start-up file), how it shows a stopped
    # job, the variable that names the start-up file or its folder)
    SHELLS = [
        ("dash", "dash -i", "Stopped", "ENV"),
        ("zsh", "zsh -i", "suspended", "ZDOTDIR"),
        ("bash", "bash --noprofile --rcfile {rc} -i", "Stopped", None),
    ]

    def test_stty_changes_made_while_stopped_are_kept(self):
        for name, command, stopped, rc_variable in self.SHELLS:
            with self.subTest(shell=name), self.fresh_case():
                if name != "dash" and not shutil.which(name):
                    self.skipTest(name + " is not installed")
                service = self.serve("--mode", "answer", "--size", "300")
                self.start_other_shell(name, command, rc_variable)
                self.type_line("forecast")
                self.terminal.wait_for_text(PROMPT, timeout=10)
                self.terminal.send_text("12")
                self.terminal.wait_for_text(PROMPT + " 12", timeout=10)
                self.stop(stopped)
                self.type_line("stty intr ^X -ixon")
                # Typed before the shell's next prompt, fg would be echoed by
                # the terminal and drawn again by the shell's line editor.
                self.terminal.wait_for(
                    lambda rows: "$ stty intr ^X -ixon" in rows and
                    "$" in rows[rows.index("$ stty intr ^X -ixon"):], timeout=10,
                    what="the shell's prompt after stty")
                self.type_line("fg")
                self.terminal.wait_for(lambda rows: "$ fg" in rows, timeout=10, what="fg")
                # Back in the foreground the program reads keys again.
                time.sleep(0.5)
                self.terminal.send_text("3")
                self.terminal.send_keys("Enter")
                self.terminal.wait_for_text("Completed.  End run.", timeout=20)
                self.assertEqual(service.request(), expected_request("123"))
                settings = self.stty()
                self.assertEqual(re.search(r"\bintr = ([^;]*);", settings).group(1), "^X",
                                 "the interrupt key set while stopped was undone")
                self.assertTrue("-ixon" in settings.split(), "-ixon set while stopped was undone")

    # (case, what the user sets first, the run's arguments, keys typed at the
    # prompt, the tmux flag, its value after the run)
    LAST_COLUMN = "7" * (80 - PROMPT_CELLS - 1) + "\u00e9"
    MODES = [
        ("auto-wrap off, a glyph typed into the last column", "\\033[?7l", [], LAST_COLUMN,
         "#{wrap_flag}", "0"),
        ("cursor hidden", "\\033[?25l", ["12345"], None, "#{cursor_flag}", "0"),
    ]

    def test_modes_the_user_set_stay(self):
        for case, setting, args, keys, flag, value in self.MODES:
            with self.subTest(case=case), self.fresh_case():
                self.serve("--mode", "answer", "--size", "300")
                words = [BINARY, *args]
                self.terminal = Terminal("printf '%s'; %s" % (
                    setting, " ".join(shlex.quote(word) for word in words)), self.workdir)
                if keys is not None:
                    self.terminal.wait_for_text(PROMPT, timeout=10)
                    self.terminal.send_text(keys)
                    self.terminal.wait_for_text(PROMPT + " " + keys, timeout=10)
                    self.terminal.send_keys("Enter")
                self.assertEqual(self.terminal.wait_for_exit(20), 0)
                self.assertEqual(self.terminal.pane(flag), value, "%s changed by the run" % flag)


class PasteTest(SessionTestCase):
    LINES = 30

    def test_the_rest_of_a_paste_stays_for_the_shell(self):
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT, timeout=10)
        # One paste: the ZIP code's line, then lines for the shell.
        commands = ["echo LINE%d >> out.txt" % number for number in range(1, self.LINES + 1)]
        self.terminal.send_text("33333\r" + "".join(command + "\r" for command in commands))
        # The shell's lines push the program's rows out of the window: the
        # files tell what happened.
        out = os.path.join(self.workdir, "out.txt")
        expected = "".join("LINE%d\n" % number for number in range(1, self.LINES + 1))
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.exists(out) and self.file_bytes("out.txt").endswith(b"LINE30\n"):
                break
            time.sleep(0.05)
        self.assertEqual(service.request(), expected_request("33333"))
        self.assertEqual(self.file_bytes("33333.html"), answer(300))
        self.assertTrue(os.path.exists(out), "the shell ran none of the pasted lines")
        self.assertEqual(self.file_bytes("out.txt").decode(), expected)


class KeysAfterTheEnterTest(SessionTestCase):
    """What follows the prompt's Enter reaches the next reader, canonical or
    not, as the lines that were typed: a CR typed while the prompt reads is
    a line end, and raw mode ends with the Enter."""

    # (case, the shell, its command, the paste, the file it makes, and what
    # the file holds)
    CASES = [
        ("dash runs the pasted line", "dash", "forecast",
         "12345\rtouch MARK\r", "MARK", b""),
        ("read gets the pasted line", "bash",
         "forecast; read -r x; printf %s \"$x\" > read.txt",
         "12345\rhello\r", "read.txt", b"hello"),
    ]

    def wait_for_file(self, name, timeout=20):
        """The bytes of NAME in the working folder once it is there and
        complete (its writer has ended with a status on the screen); fails
        after TIMEOUT seconds."""
        path = os.path.join(self.workdir, name)
        wait_until(lambda: os.path.exists(path), bool, timeout, 0.05,
                   lambda found: "no %r after %d s; folder: %s; screen:\n%s"
                   % (name, timeout, sorted(os.listdir(self.workdir)),
                      "\n".join(self.terminal.rows())))
        self.assertEqual(self.shell_status("rc"), 0)
        return self.file_bytes(name)

    def test_the_rest_of_a_paste_reaches_the_next_reader_as_its_lines(self):
        for case, shell, command, paste, name, expected in self.CASES:
            with self.subTest(case=case), self.fresh_case():
                service = self.serve("--mode", "answer", "--size", "300")
                self.run_shell(shell=shell)
                self.type_line(command)
                self.terminal.wait_for_text(PROMPT, timeout=10)
                self.terminal.send_text(paste)
                self.assertEqual(self.wait_for_file(name), expected)
                self.assertEqual(service.request(), expected_request("12345"))
                self.assertEqual(self.file_bytes("12345.html"), answer(300))
                self.assertNotIn(name + "\r", os.listdir(self.workdir))

    def test_keys_typed_during_the_run_reach_dash_as_edited_lines(self):
        # The answer comes slowly, so that there is time to type while the
        # run goes on after the Enter.
        service = self.serve("--mode", "pieces", "--size", "3000", "--pieces", "6",
                             "--pause", "1")
        self.run_shell(shell="dash")
        self.type_line("forecast")
        self.terminal.wait_for_text(PROMPT, timeout=10)
        self.type_line("12345")
        self.terminal.wait_for_text("Receiving data...", timeout=10)
        # A slip taken back with Backspace, as the terminal's own line
        # editing takes it back.
        self.terminal.send_text("echo abx")
        self.terminal.send_keys("BSpace")
        self.type_line("c > edited.txt")
        self.terminal.wait_for_text("Completed.  End run.", timeout=30)
        self.assertEqual(self.wait_for_file("edited.txt"), b"abc\n")
        self.assertEqual(service.request(), expected_request("12345"))


class HiddenOutputTest(SessionTestCase):
    def test_prompt_on_the_terminal_when_both_outputs_go_to_a_file(self):
        service = self.serve("--mode", "answer", "--size", "300")
        self.run_shell()
        self.type_line("forecast > log 2>&1")
        self.terminal.wait_for_text(PROMPT, timeout=10)
        self.terminal.send_text("12345")
        self.terminal.wait_for_text(PROMPT + " 12345", timeout=10)
        self.terminal.send_keys("Enter")
        self.assertEqual(self.shell_status("rc"), 0)
        self.assertEqual(service.request(), expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"), answer(300))


class CharacterSetTest(PtyTestCase):
    """In a terminal whose character set is ISO-8859-1 the program writes no
    byte that such a terminal takes as a control and reads its characters;
    a UTF-8 terminal is as before."""

    @classmethod
    def setUpClass(cls):
        # The locale made for the test: glibc finds it through LOCPATH.
        cls.locales = tempfile.mkdtemp(prefix="forecast-locale-")
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                               os.path.join(cls.locales, "en_US.ISO-8859-1")],
                              capture_output=True, text=True, timeout=60)
        if made.returncode not in (0, 1) or not os.path.isdir(
                os.path.join(cls.locales, "en_US.ISO-8859-1")):
            shutil.rmtree(cls.locales, ignore_errors=True)
            raise RuntimeError("localedef could not make en_US.ISO-8859-1: " + made.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.locales, ignore_errors=True)

    def latin1(self):
        return {"LANG": "en_US.ISO-8859-1", "LOCPATH": self.locales}

    # (case, Latin-1 or not, arguments, keys typed at the prompt, the query,
    # the saved file's name, the file row as the terminal gets it)
    CASES = [
        ("typed \u00e9", True, [], b"\xe9", "%82", "\u00e9",
         b"Writing data file \xe9.html..."),
        ("\u00e9 on the command line", True, [b"\xe9"], None, "%82", "\u00e9",
         b"Writing data file \xe9.html..."),
        ("a glyph the set lacks", True, [b"\x1b"], None, "%1B", "\x1b",
         b"Writing data file ?.html..."),
        ("typed \u00e9 in UTF-8", False, [], "\u00e9".encode(), "%82", "\u00e9",
         "Writing data file \u00e9.html...".encode()),
    ]

    def test_characters_in_and_out(self):
        for case, latin1, args, keys, query, name, file_row in self.CASES:
            with self.subTest(case=case), self.fresh_case():
                service = self.serve("--mode", "answer", "--size", "300")
                terminal = self.run_pty(*args, env=self.latin1() if latin1 else None)
                if keys is not None:
                    terminal.wait_for_bytes(PROMPT.encode(), timeout=10)
                    mark = len(terminal.output())
                    terminal.send(keys)
                    # The echo, in the terminal's own encoding.
                    terminal.wait_for(lambda data: keys in plain(data[mark:]), timeout=5,
                                      what="the echo of %r" % keys)
                    terminal.send(b"\r")
                self.assertEqual(terminal.wait_for_exit(20), 0)
                output = terminal.output()
                if latin1:
                    found = C1.search(output)
                    self.assertIsNone(found, "a C1 control byte %r written" % (
                        found and found.group(),))
                self.assertIn(file_row, plain(output))
                self.assertEqual(sent_query(service.request()), query)
                self.assertEqual(self.file_bytes(name + ".html"), answer(300))


if __name__ == "__main__":
    unittest.main(verbosity=2)
