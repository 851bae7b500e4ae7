#!/usr/bin/env python3
"""End-to-end tests of a program built for https, against a local TLS
service (tests/service/tls_service.py) whose certificates are made at test
time (tests/service/test_pki.py).

Each test makes the test root the system's trust store, inside the test's
own mount namespace only: a tmpfs over /etc/ssl/certs that holds the root as
ca-certificates.crt, so that nothing of the system's trust is used. Run
inside tests/service/forecast_namespace.sh, as the other suites:

  FORECAST_BINARY=build/https/src/forecast FORECAST_HOST=forecast.example.net \\
    tests/service/forecast_namespace.sh forecast.example.net \\
    python3 tests/e2e/https/tls_e2e.py [SUITE]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service"))

import forecast_service  # noqa: E402
import proxies  # noqa: E402
import test_pki  # noqa: E402
from forecast_e2e import (BINARY, HOST, LAUNCHER, TITLE, Detached,  # noqa: E402
                          ForecastTestCase)
from harness import wait_process  # noqa: E402
from proxy_e2e import PROXY_HOSTS, SERVICE_ADDRESS, ProxyTestCase  # noqa: E402

TLS_SERVICE = os.path.join(HERE, "..", "..", "service", "tls_service.py")
QUERY = "12345"
STORE = "/etc/ssl/certs"
NOT_VERIFIED = "Error 77: Service not verified.  End run."
ERROR_57 = "Error 57: Device I/O error.  End run."
ERROR_70 = "Error 70: Permission denied.  End run."
# The trust settings that the caller's environment may hold: every test
# says itself which it wants.
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR")

PKI = None


def setUpModule():
    global PKI
    PKI = tempfile.mkdtemp(prefix="forecast-pki-")
    os.chmod(PKI, 0o755)
    test_pki.make(PKI, HOST)
    for name in TRUST_VARIABLES:
        os.environ.pop(name, None)


def tearDownModule():
    shutil.rmtree(PKI, ignore_errors=True)


def expected_request(query=QUERY):
    return ("GET https://%s/cgi-bin/findweather/getForecast?query=%s&brivaneSelect=WEATHER"
            " HTTP/1.0\r\nReferer: https://%s/\r\nUser-Agent: Brivane for Windows v1.00\r\n\r\n"
            % (HOST, query, HOST)).encode("latin-1")


def mount_tmpfs(path):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", path], check=True)


def unmount(path):
    subprocess.run(["umount", path], check=True)


class TlsService:
    """The TLS service on port 443, presenting the chain of one PKI case."""

    def __init__(self, workdir, case="good", *args, address="127.0.0.1"):
        self.record = os.path.join(workdir, "request.bin")
        ready = os.path.join(workdir, "service.ready")
        self.process = subprocess.Popen([
            sys.executable, TLS_SERVICE, "--address", address,
            "--cert", os.path.join(PKI, case + ".chain.pem"),
            "--key", os.path.join(PKI, case + ".key.pem"),
            "--record", self.record, "--ready", ready, *args])
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the TLS service did not start")
            time.sleep(0.02)

    def request(self):
        if not os.path.exists(self.record):
            return b""
        with open(self.record, "rb") as record:
            return record.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        wait_process(self.process, "the TLS service to end", timeout=10)


class TrustedRoot:
    """The test root is the system's trust store for the test."""

    def setUp(self):
        super().setUp()
        mount_tmpfs(STORE)
        self.addCleanup(unmount, STORE)
        shutil.copy(os.path.join(PKI, "root.pem"), os.path.join(STORE, "ca-certificates.crt"))
        # Beside the program's folder, which then holds only what it writes.
        self.service_root = tempfile.mkdtemp(prefix="forecast-tls-")
        self.addCleanup(shutil.rmtree, self.service_root, True)

    def serve_tls(self, case="good", *args, address="127.0.0.1"):
        folder = tempfile.mkdtemp(dir=self.service_root)
        service = TlsService(folder, case, *args, address=address)
        self.addCleanup(service.stop)
        return service

    def fetched_rows(self, count):
        return ["", "Connecting...", "Requesting data...", "Receiving data...",
                " %d bytes retrieved." % count, "Writing data file %s.html..." % QUERY]

    def assert_not_verified(self, service, result):
        """The run ended after "Connecting...": nothing sent, no file."""
        self.assertEqual(result.returncode, 77, result.stderr)
        lines = self.lines(result.stderr)
        self.assertEqual(lines[6:], ["", "Connecting...", NOT_VERIFIED])
        self.assertEqual(os.listdir(self.workdir), [])
        self.assertEqual(service.request(), b"")

    def assert_cut_answer(self, result, size):
        """57, and the bytes that came before the end saved."""
        self.assertEqual(result.returncode, 57, result.stderr)
        lines = self.lines(result.stderr)
        self.assertEqual(lines[6:], self.fetched_rows(size) + [ERROR_57])
        self.assertEqual(self.file_bytes(QUERY + ".html"),
                         forecast_service.make_answer(size) + b"\r\n")


