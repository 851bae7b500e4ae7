#!/usr/bin/env python3
"""End-to-end tests of the real program under hostile conditions.

A service that trickles its answer, an answer too large for the memory the
program may use, every address-space limit around the least that start-up
needs, a disk that fills up during the write, an output file that
another process holds locked, and a ZIP code made of terminal control bytes.
Run like forecast_e2e.py, inside the namespace of forecast_namespace.sh, as
root (a test mounts a small tmpfs in that namespace):

  FORECAST_BINARY=build/sanitize/src/forecast FORECAST_HOST=forecast.example.net \
    tests/service/forecast_namespace.sh forecast.example.net \
    python3 tests/e2e/hardening_e2e.py

FORECAST_SANITIZED=1 says that the binary is built with sanitizers, which
cannot run under an address-space limit; the memory test is then skipped
(it is also skipped when the binary carries the AddressSanitizer runtime).
"""

import fcntl
import os
import pwd
import re
import resource
import select
import shlex
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from forecast_e2e import (BINARY, LAUNCHER, ForecastTestCase, expected_request,  # noqa: E402
                          forecast_service)
from harness import join_thread, read_line_within, run_bounded, wait_process  # noqa: E402
from terminal import Terminal  # noqa: E402

MB = 1024 * 1024


def binary_is_sanitized():
    if os.environ.get("FORECAST_SANITIZED") == "1":
        return True
    try:
        with open(BINARY, "rb") as program:
            return b"__asan_init" in program.read()
    except OSError:
        return False


# The code page 437 glyphs of the control bytes that the tests use; bytes
# from 0x80 up are Python's own cp437.
CONTROL_GLYPHS = {0x01: "\u263a", 0x07: "\u2022", 0x08: "\u25d8", 0x1b: "\u2190"}


def glyphs(data):
    return "".join(CONTROL_GLYPHS[b] if b in CONTROL_GLYPHS else bytes([b]).decode("cp437")
                   for b in data)


class HardeningTestCase(ForecastTestCase):
    def run_words(self, words):
        """Runs WORDS (already including the binary) in a tmux pane."""
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in words), self.workdir)
        return self.terminal

    def program_words(self, *args):
        return ([LAUNCHER] if LAUNCHER else []) + [BINARY, *args]

    def assert_file_is_answer_prefix(self, name, count, answer_size):
        """The file holds the first COUNT bytes of the answer, then CR LF."""
        path = os.path.join(self.workdir, name)
        self.assertEqual(os.path.getsize(path), count + 2)
        left = count
        with open(path, "rb") as saved:
            for block in forecast_service.answer_blocks(answer_size):
                if left == 0:
                    break
                piece = bytes(block[:left])
                self.assertEqual(saved.read(len(piece)), piece)
                left -= len(piece)
            self.assertEqual(left, 0)
            self.assertEqual(saved.read(), b"\r\n")

    def count_row(self, rows):
        row = rows[10]
        self.assertRegex(row, r"^ \d+ bytes retrieved\.$")
        return int(row.split()[0])


class SlowServiceTest(HardeningTestCase):
    def test_answer_trickling_in_fifty_pieces_is_saved_whole(self):
        size = 20000
        self.serve("--mode", "pieces", "--size", str(size), "--pieces", "50", "--pause", "0.05")
        term = self.run_forecast("12345")
        self.assertEqual(term.wait_for_exit(timeout=60), 0)
        rows = term.rows()
        self.assertEqual(rows[10], " %d bytes retrieved." % size)
        self.assertEqual(rows[12], "Completed.  End run.")
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(size) + b"\r\n")


@unittest.skipIf(binary_is_sanitized(),
                 "a sanitized binary cannot run under an address-space limit")
