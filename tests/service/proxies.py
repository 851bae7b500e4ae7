"""HTTP proxies for the tests, as Debian packages them: tinyproxy, the small
one, and squid, the one that most offices run.

Each is started as root inside the test's network namespace, in the
foreground, with its configuration, logs and hosts file in a folder of its
own; nothing of the system's is used or left behind. The proxy finds the
forecast service host through that hosts file alone, so a test can put the
service where only the proxy knows to look.
"""

import atexit
import os
import shutil
import socket
import subprocess
import time

LOOPBACK = "127.0.0.1"

# The proxies started and not stopped yet: whatever ends the test run (a
# time-out's SIGTERM included, which the terminal harness turns into an
# exit), none is left running.
_running = set()


def _stop_all():
    for proxy in list(_running):
        proxy.stop()


atexit.register(_stop_all)


def listening(port, address=LOOPBACK):
    try:
        with socket.create_connection((address, port), timeout=1):
            return True
    except OSError:
        return False


def password_hash(password):
    """The MD5-based crypt(3) form that squid's basic_ncsa_auth reads."""
    return subprocess.run(["openssl", "passwd", "-1", "-stdin"], input=password.encode(),
                          capture_output=True, check=True).stdout.decode().strip()


class Proxy:
    """A proxy on `address` (tinyproxy: IPv4 or IPv6; squid: LOOPBACK alone): `port` serves anyone, `auth_port` (when set) only
    those with the (user, password) of `credentials`."""

    name = None
    program = None
    # The longest wait for the proxy to listen.
    start_limit = 30.0

    def __init__(self, workdir, hosts, port, auth_port=None, credentials=None,
                 address=LOOPBACK):
        self.address = address
        self.folder = os.path.join(workdir, self.name)
        os.makedirs(self.folder)
        # The proxy may drop root for an account of its own, which then
        # writes the logs.
        os.chmod(self.folder, 0o777)
        self.hosts = os.path.join(self.folder, "hosts")
        with open(self.hosts, "w") as f:
            f.write(hosts)
        self.port = port
        self.auth_port = auth_port
        self.credentials = credentials
        self.processes = []
        self.outputs = []

    def version(self):
        """The first line of the program's own version report."""
        raise NotImplementedError

    def commands(self):
        """The processes to start: (command, ports that it listens on) each."""
        raise NotImplementedError

    def start(self):
        _running.add(self)
        for number, (command, ports) in enumerate(self.commands()):
            output = open(os.path.join(self.folder, "output-%d.txt" % number), "wb")
            self.outputs.append(output)
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT)
            self.processes.append(process)
            deadline = time.monotonic() + self.start_limit
            while not all(listening(port, self.address) for port in ports):
                if process.poll() is not None:
                    self.stop()
                    raise RuntimeError("%s ended with %s before it listened:\n%s"
                                       % (self.name, process.returncode, self.logs()))
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("%s did not listen within %.0f s:\n%s"
                                       % (self.name, self.start_limit, self.logs()))
                time.sleep(0.05)
        return self

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for output in self.outputs:
            output.close()
        self.processes = []
        self.outputs = []
        _running.discard(self)

    def logs(self):
        """Every log and output of the proxy, for a failure's message."""
        texts = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith((".log", ".txt")):
                with open(os.path.join(self.folder, name), "rb") as log:
                    texts.append("== %s\n%s" % (name, log.read().decode("latin-1")))
        return "\n".join(texts)


class Tinyproxy(Proxy):
    name = "tinyproxy"
    program = "tinyproxy"
    start_limit = 15.0

    def version(self):
        return subprocess.run([self.program, "-v"], capture_output=True,
                              text=True).stdout.strip()

    def config(self, port, credentials):
        lines = [
            "Port %d" % port,
            "Listen %s" % self.address,
            "Timeout 90",
            "MaxClients 20",
            "Allow %s" % LOOPBACK,
            'LogFile "%s/%d.log"' % (self.folder, port),
            "LogLevel Connect",
            # Nothing of the proxy's own in what it forwards, so that the
            # forwarded bytes are the same with every version.
            "DisableViaHeader Yes",
        ]
        if self.address != LOOPBACK:
            # A client's source address on lo is LOOPBACK for every other
            # IPv4 loopback address, and ::1 for ::1.
            lines.append("Allow %s" % ("::1" if ":" in self.address else LOOPBACK))
        if credentials:
            lines.append("BasicAuth %s %s" % credentials)
        path = os.path.join(self.folder, "%d.conf" % port)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def commands(self):
        # One port a process. tinyproxy looks names up through the C library,
        # so each gets a mount namespace of its own in which /etc/hosts is
        # the proxy's hosts file.
        commands = []
        for port, credentials in ((self.port, None), (self.auth_port, self.credentials)):
            if port:
                commands.append((["unshare", "--mount", "sh", "-c",
                                  'mount --bind "$0" /etc/hosts && exec tinyproxy -d -c "$1"',
                                  self.hosts, self.config(port, credentials)], [port]))
        return commands


class Squid(Proxy):
    name = "squid"
    program = "squid"
    # It listens after about 3 s on the CI machine; the bound leaves room for
    # a machine that is busy with other tests.
    start_limit = 60.0

    def version(self):
        return subprocess.run([self.program, "-v"], capture_output=True,
                              text=True).stdout.splitlines()[0].strip()

    def commands(self):
        folder = self.folder
        lines = [
            "http_port %s:%d" % (LOOPBACK, self.port),
            "pid_filename %s/squid.pid" % folder,
            "cache_log %s/cache.log" % folder,
            "access_log stdio:%s/access.log" % folder,
            "cache_store_log none",
            "logfile_rotate 0",
            "coredump_dir %s" % folder,
            "cache deny all",
            "cache_mem 4 MB",
            # Names from the hosts file alone; no name server listens at the
            # address given, so every other question fails at once.
            "hosts_file %s" % self.hosts,
            "dns_nameservers %s" % LOOPBACK,
            "visible_hostname proxy.test",
            "shutdown_lifetime 0 seconds",
            # Nothing of the proxy's own that changes from run to run (the
            # date) or from version to version (Via) in what it forwards and
            # answers, so that both can be compared byte for byte.
            "via off",
            "forwarded_for delete",
            "reply_header_access Date deny all",
            "reply_header_access X-Cache deny all",
            "reply_header_access X-Cache-Lookup deny all",
            "acl loopback src 127.0.0.0/8",
        ]
        ports = [self.port]
        if self.auth_port:
            passwords = os.path.join(folder, "passwords")
            user, password = self.credentials
            with open(passwords, "w") as f:
                f.write("%s:%s\n" % (user, password_hash(password)))
            lines += [
                "http_port %s:%d name=auth" % (LOOPBACK, self.auth_port),
                "auth_param basic program /usr/lib/squid/basic_ncsa_auth %s" % passwords,
                "auth_param basic children 1 startup=1",
                "auth_param basic realm forecast-test",
                "acl auth_port myportname auth",
                "acl known_user proxy_auth REQUIRED",
                "http_access deny auth_port !known_user",
            ]
            ports.append(self.auth_port)
        lines += ["http_access allow loopback", "http_access deny all"]
        config = os.path.join(folder, "squid.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        return [([self.program, "-N", "-f", config], ports)]


def available(proxy_class):
    """Whether the proxy's program is installed."""
    return shutil.which(proxy_class.program) is not None