class HttpsExchangeTest(TrustedRoot, Detached, ForecastTestCase):
    def test_forecast_is_saved_over_tls(self):
        service = self.serve_tls("good", "--size", "23456")
        term = self.run_forecast(QUERY)
        self.assertEqual(term.wait_for_exit(), 0, "\n".join(term.rows()))
        rows = term.rows()
        self.assert_banner(rows)
        # The handshake is part of connecting: the same rows as over HTTP.
        self.assert_rows(rows, ["", TITLE, rows[2], rows[3], rows[4], "", "", "Connecting...",
                                "Requesting data...", "Receiving data...",
                                " 23456 bytes retrieved.", "Writing data file 12345.html...",
                                "Completed.  End run."])
        self.assertEqual(service.request(), expected_request())
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(23456) + b"\r\n")

    def test_a_large_answer_arrives_whole(self):
        size = 3 * 1024 * 1024 + 17
        self.serve_tls("good", "--size", str(size))
        result = self.run_detached(QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.file_bytes("12345.html"),
                         forecast_service.make_answer(size) + b"\r\n")

    def test_version_names_the_scheme(self):
        result = self.run_detached("--version")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.rstrip().endswith(b" (https)"), result.stdout)


class CertificateTest(TrustedRoot, Detached, ForecastTestCase):
    """Every chain that does not verify ends the run with 77, nothing sent."""

    def check_refused(self, case):
        service = self.serve_tls(case)
        self.assert_not_verified(service, self.run_detached(QUERY))

    def test_expired_certificate_gives_77(self):
        self.check_refused("expired")

    def test_wrong_name_gives_77(self):
        self.check_refused("wrong-name")

    def test_self_signed_certificate_gives_77(self):
        self.check_refused("self-signed")

    def test_unknown_issuer_gives_77(self):
        self.check_refused("unknown-issuer")

    def test_partial_chain_gives_77(self):
        self.check_refused("partial-chain")

    def test_handshake_cut_short_gives_77(self):
        service = self.serve_tls("good", "--mode", "cut")
        self.assert_not_verified(service, self.run_detached(QUERY))

    def test_without_the_root_in_the_store_the_good_chain_gives_77(self):
        os.unlink(os.path.join(STORE, "ca-certificates.crt"))
        self.check_refused("good")


