"""A real terminal for end-to-end tests: a tmux pane of a fixed size."""

import os
import shlex
import signal
import subprocess
import tempfile
import time
import uuid

from harness import DEFAULT_BOUND, OpenSet, run_bounded, wait_until

_open_terminals = OpenSet()
close_all = _open_terminals.close_all


def _end_on_terminate(number, frame):
    raise SystemExit(128 + number)


# Ended from outside (a time-out, say), the run still closes its terminals:
# SIGTERM becomes an ordinary exit, which runs the cleanups and close_all.
if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
    signal.signal(signal.SIGTERM, _end_on_terminate)


def processes():
    """Every process, from /proc: (pid, state, parent, session) each."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                # The fields after the command's closing parenthesis: state,
                # parent, group, session.
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        found.append((int(entry), fields[0], int(fields[1]), int(fields[3])))
    return found


def _session_members(sessions):
    """The live processes whose session is one of SESSIONS (a zombie has
    ended already; only its parent's wait is missing)."""
    return [pid for pid, state, _, session in processes()
            if state != "Z" and session in sessions]


class Terminal:
    """Runs one command in a detached tmux session and reads its screen."""

    def __init__(self, command, cwd, width=80, height=25, env=None):
        self.socket = "forecast-e2e-" + uuid.uuid4().hex[:12]
        self._config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        self._config.write("set -g status off\n")
        self._config.close()
        self._status = self._config.name + ".status"
        # Keep the pane after the program ends, with nothing more written to
        # it, so its last screen can still be read; the exit status goes to
        # a file. (tmux's own remain-on-exit writes into the pane.)
        command = "%s; echo $? > %s; exec sleep 100000" % (command, shlex.quote(self._status))
        full_env = dict(os.environ)
        full_env.update(env or {})
        self._closed = False
        _open_terminals.add(self)
        self._tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "t",
                   "-c", cwd, command, env=full_env)

    def _tmux(self, *args, env=None):
        return run_bounded(["tmux", "-L", self.socket, "-f", self._config.name, *args],
                           "tmux to answer", check=True, capture_output=True,
                           env=env).stdout.decode()

    def rows(self):
        """The pane's rows as text, trailing blanks removed."""
        text = self._tmux("capture-pane", "-p", "-t", "t")
        rows = [row.rstrip() for row in text.split("\n")]
        return rows[:-1] if rows and rows[-1] == "" and len(rows) > 1 else rows

    def pane(self, format_string):
        """A tmux format of the pane, such as #{pane_tty} or #{wrap_flag}."""
        return self._tmux("display", "-p", "-t", "t", format_string).strip()

    def rows_with_history(self):
        """The pane's rows, with those scrolled off into its history first."""
        text = self._tmux("capture-pane", "-p", "-S", "-", "-t", "t")
        return [row.rstrip() for row in text.rstrip("\n").split("\n")]

    def screen_with_attributes(self):
        """The pane's contents with the escape sequences of its cells' colours."""
        return self._tmux("capture-pane", "-p", "-e", "-t", "t")

    def resize(self, width, height):
        self._tmux("resize-window", "-t", "t", "-x", str(width), "-y", str(height))

    def cursor(self):
        x, y = self._tmux("display", "-p", "-t", "t", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def send_keys(self, *keys):
        self._tmux("send-keys", "-t", "t", *keys)

    def send_text(self, text):
        self._tmux("send-keys", "-t", "t", "-l", text)

    def exit_status(self):
        """The exit status once the program has ended, else None."""
        try:
            with open(self._status) as status:
                text = status.read().strip()
        except FileNotFoundError:
            return None
        return int(text) if text else None

    def wait_for(self, predicate, timeout=20.0, what="the screen"):
        return wait_until(self.rows, predicate, timeout, 0.05,
                          lambda rows: "timed out waiting for %s; screen:\n%s"
                          % (what, "\n".join(rows)))

    def wait_for_text(self, text, timeout=20.0):
        return self.wait_for(lambda rows: any(text in row for row in rows), timeout, repr(text))

    def wait_for_exit(self, timeout=20.0):
        return wait_until(self.exit_status, lambda status: status is not None, timeout, 0.05,
                          lambda status: "the program did not end; screen:\n"
                          + "\n".join(self.rows()))

    def close(self):
        """Ends the tmux server and everything started in its panes.

        Each pane's shell leads a session of its own, which has whatever
        was started there (background and stopped jobs included). Ending the
        server hangs those up; what outlives that for two seconds is killed.
        Closing twice does nothing."""
        if self._closed:
            return
        self._closed = True
        _open_terminals.discard(self)
        # A tmux that does not answer is ended below with what it started.
        try:
            listed = subprocess.run(["tmux", "-L", self.socket, "list-panes", "-s", "-t", "t",
                                     "-F", "#{pane_pid}"], capture_output=True, text=True,
                                    timeout=DEFAULT_BOUND).stdout
        except subprocess.TimeoutExpired:
            listed = ""
        sessions = {int(pid) for pid in listed.split() if pid.isdigit()}
        try:
            subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True,
                           timeout=DEFAULT_BOUND)
        except subprocess.TimeoutExpired:
            pass
        deadline = time.monotonic() + 2
        while sessions and _session_members(sessions) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in _session_members(sessions):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for path in (self._config.name, self._status):
            if os.path.exists(path):
                os.unlink(path)
