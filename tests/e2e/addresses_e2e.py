#!/usr/bin/env python3
"""End-to-end tests of the addresses of the service host: every address of
either family, in the resolver's order, tried as careful clients do (the
families taking turns, the next attempt a quarter of a second after the one
before or at once after a failure, the first connection winning).

Each run gets a mount namespace of its own whose hosts file gives the
service host the test's addresses; what the program tried is read off the
loopback interface (syn_watcher.py). Run inside
tests/service/forecast_namespace.sh, as forecast_e2e.py.
"""

import os
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import forecast_e2e  # noqa: E402
from forecast_e2e import BINARY, HOST, LAUNCHER, Detached, ForecastTestCase  # noqa: E402
from full_queue import FullQueue  # noqa: E402
from harness import run_bounded  # noqa: E402
from lookup_e2e import DnsServer, with_own_files  # noqa: E402
from syn_watcher import SynWatcher  # noqa: E402

ERROR_57 = "Error 57: Device I/O error.  End run."
# Where nothing listens: a connect there is refused at once.
REFUSING = "127.0.0.3"
# How long a run may take before the test gives up on it: far beyond the
# quarter of a second that a silent address costs, far below the two
# minutes that a connect waits for an answer that does not come.
RUN_BOUND = 30.0


class AddressesTest(Detached, ForecastTestCase):
    def setUp(self):
        super().setUp()
        self.watcher = SynWatcher(80)
        self.addCleanup(self.watcher.stop)

    def run_with_hosts(self, hosts, name_server="127.0.0.53"):
        """Runs `forecast 12345` away from a terminal with HOSTS as the hosts
        file (after localhost) and NAME_SERVER as the only name server."""
        files = {"hosts": "127.0.0.1\tlocalhost\n" + hosts,
                 "resolv.conf": "nameserver %s\noptions attempts:1 timeout:1\n" % name_server,
                 "nsswitch.conf": "hosts: files dns\nservices: files\n"}
        words = with_own_files(self, files, ["setsid", *([LAUNCHER] if LAUNCHER else []),
                                              BINARY, "12345"])
        return run_bounded(words, "the run", timeout=RUN_BOUND, cwd=self.workdir,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)

    def hosts_lines(self, *addresses):
        return "".join("%s\t%s\n" % (address, HOST) for address in addresses)

    def assert_saved(self, result, service):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(service.request(), forecast_e2e.expected_request("12345"))
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_e2e.forecast_service.make_answer(300) + b"\r\n")

    def assert_failed(self, result):
        self.assertEqual(result.returncode, 57, result.stderr)
        self.assertEqual(self.lines(result.stderr)[-1], ERROR_57)
        self.assertEqual([name for name in os.listdir(self.workdir)
                          if not name.startswith(("request.bin", "arrivals", "service"))], [])

    def test_service_on_the_ipv6_loopback_alone(self):
        service = self.serve("--address", "::1", "--size", "300")
        result = self.run_with_hosts(self.hosts_lines("::1"))
        self.assert_saved(result, service)
        self.assertEqual(self.watcher.addresses(), ["::1"])

    def test_ipv4_service_with_the_ipv6_loopback_listed_first(self):
        # ::1 comes first in the resolver's order, refuses, and 127.0.0.1
        # is tried next.
        service = self.serve("--address", "127.0.0.1", "--size", "300")
        result = self.run_with_hosts(self.hosts_lines("::1", "127.0.0.1"))
        self.assert_saved(result, service)
        self.assertEqual(self.watcher.addresses(), ["::1", "127.0.0.1"])

    def test_first_address_refused_the_next_is_tried(self):
        service = self.serve("--address", "127.0.0.2", "--size", "300")
        result = self.run_with_hosts(self.hosts_lines(REFUSING, "127.0.0.2"))
        self.assert_saved(result, service)
        self.assertEqual(self.watcher.addresses(), [REFUSING, "127.0.0.2"])

    def test_first_address_silent_the_second_connects(self):
        silent = FullQueue(REFUSING)
        self.addCleanup(silent.close)
        service = self.serve("--address", "127.0.0.2", "--size", "300")
        before = len(self.watcher.attempts)
        # The run's bound, RUN_BOUND, is what fails a program that waits for
        # the silent address's connect to give up.
        result = self.run_with_hosts(self.hosts_lines(REFUSING, "127.0.0.2"))
        self.assert_saved(result, service)
        self.assertEqual(self.watcher.addresses()[before:], [REFUSING, "127.0.0.2"])

    def test_every_address_refused_ends_with_57(self):
        result = self.run_with_hosts(self.hosts_lines("::1", REFUSING, "127.0.0.2"))
        self.assert_failed(result)
        self.assertEqual(sorted(self.watcher.addresses()), sorted(["::1", REFUSING, "127.0.0.2"]))

    def test_a_name_without_an_address_ends_with_57(self):
        # The name server knows the name but has no address of it.
        dns = DnsServer("other.test", "127.0.0.9", "127.0.0.53")
        self.addCleanup(dns.stop)
        result = self.run_with_hosts("")
        self.assert_failed(result)
        # Both families were asked for.
        asked = {qtype for name, qtype in dns.asked if name == HOST.lower()}
        self.assertEqual(asked, {1, 28})
        self.assertEqual(self.watcher.addresses(), [])

    def test_a_global_ipv6_address_keeps_the_ipv4_loopback_answers(self):
        # With a global IPv6 address and no IPv4 address but loopback, a
        # look-up with AI_ADDRCONFIG would drop every IPv4 answer.
        subprocess.run(["ip", "-6", "addr", "add", "2001:db8::1/64", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run,
                        ["ip", "-6", "addr", "del", "2001:db8::1/64", "dev", "lo"])
        service = self.serve("--address", "127.0.0.1", "--size", "300")
        result = self.run_with_hosts(self.hosts_lines("127.0.0.1"))
        self.assert_saved(result, service)


if __name__ == "__main__":
    unittest.main(verbosity=2)