@unittest.skipIf(LAUNCHER, "the limit would bind the launcher, not the program")
class MemoryLimitTest(HardeningTestCase):
    def test_answer_larger_than_memory_ends_with_error_seven(self):
        size = 2 * 1024 * MB
        limit = 600 * MB
        self.serve("--mode", "answer", "--size", str(size))
        term = self.run_words(["prlimit", "--as=%d" % limit, "--", BINARY, "12345"])
        self.assertEqual(term.wait_for_exit(timeout=300), 7)
        rows = term.rows()
        self.assert_banner(rows)
        count = self.count_row(rows)
        self.assertEqual(rows[11], "Writing data file 12345.html...")
        self.assertEqual(rows[12], "Error 7: Out of memory.  End run.")
        # Most of the limit was put to use before memory ran out.
        self.assertGreater(count, limit // 2)
        self.assertLess(count, limit)
        self.assert_file_is_answer_prefix("12345.html", count, size)

    # Address-space limits, in KB, around the least that the program starts
    # with (about 2.7 MB with the C++ runtime linked in, about 5.7 MB with it
    # shared): below it the system's loader gives up before the program runs,
    # above it the whole run fits.
    SCAN_KB = range(2000, 9000, 4)
    # What the loader says when it cannot map the program or its libraries;
    # it then ends with 127 before any code of the program's own runs.
    LOADER_FAILURE = re.compile(rb"error while loading shared libraries|cannot allocate TLS")

    def run_limited(self, limit_kb, folder):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))
        # No terminal, so that the rows come as lines on standard error.
        return subprocess.run([BINARY, "12345"], cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, preexec_fn=limit,
                              start_new_session=True)

    def test_every_limit_ends_the_run_by_its_code_never_by_a_signal(self):
        size = 5000
        self.serve("--mode", "answer", "--size", str(size))
        seen = set()
        for limit_kb in self.SCAN_KB:
            with self.subTest(limit_kb=limit_kb):
                folder = tempfile.mkdtemp(dir=self.workdir)
                result = self.run_limited(limit_kb, folder)
                code = result.returncode
                self.assertGreaterEqual(code, 0, "ended by signal %d: %r"
                                        % (-code, result.stderr[-200:]))
                seen.add(code)
                saved = os.listdir(folder)
                if code == 127 and self.LOADER_FAILURE.search(result.stderr):
                    continue
                self.assertEqual(result.stdout, b"")
                if code == 255:
                    # Start-up could not get its memory: nothing shown, nothing saved.
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(saved, [])
                    continue
                last = result.stderr.rstrip(b"\n").split(b"\n")[-1].decode("cp437")
                if code == 0:
                    self.assertEqual(last, "Completed.  End run.")
                    with open(os.path.join(folder, "12345.html"), "rb") as page:
                        self.assertEqual(page.read(), forecast_service.make_answer(size) + b"\r\n")
                else:
                    self.assertRegex(last, r"^Error %d: .*  End run\.$" % code)
        # The scan reaches from start-ups that fail to whole runs.
        self.assertIn(255, seen)
        self.assertIn(0, seen)


class LateReadingService:
    """Takes the connection on port 80 and keeps a zero window, then reads.

    Its receive buffer is kept small, so that a request larger than the two
    buffers (the program's and this one) does not fit while it reads
    nothing. READ_AFTER seconds after the connection it reads everything
    that comes until the connection has been quiet for QUIET seconds or the
    program closes it, keeps those bytes in `received`, and closes its side.
    """

    def __init__(self, read_after, quiet):
        self.connected_at = None
        self.received = None
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Before listening, so that the connection takes it over.
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        self._listener.bind(("127.0.0.1", 80))
        self._listener.listen(1)
        self._thread = threading.Thread(target=self._serve, args=(read_after, quiet), daemon=True)
        self._thread.start()

    def _serve(self, read_after, quiet):
        try:
            conn, _ = self._listener.accept()
        except OSError:
            return
        with conn:
            self.connected_at = time.time()
            if self._stop.wait(read_after):
                return
            conn.settimeout(quiet)
            received = b""
            try:
                while True:
                    piece = conn.recv(65536)
                    if not piece:
                        break
                    received += piece
            except (socket.timeout, OSError):
                pass
            self.received = received

    def stop(self):
        self._stop.set()
        # Shutting the listener down wakes an accept that still waits.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        join_thread(self._thread, "the late-reading service to stop")


