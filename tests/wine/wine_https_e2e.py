#!/usr/bin/env python3
"""The end-to-end tests of tests/e2e/https/tls_e2e.py, run against
forecast.exe built for https (Schannel), under Wine.

Wine's crypt32 builds the system store from the host's bundle,
/etc/ssl/certs/ca-certificates.crt, which the suites replace with their
test root inside the test's mount namespace: the program trusts that root
and nothing else. Wine's own Schannel lets every certificate fault through
(expired, wrong name, self-signed, unknown issuer, partial chain), so the
certificate suite shows the program's own check of the chain. Where Wine
or Windows differs, WINE_DIFFERENCES says why.

Run it through tests/wine/run-e2e.sh with FORECAST_WINE_E2E_SCRIPT naming
this file, against an https build (FORECAST_WIN32_BUILD); run-tests.sh does.
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "https"))

import tls_e2e as tls  # noqa: E402
from wine_e2e import WineLaunch  # noqa: E402

setUpModule = tls.setUpModule
tearDownModule = tls.tearDownModule

WINE_DIFFERENCES = {
    "TrustStoreTest":
        "SSL_CERT_FILE, SSL_CERT_DIR and the other distributions' bundle paths are the "
        "POSIX program's (OpenSSL); the Windows program trusts the system store alone, "
        "which the other suites here replace.",
}

# Wine's Schannel reports a record that it refuses with GnuTLS's own
# perror(), straight to the Unix standard error, between the program's rows.
GNUTLS_REPORT = b"GnuTLS error: "


class WineRows:
    # The rows without a console, each with the system's line end.
    LINE_END = b"\r\n"

    def lines(self, output):
        kept = b"".join(line for line in output.splitlines(keepends=True)
                        if not line.startswith(GNUTLS_REPORT))
        return super().lines(kept)


class WineHttpsExchangeTest(WineRows, WineLaunch, tls.HttpsExchangeTest):
    def test_hello_names_the_host(self):
        # Schannel sends the name that the session was made for (SNI).
        names = os.path.join(self.service_root, "server-names.txt")
        self.serve_tls("good", "--server-names", names)
        result = self.run_detached(tls.QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(names) as seen:
            self.assertEqual(seen.read(), tls.HOST + "\n")


class WineCertificateTest(WineRows, tls.CertificateTest):
    def test_without_the_root_in_the_store_the_good_chain_gives_77(self):
        # Wine's crypt32 takes the host's roots into its store once, when a
        # Wine server starts, and keeps them while that server runs: the
        # server that ran the tests before, with the root in the bundle,
        # ends first, so that the program's own server reads the bundle as
        # this test leaves it.
        subprocess.run([os.environ["FORECAST_WINESERVER"], "-w"], check=True, timeout=60)
        super().test_without_the_root_in_the_store_the_good_chain_gives_77()


class WineAnswerEndTest(WineRows, tls.AnswerEndTest):
    def test_end_without_close_notify_is_no_refused_record(self):
        # The 57 comes from the end itself, not from a record that Schannel
        # refused (which Wine would report).
        self.serve_tls("good", "--mode", "no-notify", "--size", "5000")
        result = self.run_detached(tls.QUERY)
        self.assert_cut_answer(result, 5000)
        self.assertNotIn(GNUTLS_REPORT, result.stderr)


@unittest.skip(WINE_DIFFERENCES["TrustStoreTest"])
class WineTrustStoreTest(WineRows, tls.TrustStoreTest):
    pass


class WineSilentHandshakeTest(WineRows, tls.SilentHandshakeTest):
    pass


class WineTinyproxyTunnelTest(WineRows, tls.TinyproxyTunnelTest):
    pass


class WineSquidTunnelTest(WineRows, tls.SquidTunnelTest):
    pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
