"""A real terminal for end-to-end tests: a tmux pane of a fixed size."""

import os
import shlex
import subprocess
import tempfile
import time
import uuid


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
        self._tmux("new-session", "-d", "-x", str(width), "-y", str(height), "-s", "t",
                   "-c", cwd, command, env=full_env)

    def _tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-L", self.socket, "-f", self._config.name, *args],
                              check=True, capture_output=True, env=env).stdout.decode()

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
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s"
                                     % (what, "\n".join(rows)))
            time.sleep(0.05)

    def wait_for_text(self, text, timeout=20.0):
        return self.wait_for(lambda rows: any(text in row for row in rows), timeout, repr(text))

    def wait_for_exit(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            status = self.exit_status()
            if status is not None:
                return status
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; screen:\n" + "\n".join(self.rows()))
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        os.unlink(self._config.name)
        if os.path.exists(self._status):
            os.unlink(self._status)