class SendTimeoutTest(HardeningTestCase):
    """A service that takes the connection and reads nothing for longer than
    the program's wait, then reads all that comes.

    The request does not fit into the socket buffers, so the first line's
    send cannot finish; each send takes only what fits and goes back to the
    bounded wait, which ends with 24. A send that blocked instead would
    finish once the service reads, and the run would end without 24. The
    first line is cut where the wait ended: nothing may follow it on the
    connection, or the service would read the later lines as the end of a
    well-formed request for another query.
    """

    TCP_WMEM = "/proc/sys/net/ipv4/tcp_wmem"
    # Larger than both buffers together (about 12 KB), and short enough for a
    # Windows command line.
    ZIP = "9" * 30000
    READ_AFTER = 63
    QUIET = 2

    def setUp(self):
        super().setUp()
        # A small send buffer that cannot grow, in this test's own network
        # namespace only.
        with open(self.TCP_WMEM) as setting:
            self.saved_wmem = setting.read()
        with open(self.TCP_WMEM, "w") as setting:
            setting.write("4096 8192 8192")
        self.addCleanup(self.restore_wmem)
        self.late_reading = LateReadingService(self.READ_AFTER, self.QUIET)
        self.addCleanup(self.late_reading.stop)

    def restore_wmem(self):
        with open(self.TCP_WMEM, "w") as setting:
            setting.write(self.saved_wmem)

    def run_with_long_zip(self):
        # Too long for a tmux command: the shell reads it from a file beside
        # the working folder, and notes when the program ended.
        zip_file = self.workdir + ".zip"
        with open(zip_file, "w") as text:
            text.write(self.ZIP)
        self.addCleanup(os.unlink, zip_file)
        command = '%s "$(cat %s)"; ended=$?; date +%%s.%%N > %s; (exit $ended)' % (
            " ".join(shlex.quote(w) for w in self.program_words()), shlex.quote(zip_file),
            shlex.quote(self.end_stamp))
        self.terminal = Terminal(command, self.workdir)
        return self.terminal

    def test_request_not_read_in_time_ends_with_its_first_line_cut(self):
        term = self.run_with_long_zip()
        self.assertEqual(term.wait_for_exit(timeout=self.READ_AFTER + 60), 24)
        # The long name's row has pushed the earlier rows into the history.
        rows = [row for row in term.rows_with_history() if row]
        self.assertEqual(rows[-1], "Error 24: Device timeout.  End run.")
        # The name is refused too, after the time-out: a row of its own.
        self.assertEqual(rows[-2], "Error 64: Bad file name.")
        self.assertTrue(rows[-3].endswith("99.html..."), rows[-3])
        if not LAUNCHER:
            # Under Wine the console redraws its window and keeps no history.
            self.assertIn(" 0 bytes retrieved.", rows)
        # The first wait for room ran out before the service read; the run
        # ended when the service, done reading, closed the connection.
        waited = self.ended_at() - self.late_reading.connected_at
        self.assertGreater(waited, 59.5, "waited %.3f s" % waited)
        self.assertLess(waited, self.READ_AFTER + self.QUIET + 8, "waited %.3f s" % waited)
        # The service got the start of the first line and nothing after it.
        first_line = expected_request(self.ZIP).split(b"\r\n")[0] + b"\r\n"
        received = self.late_reading.received
        self.assertIsNotNone(received)
        self.assertGreater(len(received), 0)
        self.assertLess(len(received), len(first_line))
        cut = len(os.path.commonprefix([received, first_line]))
        self.assertEqual(cut, len(received),
                         "after %d bytes of the first line came %r" % (cut, received[cut:cut + 80]))
        # The name is longer than a file system takes: no file.
        self.assertEqual(os.listdir(self.workdir), [])


class LongNameTest(HardeningTestCase):
    """File names around the longest that a file system takes, 255 bytes.

    The name is measured as the file system gets it, in UTF-8, where an e
    acute takes two bytes. A longer name is refused with 64 and nothing is
    written, rather than cut into a name that the screen never showed.
    """

    ANSWER = 700

    def run_name(self, zip_code):
        """Runs the program for ZIP_CODE: its exit code and its rows after the banner."""
        self.terminal = self.run_forecast(zip_code)
        try:
            status = self.terminal.wait_for_exit()
            rows = self.terminal.rows()
        finally:
            self.terminal.close()
            self.terminal = None
        while rows and not rows[-1]:
            rows.pop()
        return status, rows

    def check(self, zip_code, size):
        name = zip_code + ".html"
        self.assertEqual(len(name.encode()), size)
        status, rows = self.run_name(zip_code)
        self.assertEqual(rows[10], " %d bytes retrieved." % self.ANSWER)
        # The row names the whole file, wrapped over the screen's rows.
        self.assertEqual("".join(rows[11:-1]), "Writing data file %s..." % name)
        path = os.path.join(self.workdir, name)
        if size <= 255:
            self.assertEqual(status, 0)
            self.assertEqual(rows[-1], "Completed.  End run.")
            self.assertEqual(self.file_bytes(name),
                             forecast_service.make_answer(self.ANSWER) + b"\r\n")
            os.unlink(path)
        else:
            self.assertEqual(status, 64)
            self.assertEqual(rows[-1], "Error 64: Bad file name.  End run.")
        # Nothing else was written: no cut name, no other file.
        self.assertEqual(sorted(os.listdir(self.workdir)), ["arrivals.txt", "request.bin",
                                                            "service.ready"])

    def test_names_of_250_to_256_bytes(self):
        self.serve("--mode", "answer", "--size", str(self.ANSWER))
        for size in range(250, 257):
            with self.subTest(size=size):
                self.check("7" * (size - len(".html")), size)

    def test_names_of_two_byte_characters(self):
        self.serve("--mode", "answer", "--size", str(self.ANSWER))
        for acutes, digits, size in [(124, 1, 254), (125, 0, 255), (125, 1, 256), (126, 0, 257)]:
            with self.subTest(size=size):
                self.check("\u00e9" * acutes + "7" * digits, size)