class AnswerEndTest(TrustedRoot, Detached, ForecastTestCase):
    """How the answer ends decides the exit code; the bytes stay either way."""

    def test_close_notify_is_a_clean_end(self):
        self.serve_tls("good", "--mode", "answer", "--size", "5000")
        result = self.run_detached(QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.lines(result.stderr)[6:],
                         self.fetched_rows(5000) + ["Completed.  End run."])

    def test_end_without_close_notify_gives_57_and_keeps_the_bytes(self):
        self.serve_tls("good", "--mode", "no-notify", "--size", "5000")
        self.assert_cut_answer(self.run_detached(QUERY), 5000)

    def test_fatal_alert_in_the_answer_gives_57_and_keeps_the_bytes(self):
        # The service keeps the connection open for 30 s after its alert:
        # the alert itself must end the run.
        self.serve_tls("good", "--mode", "alert", "--size", "70000")
        started = time.monotonic()
        result = self.run_detached(QUERY)
        self.assertLess(time.monotonic() - started, 20)
        self.assert_cut_answer(result, 70000)

    def test_reset_in_the_answer_gives_57_and_keeps_the_bytes(self):
        self.serve_tls("good", "--mode", "reset", "--size", "70000")
        self.assert_cut_answer(self.run_detached(QUERY), 70000)


class SilentHandshakeTest(TrustedRoot, Detached, ForecastTestCase):
    def test_service_silent_in_the_handshake_gives_24_after_the_wait(self):
        service = self.serve_tls("good", "--mode", "silent")
        started = time.monotonic()
        result = self.run_detached(QUERY)
        waited = time.monotonic() - started
        self.assertEqual(result.returncode, 24, result.stderr)
        self.assertEqual(self.lines(result.stderr)[6:],
                         ["", "Connecting...", "Error 24: Device timeout.  End run."])
        self.assertEqual(os.listdir(self.workdir), [])
        self.assertEqual(service.request(), b"")
        # The handshake's wait is the channel's minute.
        self.assertGreater(waited, 59.5)
        self.assertLess(waited, 75)


class TrustStoreTest(TrustedRoot, Detached, ForecastTestCase):
    """Where the program finds its trust: the environment's settings, and the
    bundle where another distribution keeps it."""

    def setUp(self):
        super().setUp()
        # The system's store holds nothing that the service's chain leads to.
        os.unlink(os.path.join(STORE, "ca-certificates.crt"))

    def run_with(self, variables):
        env = dict(os.environ)
        env.update(variables)
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, QUERY]
        return subprocess.run(["setsid", *words], cwd=self.workdir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=120)

    def test_ssl_cert_file_names_the_trust_store(self):
        service = self.serve_tls("good")
        result = self.run_with({"SSL_CERT_FILE": os.path.join(PKI, "root.pem")})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(service.request(), expected_request())

    def test_ssl_cert_dir_names_the_trust_store(self):
        service = self.serve_tls("good")
        folder = tempfile.mkdtemp(dir=self.service_root)
        root = os.path.join(PKI, "root.pem")
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", root],
                                capture_output=True, text=True, check=True).stdout.strip()
        shutil.copy(root, os.path.join(folder, digest + ".0"))
        result = self.run_with({"SSL_CERT_DIR": folder})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(service.request(), expected_request())

    def test_ssl_cert_file_that_trusts_nothing_of_the_service_gives_77(self):
        service = self.serve_tls("good")
        elsewhere = os.path.join(self.service_root, "other.pem")
        shutil.copy(os.path.join(PKI, "self-signed.chain.pem"), elsewhere)
        result = self.run_with({"SSL_CERT_FILE": elsewhere})
        self.assert_not_verified(service, result)

    def test_bundle_where_another_distribution_keeps_it(self):
        # /etc/ssl of the test only: the Debian bundle is gone, and the root
        # lies where openSUSE, or Alpine and Arch, keep theirs.
        for name in ("ca-bundle.pem", "cert.pem"):
            with self.subTest(bundle=name):
                mount_tmpfs("/etc/ssl")
                try:
                    shutil.copy(os.path.join(PKI, "root.pem"), os.path.join("/etc/ssl", name))
                    service = self.serve_tls("good")
                    result = self.run_with({})
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(service.request(), expected_request())
                    service.stop()
                    for saved in os.listdir(self.workdir):
                        os.unlink(os.path.join(self.workdir, saved))
                finally:
                    unmount("/etc/ssl")


