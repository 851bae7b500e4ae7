#!/usr/bin/env python3
"""End-to-end tests of forecast.exe built for https, under Wine.

The Windows program checks the service's certificate with Schannel and the
system store; Wine's crypt32 builds that store from the host's bundle,
/etc/ssl/certs/ca-certificates.crt. The tests make a certificate authority of
their own and put it in place of the bundle, inside the test's mount
namespace only, so the program trusts that authority and nothing else. Each
certificate fault that Wine's own Schannel lets through (expired, wrong name,
self-signed, unknown issuer, partial chain) must still end the run here.

Run it through tests/wine/run-e2e.sh with FORECAST_WINE_E2E_SCRIPT naming
this file, against an https build (FORECAST_WIN32_BUILD); run-tests.sh does.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import forecast_e2e as e2e  # noqa: E402
import proxies  # noqa: E402
import proxy_e2e  # noqa: E402
import forecast_service  # noqa: E402
import test_pki  # noqa: E402
from harness import wait_process  # noqa: E402

TLS_SERVICE = os.path.join(HERE, "..", "service", "tls_service.py")
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
QUERY = "12345"
SAVED = QUERY + ".html"

ERROR_24 = "Error 24: Device timeout.  End run."
ERROR_57 = "Error 57: Device I/O error.  End run."
NOT_VERIFIED = 77
ERROR_NOT_VERIFIED = "Error 77: Service not verified.  End run."
TUNNEL_REFUSED = 70
ERROR_TUNNEL_REFUSED = "Error 70: Permission denied.  End run."

# The certificate faults, each with what makes it one.
UNVERIFIABLE = ["expired", "wrong-name", "self-signed", "unknown-issuer", "partial-chain"]

_authority = None


def setUpModule():
    """The test's authority as the system's store, in this mount namespace
    alone; outside one, the host's own store would be replaced."""
    global _authority
    if os.environ.get("FORECAST_NAMESPACE_ACTIVE") != "1":
        raise RuntimeError("run inside tests/service/forecast_namespace.sh: the tests replace "
                           "the system's certificate bundle there")
    _authority = tempfile.mkdtemp(prefix="forecast-authority-")
    os.chmod(_authority, 0o755)
    bundle = test_pki.make(_authority, e2e.HOST)
    if os.path.exists(BUNDLE):
        subprocess.run(["mount", "--bind", bundle, BUNDLE], check=True)
    else:
        # No bundle on this system: a folder of the test's own in its place.
        subprocess.run(["mount", "-t", "tmpfs", "forecast-certs", os.path.dirname(BUNDLE)],
                       check=True)
        shutil.copyfile(bundle, BUNDLE)


def tearDownModule():
    subprocess.run(["umount", BUNDLE if os.path.isfile(BUNDLE) else os.path.dirname(BUNDLE)],
                   check=False)
    shutil.rmtree(_authority, ignore_errors=True)


def expected_request():
    """The program's request, as the service reads it inside the TLS session."""
    return e2e.expected_request(QUERY).replace(b"http://", b"https://")


class TlsService:
    """tls_service.py on ADDRESS:443 with one certificate and one mode."""

    def __init__(self, folder, certificate, mode, *args, address="127.0.0.1"):
        self.record = os.path.join(folder, "request.bin")
        ready = os.path.join(folder, "service.ready")
        chain = os.path.join(_authority, certificate + ".chain.pem")
        key = os.path.join(_authority, certificate + ".key.pem")
        self.process = subprocess.Popen([sys.executable, TLS_SERVICE, "--address", address,
                                         "--cert", chain, "--key", key, "--mode", mode,
                                         "--record", self.record, "--ready", ready, *args])
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the TLS service did not start")
            time.sleep(0.02)

    def request(self):
        """What the program sent inside the session; nothing before one."""
        if not os.path.exists(self.record):
            return b""
        with open(self.record, "rb") as record:
            return record.read()

    def stop(self):
        self.process.kill()
        wait_process(self.process, "the TLS service to end", timeout=10)


class HttpsTestCase(e2e.Detached, e2e.ForecastTestCase):
    # The rows without a console, each with the system's line end.
    LINE_END = b"\r\n"

    def setUp(self):
        super().setUp()
        # The service's files beside the program's folder, which then holds
        # only what the program writes.
        self.service_root = tempfile.mkdtemp(prefix="forecast-tls-service-")
        self.addCleanup(shutil.rmtree, self.service_root, True)

    def lines(self, output):
        # Wine's Schannel reports a failing record with GnuTLS's own
        # perror(), straight to the Unix standard error, between the rows.
        kept = b"".join(line for line in output.splitlines(keepends=True)
                        if not line.startswith(b"GnuTLS error: "))
        return super().lines(kept)

    def serve_tls(self, certificate="good", mode="answer", *args, address="127.0.0.1"):
        folder = tempfile.mkdtemp(dir=self.service_root)
        service = TlsService(folder, certificate, mode, *args, address=address)
        self.addCleanup(service.stop)
        return service

    def assert_saved(self, result, size, status=0):
        """The run counted and saved SIZE bytes of the answer and ended with STATUS."""
        self.assertEqual(result.returncode, status, result.stderr[-300:])
        lines = self.lines(result.stderr)
        self.assertEqual(lines[6:11], ["", "Connecting...", "Requesting data...",
                                       "Receiving data...", " %d bytes retrieved." % size])
        self.assertEqual(lines[11], "Writing data file %s..." % SAVED)
        self.assertEqual(lines[12], ERROR_57 if status == 57 else "Completed.  End run.")
        self.assertEqual(self.file_bytes(SAVED),
                         forecast_service.make_answer(size) + b"\r\n")

    def assert_refused_at_connect(self, result, status, row):
        """The run ended right after "Connecting...", with nothing saved."""
        self.assertEqual(result.returncode, status, result.stderr[-300:])
        self.assertEqual(self.lines(result.stderr)[6:], ["", "Connecting...", row])
        self.assertEqual(os.listdir(self.workdir), [])