class DiskFullTest(HardeningTestCase):
    def setUp(self):
        super().setUp()
        self.mounted = None

    def tearDown(self):
        if self.mounted:
            run_bounded(["umount", "-l", self.mounted], "the small file system's unmount",
                        check=False)
        super().tearDown()

    def assert_disk_full_rows(self, rows, size):
        self.assert_banner(rows)
        self.assertEqual(rows[10], " %d bytes retrieved." % size)
        self.assertEqual(rows[11], "Writing data file 12345.html...")
        self.assertEqual(rows[12], "Error 61: Disk full.  End run.")

    @unittest.skipIf(LAUNCHER, "the limit would bind the launcher's own files too")
    def test_file_size_limit_reached_during_the_write(self):
        size = 3 * MB
        limit = MB + 12345
        self.serve("--mode", "answer", "--size", str(size))
        term = self.run_words(["prlimit", "--fsize=%d" % limit, "--", *self.program_words("12345")])
        self.assertEqual(term.wait_for_exit(timeout=60), 61)
        self.assert_disk_full_rows(term.rows(), size)
        # What fitted stays, and nothing after it: not even the line end.
        with open(os.path.join(self.workdir, "12345.html"), "rb") as saved:
            self.assertEqual(saved.read(), forecast_service.make_answer(size)[:limit])

    def test_full_file_system_during_the_write(self):
        # A tiny file system of its own as the working directory, in this
        # namespace only. The service keeps its files outside it.
        size = 3 * MB
        self.serve("--mode", "answer", "--size", str(size))
        small = os.path.join(self.workdir, "small")
        os.mkdir(small)
        run_bounded(["mount", "-t", "tmpfs", "-o", "size=1m", "forecast-test", small],
                    "the mount of a small file system", check=True)
        self.mounted = small
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in self.program_words("12345")),
                                 small)
        self.assertEqual(self.terminal.wait_for_exit(timeout=60), 61)
        self.assert_disk_full_rows(self.terminal.rows(), size)
        with open(os.path.join(small, "12345.html"), "rb") as saved:
            kept = saved.read()
        self.assertGreater(len(kept), 0)
        self.assertLessEqual(len(kept), MB)
        self.assertEqual(kept, forecast_service.make_answer(size)[:len(kept)])


