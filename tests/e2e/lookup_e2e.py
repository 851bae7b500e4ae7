#!/usr/bin/env python3
"""End-to-end tests of where the program finds the service: the host name
through /etc/hosts and DNS, the port through the services database.

The C libraries differ here (glibc reads /etc/nsswitch.conf, musl does not;
each has its own resolver), so these run against every Linux program that is
built, the static one included. Each run gets its own mount namespace in
which the hosts file, the resolver's configuration and the services database
are the test's; the service listens on an address that only that set-up can
lead to. Run inside tests/service/forecast_namespace.sh, as forecast_e2e.py.
"""

import os
import shlex
import socket
import struct
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import forecast_e2e  # noqa: E402
from forecast_e2e import BINARY, HOST, LAUNCHER, ForecastTestCase  # noqa: E402
from harness import join_thread  # noqa: E402
from terminal import Terminal  # noqa: E402

SERVICES = "http\t\t%d/tcp\t\twww\n"


class DnsServer:
    """Answers A queries for one name with one address, on LISTEN:53 (UDP),
    and no address for every other question; keeps the names asked for."""

    def __init__(self, name, address, listen="127.0.0.1"):
        self.name = name.lower().rstrip(".")
        self.address = socket.inet_aton(address)
        self.asked = []
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((listen, 53))
        # Closing the socket does not wake a receive under way: the server
        # looks for the stop between short waits instead.
        self.socket.settimeout(0.1)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                query, peer = self.socket.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                return
            reply = self.answer(query)
            if reply:
                self.socket.sendto(reply, peer)

    def answer(self, query):
        if len(query) < 12:
            return None
        labels, at = [], 12
        while at < len(query) and query[at] != 0:
            length = query[at]
            labels.append(query[at + 1:at + 1 + length].decode("latin-1"))
            at += 1 + length
        at += 1
        if at + 4 > len(query):
            return None
        qtype, _ = struct.unpack("!HH", query[at:at + 4])
        question = query[12:at + 4]
        name = ".".join(labels).lower()
        self.asked.append((name, qtype))
        records = b""
        count = 0
        if name == self.name and qtype == 1:
            records = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + self.address
            count = 1
        header = query[:2] + struct.pack("!HHHHH", 0x8180, 1, count, 0, 0)
        return header + question + records

    def stop(self):
        self.stopping.set()
        join_thread(self.thread, "the DNS server to stop", timeout=5)
        self.socket.close()


def with_own_files(test, files, command):
    """The words that run COMMAND in a mount namespace of its own (so that
    the shared files stay) in which each /etc/NAME of the dict FILES holds
    its text; the texts are written beside the test's folder."""
    mounts = []
    for name, text in files.items():
        path = test.workdir + "." + name
        with open(path, "w") as f:
            f.write(text)
        test.addCleanup(os.unlink, path)
        mounts.append("mount --bind %s /etc/%s" % (shlex.quote(path), name))
    return ["unshare", "--mount", "sh", "-c", " && ".join(mounts) + ' && exec "$@"', "files",
            *command]


class LookupTest(ForecastTestCase):
    def run_with(self, hosts, services=None):
        """Runs `forecast 12345` with these /etc/hosts and /etc/services texts
        and a resolver that asks 127.0.0.1."""
        files = {"hosts": hosts, "resolv.conf": "nameserver 127.0.0.1\noptions attempts:1\n",
                 "nsswitch.conf": "hosts: files dns\nservices: files\n",
                 "services": services if services is not None else SERVICES % 80}
        words = with_own_files(self, files, ([LAUNCHER] if LAUNCHER else []) + [BINARY, "12345"])
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in words), self.workdir)
        return self.terminal

    def assert_fetched(self, service):
        self.assertEqual(self.terminal.wait_for_exit(), 0, self.terminal.rows())
        self.assertEqual(service.request(), forecast_e2e.expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_e2e.forecast_service.make_answer(300) + b"\r\n")

    def test_name_from_the_hosts_file(self):
        service = self.serve("--address", "127.0.0.3", "--size", "300")
        self.run_with("127.0.0.1\tlocalhost\n127.0.0.3\t%s\n" % HOST)
        self.assert_fetched(service)

    def test_name_from_dns_when_the_hosts_file_lacks_it(self):
        dns = DnsServer(HOST, "127.0.0.2")
        self.addCleanup(dns.stop)
        service = self.serve("--address", "127.0.0.2", "--size", "300")
        self.run_with("127.0.0.1\tlocalhost\n")
        self.assert_fetched(service)
        self.assertIn((HOST.lower(), 1), dns.asked)

    def test_port_from_the_services_database(self):
        service = self.serve("--port", "8123", "--size", "300")
        self.run_with("127.0.0.1\tlocalhost\n127.0.0.1\t%s\n" % HOST, SERVICES % 8123)
        self.assert_fetched(service)

    def test_without_http_in_the_services_database_the_run_fails(self):
        self.run_with("127.0.0.1\tlocalhost\n127.0.0.1\t%s\n" % HOST, "ftp\t\t21/tcp\n")
        self.assertEqual(self.terminal.wait_for_exit(), 57)
        self.assertEqual(self.terminal.rows()[8], "Error 57: Device I/O error.  End run.")
        self.assertEqual(os.listdir(self.workdir), [])


if __name__ == "__main__":
    unittest.main()