class WineHttpsExchangeTest(HttpsTestCase):
    def test_verified_service_saves_the_page(self):
        # The chain runs through an intermediate that the service sends.
        service = self.serve_tls("good", "answer", "--size", "23456")
        result = self.run_detached(QUERY)
        self.assert_saved(result, 23456)
        self.assertEqual(service.request(), expected_request())

    def test_large_answer_in_many_records_is_saved_exactly(self):
        size = 3 * 1000 * 1000
        self.serve_tls("good", "answer", "--size", str(size))
        self.assert_saved(self.run_detached(QUERY), size)

    def test_unverifiable_certificate_ends_the_run_before_the_request(self):
        for certificate in UNVERIFIABLE:
            with self.subTest(certificate=certificate):
                service = self.serve_tls(certificate, "answer")
                result = self.run_detached(QUERY)
                self.assert_refused_at_connect(result, NOT_VERIFIED, ERROR_NOT_VERIFIED)
                self.assertEqual(service.request(), b"", "the request went to " + certificate)
                service.stop()

    def test_handshake_cut_short_ends_the_run_before_the_request(self):
        service = self.serve_tls("good", "cut")
        result = self.run_detached(QUERY)
        self.assert_refused_at_connect(result, NOT_VERIFIED, ERROR_NOT_VERIFIED)
        self.assertEqual(service.request(), b"")

    def test_fatal_alert_in_the_answer_keeps_the_bytes_before_it(self):
        self.serve_tls("good", "alert", "--size", "9000")
        result = self.run_detached(QUERY)
        self.assert_saved(result, 9000, status=57)
        # Schannel itself refused the record (Wine says so on the Unix
        # standard error): the run did not merely see the connection end.
        self.assertIn(b"GnuTLS error: ", result.stderr)

    def test_end_without_close_notify_keeps_the_bytes_and_fails(self):
        # In HTTP/1.0 without a length only close_notify tells the whole
        # answer from a cut one.
        self.serve_tls("good", "no-notify", "--size", "9000")
        result = self.run_detached(QUERY)
        self.assert_saved(result, 9000, status=57)
        # No record was refused: the end itself is the failure.
        self.assertNotIn(b"GnuTLS error: ", result.stderr)


class WineHttpsSilentHandshakeTest(HttpsTestCase):
    def test_service_silent_during_the_handshake_times_out(self):
        self.serve_tls("good", "silent")
        started = time.monotonic()
        result = self.run_detached(QUERY)
        waited = time.monotonic() - started
        self.assert_refused_at_connect(result, 24, ERROR_24)
        # One wait of the channel's time-out (58.6 s), not the minute twice.
        self.assertGreater(waited, 58.0, "waited %.1f s" % waited)
        self.assertLess(waited, 100.0, "waited %.1f s" % waited)


class TunnelExchange:
    """CONNECT through the suite's proxy (a ProxyTestCase) to the TLS
    service, which only the proxy can reach."""

    refused_status = None

    def serve_behind_proxy(self, size=300):
        return self.serve_tls("good", "answer", "--size", str(size),
                              address=proxy_e2e.SERVICE_ADDRESS)

    def test_page_is_saved_through_the_tunnel(self):
        service = self.serve_behind_proxy(23456)
        result = self.run_without_terminal({"https_proxy": self.setting()}, QUERY)
        self.assert_saved(result, 23456)
        # The service gets the program's own request: the proxy sees only
        # ciphertext, and no line of the tunnel's request goes inside.
        self.assertEqual(service.request(), expected_request())

    def test_credentials_go_to_the_proxy_only(self):
        service = self.serve_behind_proxy()
        result = self.run_without_terminal(
            {"https_proxy": self.setting(self.auth_port, self.credentials_in_setting)}, QUERY)
        self.assert_saved(result, 300)
        self.assertEqual(service.request(), expected_request())
        self.assertNotIn(self.credentials[1].encode(), result.stderr + result.stdout)

    def test_refused_tunnel_saves_the_proxys_answer(self):
        service = self.serve_behind_proxy()
        result = self.run_without_terminal({"https_proxy": self.setting(self.auth_port)}, QUERY)
        self.assertEqual(result.returncode, TUNNEL_REFUSED, result.stderr[-300:])
        self.assertEqual(self.lines(result.stderr)[-1], ERROR_TUNNEL_REFUSED)
        saved = self.file_bytes(SAVED)
        self.assertTrue(saved.startswith(self.refused_status), saved[:200])
        self.assertEqual(service.request(), b"")


class WineHttpsTinyproxyTest(TunnelExchange, HttpsTestCase, proxy_e2e.ProxyTestCase):
    proxy_class = proxies.Tinyproxy
    refused_status = b"HTTP/1.0 407 Proxy Authentication Required\r\n"


class WineHttpsSquidTest(TunnelExchange, HttpsTestCase, proxy_e2e.ProxyTestCase):
    proxy_class = proxies.Squid
    port = proxy_e2e.SquidTest.port
    auth_port = proxy_e2e.SquidTest.auth_port
    credentials = proxy_e2e.SquidTest.credentials
    credentials_in_setting = proxy_e2e.SquidTest.credentials_in_setting
    refused_status = b"HTTP/1.1 407 Proxy Authentication Required\r\n"


if __name__ == "__main__":
    unittest.main(verbosity=2)