class TunnelTestCase(TrustedRoot, ProxyTestCase):
    """An https build through a proxy: CONNECT, then TLS with the service,
    which only the proxy finds (at 127.0.0.2:443)."""

    refused_status = None
    unreachable_status = None

    def serve_behind_proxy_tls(self, size=300):
        return self.serve_tls("good", "--size", str(size), address=SERVICE_ADDRESS)

    def test_forecast_is_saved_through_the_tunnel(self):
        service = self.serve_behind_proxy_tls(23456)
        for variables in ({"https_proxy": self.setting()}, {"HTTPS_PROXY": self.setting()},
                          {"all_proxy": self.setting()}):
            with self.subTest(variables=variables):
                self.clear_workdir()
                before = len(service.request())
                result = self.run_without_terminal(variables, QUERY)
                self.assertEqual(result.returncode, 0, result.stderr)
                # The service gets the program's own request: the tunnel
                # passes the bytes through untouched.
                self.assertEqual(service.request()[before:], expected_request())
                self.assertEqual(self.file_bytes(QUERY + ".html"),
                                 forecast_service.make_answer(23456) + b"\r\n")

    def test_credentials_go_to_the_proxy_only(self):
        service = self.serve_behind_proxy_tls()
        result = self.run_without_terminal(
            {"https_proxy": self.setting(self.auth_port, self.credentials_in_setting)}, QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(service.request(), expected_request())
        self.assertNotIn(self.credentials[1].encode(), result.stderr + result.stdout)

    def test_missing_credentials_refuse_the_tunnel_with_70(self):
        service = self.serve_behind_proxy_tls()
        result = self.run_without_terminal({"https_proxy": self.setting(self.auth_port)}, QUERY)
        self.assert_refused(result, self.refused_status)
        self.assertEqual(service.request(), b"")

    def test_unreachable_service_refuses_the_tunnel_with_70(self):
        # Nothing listens behind the proxy.
        result = self.run_without_terminal({"https_proxy": self.setting()}, QUERY)
        self.assert_refused(result, self.unreachable_status)

    def test_http_proxy_is_not_read_for_https(self):
        # The program's own look-up leads to 127.0.0.1, where nothing
        # listens: without the https proxy the service cannot be reached.
        self.serve_behind_proxy_tls()
        result = self.run_without_terminal({"http_proxy": self.setting()}, QUERY)
        self.assertEqual(result.returncode, 57, result.stderr)
        self.assertEqual(os.listdir(self.workdir), [])

    def test_hosts_that_no_proxy_names_are_reached_directly(self):
        behind = self.serve_behind_proxy_tls()
        direct = self.serve_tls("good")
        result = self.run_without_terminal({"https_proxy": self.setting(), "no_proxy": HOST},
                                           QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(direct.request(), expected_request())
        self.assertEqual(behind.request(), b"")

    def assert_refused(self, result, status):
        self.assertEqual(result.returncode, 70, result.stderr)
        saved = self.file_bytes(QUERY + ".html")
        # `head` shows why.
        self.assertTrue(saved.startswith(status), saved[:200])
        lines = self.lines(result.stderr)
        self.assertEqual(lines[6:], ["", "Connecting...", " %d bytes retrieved." % (len(saved) - 2),
                                     "Writing data file %s.html..." % QUERY, ERROR_70])


class TinyproxyTunnelTest(TunnelTestCase):
    proxy_class = proxies.Tinyproxy
    refused_status = b"HTTP/1.0 407 Proxy Authentication Required\r\n"
    unreachable_status = b"HTTP/1.0 500 Unable to connect\r\n"


class SquidTunnelTest(TunnelTestCase):
    proxy_class = proxies.Squid
    port = 3128
    auth_port = 3129
    credentials = ("forecast", "p@ss:w%rd/")
    credentials_in_setting = "forecast:p%40ss%3Aw%25rd%2F"
    refused_status = b"HTTP/1.1 407 Proxy Authentication Required\r\n"
    unreachable_status = b"HTTP/1.1 503 Service Unavailable\r\n"


if __name__ == "__main__":
    unittest.main()