class LockedFileTest(HardeningTestCase):
    # Another process holds the file under a lock of the whole file or under
    # a record lock: either refuses the program.
    LOCKS = {"flock": fcntl.flock, "lockf": fcntl.lockf}

    def test_file_locked_by_another_process_is_left_alone(self):
        service = self.serve("--mode", "answer", "--size", "5000")
        path = os.path.join(self.workdir, "12345.html")
        before = b"the forecast of yesterday\r\n" * 100
        for kind in self.LOCKS:
            with self.subTest(lock=kind):
                with open(path, "wb") as old:
                    old.write(before)
                self.run_with_file_held(path, kind)
                self.assertEqual(self.file_bytes("12345.html"), before)
        # One whole request for each run.
        self.assertEqual(service.request(), expected_request("12345") * len(self.LOCKS))

    def test_locked_file_after_a_reset_is_shown_apart(self):
        # The exchange fails first (a reset after 5000 bytes), then the open:
        # the run ends with the first error, and the file's failure has a row
        # of its own, so the forecast is not taken for saved.
        self.serve("--mode", "reset", "--size", "5000")
        path = os.path.join(self.workdir, "12345.html")
        before = b"the forecast of yesterday\r\n" * 100
        with open(path, "wb") as old:
            old.write(before)
        holder = self.hold(path, "flock")
        try:
            term = self.run_forecast("12345")
            self.assertEqual(term.wait_for_exit(), 57)
            self.assert_rows(term.rows()[10:], [
                " 5000 bytes retrieved.", "Writing data file 12345.html...",
                "Error 70: Permission denied.", "Error 57: Device I/O error.  End run."])
        finally:
            self.release(holder)
        self.assertEqual(self.file_bytes("12345.html"), before)

    @staticmethod
    def hold(path, kind):
        """Another process, not this one, takes the lock of KIND on PATH and
        holds it until released."""
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, sys\n"
             "f = open(sys.argv[1], 'r+b')\n"
             "fcntl.%s(f, fcntl.LOCK_EX)\n"
             "print('locked', flush=True)\n"
             "sys.stdin.read()\n" % kind, path],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if read_line_within(holder.stdout, "the lock holder to hold the lock") != b"locked\n":
            LockedFileTest.release(holder)
            raise AssertionError("the other process did not take the lock")
        return holder

    @staticmethod
    def release(holder):
        holder.stdin.close()
        holder.stdout.close()
        wait_process(holder, "the lock holder to end once its input closed")

    def run_with_file_held(self, path, kind):
        # Another process, not this one, holds the lock for the whole run.
        holder = self.hold(path, kind)
        try:
            term = self.run_forecast("12345")
            self.assertEqual(term.wait_for_exit(), 70)
            rows = term.rows()
            term.close()
            self.terminal = None
            self.assertEqual(rows[10], " 5000 bytes retrieved.")
            self.assertEqual(rows[11], "Writing data file 12345.html...")
            self.assertEqual(rows[12], "Error 70: Permission denied.  End run.")
            # The lock was really held: this process cannot take it either.
            with open(path, "r+b") as probe:
                with self.assertRaises(OSError):
                    self.LOCKS[kind](probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            self.release(holder)


class OtherUsersFifoTest(HardeningTestCase):
    """A FIFO under the forecast's name, made by another user in a folder
    that everyone may write to and that is sticky, as /tmp is: the program
    refuses it as it refuses another user's link, with 70, and writes
    nothing into it. Neither the open nor the write waits: not for a reader
    that never reads, not for one that never comes."""

    # The other user reads what is waiting in the FIFO once told to, and
    # says how many bytes that was; it never reads before.
    READER = ("import os, sys\n"
              "fifo = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)\n"
              "print('open', flush=True)\n"
              "sys.stdin.read()\n"
              "taken = 0\n"
              "try:\n"
              "    while True:\n"
              "        piece = os.read(fifo, 65536)\n"
              "        if not piece:\n"
              "            break\n"
              "        taken += len(piece)\n"
              "except BlockingIOError:\n"
              "    pass\n"
              "print(taken, flush=True)\n")

    def setUp(self):
        super().setUp()
        try:
            other = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user 'nobody' to be the other user")
        self.as_other = ["setpriv", "--reuid=%d" % other.pw_uid, "--regid=%d" % other.pw_gid,
                         "--clear-groups"]
        # The other user must reach the shared folder.
        os.chmod(self.workdir, 0o755)
        self.shared = os.path.join(self.workdir, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.fifo = os.path.join(self.shared, "12345.html")
        subprocess.run(self.as_other + ["mkfifo", "-m", "0666", self.fifo], check=True,
                       timeout=10)
        self.assertEqual(os.stat(self.fifo).st_uid, other.pw_uid)

    def test_fifo_of_another_user_is_refused_without_waiting(self):
        service = self.serve("--mode", "answer", "--size", "200000")
        for held_open in (True, False):
            with self.subTest(held_open=held_open):
                reader = self.hold_open() if held_open else None
                try:
                    self.run_refused()
                    if reader:
                        self.assertEqual(self.bytes_waiting(reader), 0)
                finally:
                    if reader:
                        self.end(reader)
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.fifo).st_mode))
        self.assertEqual(service.request(), expected_request("12345") * 2)

    def test_own_fifo_hands_the_forecast_to_its_reader(self):
        # The user's own FIFO is the user's choice: the forecast goes to
        # whoever reads it, and the run ends when all is read.
        self.serve("--mode", "answer", "--size", "200000")
        own = os.path.join(self.shared, "54321.html")
        os.mkfifo(own)
        taken = bytearray()
        # Open before the program starts, which does not wait for a reader.
        fifo = os.open(own, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fifo)

        def read_all():
            # Until the writer has come and gone: before it comes, and while
            # it writes nothing, there is nothing to read.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    piece = os.read(fifo, 65536)
                except BlockingIOError:
                    piece = None
                if piece:
                    taken.extend(piece)
                elif piece == b"" and taken:
                    break
                else:
                    time.sleep(0.01)

        reader = threading.Thread(target=read_all, daemon=True)
        reader.start()
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in self.program_words("54321")),
                                 self.shared)
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        reader.join(timeout=40)
        self.assertFalse(reader.is_alive())
        self.assertEqual(self.terminal.rows()[12], "Completed.  End run.")
        self.assertEqual(bytes(taken), forecast_service.make_answer(200000) + b"\r\n")

    def run_refused(self):
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in self.program_words("12345")),
                                 self.shared)
        try:
            status = self.terminal.wait_for_exit()
            rows = self.terminal.rows()
        finally:
            self.terminal.close()
            self.terminal = None
        self.assertEqual(rows[10], " 200000 bytes retrieved.")
        self.assertEqual(rows[11], "Writing data file 12345.html...")
        self.assertEqual(rows[12], "Error 70: Permission denied.  End run.")
        self.assertEqual(status, 70)

    def hold_open(self):
        """The other user opens the FIFO for reading; the process is
        returned once it has."""
        reader = subprocess.Popen(self.as_other + [sys.executable, "-c", self.READER, self.fifo],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.end, reader)
        self.assertEqual(self.read_line(reader), b"open\n")
        return reader

    def bytes_waiting(self, reader):
        reader.stdin.close()
        return int(self.read_line(reader))

    @staticmethod
    def read_line(process, timeout=20):
        ready, _, _ = select.select([process.stdout], [], [], timeout)
        if not ready:
            raise AssertionError("the other user's reader did not answer")
        return process.stdout.readline()

    @staticmethod
    def end(process):
        """Ends the reader; ending it twice does nothing."""
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdin.close()
        process.stdout.close()


class TerminalSafetyTest(HardeningTestCase):
    # Clear the screen, set the window title and ring the bell (ESC, OSC,
    # BEL), clear again through the one-byte CSI of C1 (0x9B), then two other
    # C0 controls, around the digits. That is the ZIP code as the program
    # holds it, in its code page; the command line carries it in UTF-8, where
    # 0x9B is the cent sign.
    ZIP = b"\x1b[2J\x1b]0;pwned\x07\x9b2J\x01\x0812"
    ARGUMENT = b"\x1b[2J\x1b]0;pwned\x07\xc2\xa22J\x01\x0812"

    def test_control_bytes_in_the_zip_code_are_shown_as_glyphs(self):
        service = self.serve("--mode", "answer", "--size", "700")
        # The raw bytes go through a file: the shell hands them on unchanged.
        with open(os.path.join(self.workdir, "zip.bin"), "wb") as zip_file:
            zip_file.write(self.ARGUMENT)
        words = self.program_words()
        command = " ".join(shlex.quote(w) for w in words) + ' "$(cat zip.bin)"'
        self.terminal = Terminal(command, self.workdir)
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        rows = self.terminal.rows()
        # Nothing was cleared: the banner is still where it was drawn.
        self.assert_banner(rows)
        self.assertEqual(rows[7], "Connecting...")
        self.assertEqual(rows[10], " 700 bytes retrieved.")
        self.assertEqual(rows[11], "Writing data file %s.html..." % glyphs(self.ZIP))
        self.assertEqual(rows[12], "Completed.  End run.")
        self.assertEqual(self.terminal.cursor(), (0, 13))
        # No control sequence reached the terminal.
        # tmux names a pane after the host until a program sets a title.
        self.assertNotIn("pwned", self.pane_title())
        self.assertEqual(self.pane_title(), socket.gethostname())
        # The request carries the bytes percent-encoded; the file's name has
        # them as the file system spells them (the cent sign in UTF-8).
        self.assertEqual(service.request(),
                         expected_request("%1B[2J%1B]0;pwned%07%9B2J%01%0812"))
        with open(os.path.join(os.fsencode(self.workdir), self.ARGUMENT + b".html"),
                  "rb") as saved:
            self.assertEqual(saved.read(), forecast_service.make_answer(700) + b"\r\n")

    def pane_title(self):
        return self.terminal._tmux("display", "-p", "-t", "t", "#{pane_title}").strip()


if __name__ == "__main__":
    unittest.main(verbosity=2)
