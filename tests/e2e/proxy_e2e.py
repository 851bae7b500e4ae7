#!/usr/bin/env python3
"""End-to-end tests of the program behind an HTTP proxy: tinyproxy and squid
as Debian packages them (scripts/install-deps.sh installs both), started by
the tests inside the private network namespace.

The service listens on 127.0.0.2, an address that only the proxy's own hosts
file gives for the service host. The program's /etc/hosts gives 127.0.0.1,
where nothing listens unless a test starts a stand-in there to catch a
direct connection: without a proxy the service cannot be reached. Run inside
tests/service/forecast_namespace.sh, as forecast_e2e.py:

  FORECAST_BINARY=build/forecast FORECAST_HOST=forecast.example.net \\
    tests/service/forecast_namespace.sh forecast.example.net \\
    python3 tests/e2e/proxy_e2e.py
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "service"))

import proxies  # noqa: E402
from forecast_e2e import (BINARY, HOST, LAUNCHER, TITLE, Detached,  # noqa: E402
                          ForecastTestCase, Service, expected_request, forecast_service)
from lookup_e2e import DnsServer  # noqa: E402
from syn_watcher import SynWatcher  # noqa: E402
from terminal import Terminal  # noqa: E402

# Where the service listens, for the proxy's eyes only.
SERVICE_ADDRESS = "127.0.0.2"
PROXY_HOSTS = "127.0.0.1\tlocalhost\n%s\t%s\n" % (SERVICE_ADDRESS, HOST)
QUERY = "12345"
PATH = "/cgi-bin/findweather/getForecast?query=%s&brivaneSelect=WEATHER" % QUERY
ERROR_5 = "Error 5: Illegal function call.  End run."
ERROR_57 = "Error 57: Device I/O error.  End run."


def request_lines():
    """The program's request lines 2 and 3, as a proxy passes them on."""
    return ("Referer: http://%s/\r\nUser-Agent: Brivane for Windows v1.00\r\n" % HOST)


def tinyproxy_forwarded_request():
    """What tinyproxy sends the service for the program's request: the
    request line in origin form, a Host line and its own Connection line
    before the program's lines."""
    return ("GET %s HTTP/1.0\r\nHost: %s\r\nConnection: close\r\n%s\r\n"
            % (PATH, HOST, request_lines())).encode("latin-1")


class ProxyTestCase(Detached, ForecastTestCase):
    """One proxy for the whole suite, the service behind it for each test."""

    proxy_class = proxies.Tinyproxy
    port = 8888
    auth_port = 8889
    credentials = ("forecast", "s3cret")
    # The same credentials as the setting holds them.
    credentials_in_setting = "forecast:s3cret"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not proxies.available(cls.proxy_class):
            raise AssertionError("%s is not installed: scripts/install-deps.sh installs it"
                                 % cls.proxy_class.program)
        # The proxy drops root for an account of its own, which must reach
        # its folder.
        cls.proxy_root = tempfile.mkdtemp(prefix="forecast-proxy-")
        os.chmod(cls.proxy_root, 0o755)
        cls.proxy = cls.proxy_class(cls.proxy_root, PROXY_HOSTS, cls.port, cls.auth_port,
                                    cls.credentials)
        try:
            cls.proxy.start()
        except BaseException:
            shutil.rmtree(cls.proxy_root, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        shutil.rmtree(cls.proxy_root, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        # The services' files go beside the program's folder, which then
        # holds only what the program writes.
        self.service_root = tempfile.mkdtemp(prefix="forecast-services-")
        self.addCleanup(shutil.rmtree, self.service_root, True)

    def start_service(self, name, *args):
        folder = os.path.join(self.service_root, name)
        os.mkdir(folder)
        service = Service(folder, *args)
        self.addCleanup(service.stop)
        return service

    def serve_behind_proxy(self, size=300):
        """The service where only the proxy finds it."""
        return self.start_service("behind-proxy", "--address", SERVICE_ADDRESS,
                                  "--size", str(size))

    def serve_directly(self, size=200):
        """A stand-in where the program's own look-up leads: it catches a
        connection that passed the proxy by."""
        return self.start_service("direct", "--size", str(size))

    def setting(self, port=None, credentials=None):
        text = "http://"
        if credentials:
            text += credentials + "@"
        return text + "127.0.0.1:%d" % (port or self.port)

    def environment(self, variables):
        env = dict(os.environ)
        env.update(variables)
        return env

    def run_in_terminal(self, variables, *args):
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, *args]
        self.terminal = Terminal(" ".join(shlex.quote(w) for w in words), self.workdir,
                                 env=variables)
        return self.terminal

    def run_without_terminal(self, variables, *args):
        words = ([LAUNCHER] if LAUNCHER else []) + [BINARY, *args]
        return subprocess.run(["setsid", *words], cwd=self.workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.environment(variables), timeout=120)

    def received(self, service):
        """What the service has been sent so far."""
        return service.request() if os.path.exists(service.record) else b""

    def clear_workdir(self):
        for name in os.listdir(self.workdir):
            os.unlink(os.path.join(self.workdir, name))

    def assert_fetched_rows(self, lines, count):
        self.assertEqual(lines[6:], ["", "Connecting...", "Requesting data...",
                                     "Receiving data...", " %d bytes retrieved." % count,
                                     "Writing data file %s.html..." % QUERY,
                                     "Completed.  End run."])


class ProxyExchange:
    """What every proxy must do for the program, for the suite of each proxy
    (a ProxyTestCase), which says how its proxy passes a request and an
    answer on."""

    def forwarded_request(self):
        """The bytes that the proxy sends the service for the program's request."""
        raise NotImplementedError

    def answer_through_proxy(self, answer):
        """The bytes that the proxy hands the program for the service's ANSWER."""
        raise NotImplementedError

    # The status lines of the proxy's own answers to missing and to wrong
    # credentials, and for a service that it cannot reach.
    missing_credentials_status = None
    wrong_credentials_status = None
    unreachable_service_status = None

    def assert_saved_through_proxy(self, service, size):
        self.assertEqual(self.received(service), self.forwarded_request())
        self.assertEqual(self.file_bytes(QUERY + ".html"),
                         self.answer_through_proxy(forecast_service.make_answer(size)) + b"\r\n")

    def test_forecast_is_saved_through_the_proxy(self):
        service = self.serve_behind_proxy(23456)
        term = self.run_in_terminal({"http_proxy": self.setting()}, QUERY)
        self.assertEqual(term.wait_for_exit(), 0, "\n".join(term.rows()))
        rows = term.rows()
        self.assert_banner(rows)
        saved_size = len(self.answer_through_proxy(forecast_service.make_answer(23456)))
        self.assert_rows(rows, ["", TITLE, rows[2], rows[3], rows[4], "", "", "Connecting...",
                                "Requesting data...", "Receiving data...",
                                " %d bytes retrieved." % saved_size,
                                "Writing data file %s.html..." % QUERY, "Completed.  End run."])
        self.assert_saved_through_proxy(service, 23456)

    def test_credentials_that_the_proxy_requires(self):
        service = self.serve_behind_proxy()
        result = self.run_without_terminal(
            {"http_proxy": self.setting(self.auth_port, self.credentials_in_setting)}, QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_fetched_rows(self.lines(result.stderr),
                                 len(self.answer_through_proxy(forecast_service.make_answer(300))))
        # The proxy keeps the credentials to itself: the service gets the
        # same bytes as without them.
        self.assert_saved_through_proxy(service, 300)
        self.assertNotIn(self.credentials[1].encode(), result.stderr + result.stdout)

    def test_missing_or_wrong_credentials_save_the_proxys_answer(self):
        service = self.serve_behind_proxy()
        cases = [(None, self.missing_credentials_status),
                 (self.credentials[0] + ":wrong-one", self.wrong_credentials_status)]
        for credentials, status in cases:
            with self.subTest(credentials=credentials):
                self.clear_workdir()
                result = self.run_without_terminal(
                    {"http_proxy": self.setting(self.auth_port, credentials)}, QUERY)
                # An answer like any other: counted, saved, and no error.
                self.assertEqual(result.returncode, 0, result.stderr)
                saved = self.file_bytes(QUERY + ".html")
                self.assertTrue(saved.startswith(status), saved[:200])
                self.assert_fetched_rows(self.lines(result.stderr), len(saved) - 2)
                self.assertNotIn(b"wrong-one", result.stderr + result.stdout)
        self.assertEqual(self.received(service), b"")

    def test_proxys_error_page_for_an_unreachable_service_is_saved(self):
        # No service listens behind the proxy: the proxy answers for it.
        result = self.run_without_terminal({"http_proxy": self.setting()}, QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        saved = self.file_bytes(QUERY + ".html")
        self.assertTrue(saved.startswith(self.unreachable_service_status), saved[:200])
        self.assertTrue(saved.endswith(b"\r\n"))
        self.assert_fetched_rows(self.lines(result.stderr), len(saved) - 2)


class TinyproxyTest(ProxyExchange, ProxyTestCase):
    proxy_class = proxies.Tinyproxy
    missing_credentials_status = b"HTTP/1.0 407 Proxy Authentication Required\r\n"
    # tinyproxy answers wrong credentials as a web server would.
    wrong_credentials_status = b"HTTP/1.0 401 Unauthorized\r\n"
    unreachable_service_status = b"HTTP/1.0 500 Unable to connect\r\n"

    def forwarded_request(self):
        return tinyproxy_forwarded_request()

    def answer_through_proxy(self, answer):
        return answer

    def setting_forms(self):
        """Settings that all lead to the proxy."""
        return [
            {"http_proxy": "127.0.0.1:%d" % self.port},
            {"http_proxy": "http://127.0.0.1:%d/" % self.port},
            {"http_proxy": "HTTP://localhost:%d" % self.port},
            {"all_proxy": "http://127.0.0.1:%d" % self.port},
            {"ALL_PROXY": "http://127.0.0.1:%d" % self.port},
            {"http_proxy": "", "all_proxy": "http://127.0.0.1:%d" % self.port},
            {"http_proxy": self.setting(), "no_proxy": "other.test,ample.net,.%s.test" % HOST},
        ]

    def test_each_form_of_the_setting_reaches_the_proxy(self):
        service = self.serve_behind_proxy()
        for variables in self.setting_forms():
            with self.subTest(variables=variables):
                self.clear_workdir()
                before = len(self.received(service))
                result = self.run_without_terminal(variables, QUERY)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.received(service)[before:], self.forwarded_request())
                self.assertEqual(self.file_bytes(QUERY + ".html"),
                                 forecast_service.make_answer(300) + b"\r\n")

    def test_port_1080_when_the_setting_names_none(self):
        service = self.serve_behind_proxy()
        folder = tempfile.mkdtemp(prefix="forecast-proxy-1080-")
        os.chmod(folder, 0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        proxy = proxies.Tinyproxy(folder, PROXY_HOSTS, 1080).start()
        self.addCleanup(proxy.stop)
        result = self.run_without_terminal({"http_proxy": "http://127.0.0.1"}, QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_saved_through_proxy(service, 300)


class SquidTest(ProxyExchange, ProxyTestCase):
    proxy_class = proxies.Squid
    port = 3128
    auth_port = 3129
    # Bytes that a setting must escape, in the password that squid takes.
    credentials = ("forecast", "p@ss:w%rd/")
    credentials_in_setting = "forecast:p%40ss%3Aw%25rd%2F"
    missing_credentials_status = b"HTTP/1.1 407 Proxy Authentication Required\r\n"
    wrong_credentials_status = b"HTTP/1.1 407 Proxy Authentication Required\r\n"
    unreachable_service_status = b"HTTP/1.1 503 Service Unavailable\r\n"

    def forwarded_request(self):
        # HTTP/1.1 in origin form; the program's lines, then the Host line
        # and squid's own.
        return ("GET %s HTTP/1.1\r\n%sHost: %s\r\nCache-Control: max-age=259200\r\n"
                "Connection: keep-alive\r\n\r\n" % (PATH, request_lines(), HOST)).encode("latin-1")

    def answer_through_proxy(self, answer):
        # Squid answers as HTTP/1.1 and says that it closes the connection.
        head, body = answer.split(b"\r\n\r\n", 1)
        head = head.replace(b"HTTP/1.0 ", b"HTTP/1.1 ", 1)
        return head + b"\r\nConnection: close\r\n\r\n" + body


class ProxySettingTest(ProxyTestCase):
    """Which variables decide the way, and what a setting that cannot be used
    does; tinyproxy stands for any proxy here."""

    def assert_went_directly(self, direct, behind_proxy, before):
        self.assertEqual(direct.request()[before:], expected_request(QUERY))
        self.assertEqual(self.received(behind_proxy), b"")
        self.assertEqual(self.file_bytes(QUERY + ".html"),
                         forecast_service.make_answer(200) + b"\r\n")

    def test_without_a_setting_the_service_cannot_be_reached(self):
        behind_proxy = self.serve_behind_proxy()
        term = self.run_in_terminal({}, QUERY)
        self.assertEqual(term.wait_for_exit(), 57)
        rows = term.rows()
        self.assert_rows(rows, ["", TITLE, rows[2], rows[3], rows[4], "", "", "Connecting...",
                                ERROR_57])
        self.assertEqual(self.received(behind_proxy), b"")
        self.assertEqual(os.listdir(self.workdir), [])

    def test_upper_case_http_proxy_is_not_honoured(self):
        behind_proxy = self.serve_behind_proxy()
        direct = self.serve_directly()
        result = self.run_without_terminal({"HTTP_PROXY": self.setting()}, QUERY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_went_directly(direct, behind_proxy, 0)

    def exception_lists(self):
        """Variables that name the service host among the exceptions."""
        suffix = HOST.split(".", 1)[1]
        return [
            {"no_proxy": HOST},
            {"no_proxy": suffix},
            {"no_proxy": "." + suffix},
            {"no_proxy": "*"},
            {"no_proxy": "other.test, " + HOST.upper()},
            {"NO_PROXY": HOST},
        ]

    def test_hosts_that_no_proxy_names_are_reached_directly(self):
        behind_proxy = self.serve_behind_proxy()
        direct = self.serve_directly()
        for variables in self.exception_lists():
            with self.subTest(variables=variables):
                self.clear_workdir()
                before = len(self.received(direct))
                variables = dict(variables, http_proxy=self.setting())
                result = self.run_without_terminal(variables, QUERY)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_went_directly(direct, behind_proxy, before)

    def unusable_settings(self):
        """A setting of each kind that the program cannot use."""
        return [
            "https://user:secret@127.0.0.1:%d" % self.port,
            "socks5://user:secret@127.0.0.1:1080",
            "socks5h://127.0.0.1:1080",
            "http://user:secret@127.0.0.1:0",
            "http://user:secret@127.0.0.1:65536",
            "http://user:secret@127.0.0.1:88a8",
            "http://[::1:%d" % self.port,
            "http://[proxy.test]:%d" % self.port,
            "http://user:secret@127.0.0.1:%d/proxy" % self.port,
            "http://user:secret%G1@127.0.0.1:" + str(self.port),
            "http://user:se%0Acret@127.0.0.1:" + str(self.port),
            "http://127.0.0.1:%d\r\nX-Injected: secret" % self.port,
        ]

    def test_unusable_settings_end_before_connecting(self):
        behind_proxy = self.serve_behind_proxy()
        direct = self.serve_directly()
        connections = self.proxy.logs().count("Connect (file descriptor")
        for setting in self.unusable_settings():
            with self.subTest(setting=setting):
                result = self.run_without_terminal({"http_proxy": setting}, QUERY)
                self.assertEqual(result.returncode, 5, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.lines(result.stderr)[6:], ["", "Connecting...", ERROR_5])
                self.assertNotIn(b"secret", result.stderr)
                self.assertNotIn(b"se%0Acret", result.stderr)
                self.assertEqual(os.listdir(self.workdir), [])
        # Nothing reached the proxy, the service behind it or the stand-in.
        self.assertEqual(self.received(behind_proxy), b"")
        self.assertEqual(self.received(direct), b"")
        self.assertEqual(self.proxy.logs().count("Connect (file descriptor"), connections)

    def test_unusable_setting_in_a_terminal(self):
        term = self.run_in_terminal({"http_proxy": "socks5://user:secret@127.0.0.1:1080"},
                                    QUERY)
        self.assertEqual(term.wait_for_exit(), 5)
        rows = term.rows()
        self.assert_rows(rows, ["", TITLE, rows[2], rows[3], rows[4], "", "", "Connecting...",
                                ERROR_5])
        self.assertNotIn("secret", "\n".join(rows))

    def test_proxy_that_cannot_be_reached_ends_with_57(self):
        behind_proxy = self.serve_behind_proxy()
        direct = self.serve_directly()
        # Nothing listens on the first; the second name is nowhere.
        for setting in ("http://127.0.0.1:8899", "http://no-such-proxy.test:%d" % self.port):
            with self.subTest(setting=setting):
                result = self.run_without_terminal({"http_proxy": setting}, QUERY)
                self.assertEqual(result.returncode, 57, result.stderr)
                self.assertEqual(self.lines(result.stderr)[6:], ["", "Connecting...", ERROR_57])
                self.assertEqual(os.listdir(self.workdir), [])
        self.assertEqual(self.received(behind_proxy), b"")
        self.assertEqual(self.received(direct), b"")


class ProxyAddressesTest(ProxyTestCase):
    """Every address of the proxy's name is tried, as the service host's
    are, and an IPv6 address in brackets names a proxy."""

    # Where nothing listens: a connect there is refused.
    REFUSING = "127.0.0.3"

    def run_with_hosts(self, hosts, variables):
        path = os.path.join(self.service_root, "hosts")
        with open(path, "w") as f:
            f.write("127.0.0.1\tlocalhost\n" + hosts)
        words = ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
                 path, "setsid"]
        words += ([LAUNCHER] if LAUNCHER else []) + [BINARY, QUERY]
        return subprocess.run(words, cwd=self.workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.environment(variables), timeout=60)

    def start_proxy(self, address, port):
        folder = tempfile.mkdtemp(prefix="forecast-proxy-%s-" % address)
        os.chmod(folder, 0o755)
        self.addCleanup(shutil.rmtree, folder, True)
        proxy = proxies.Tinyproxy(folder, PROXY_HOSTS, port, address=address).start()
        self.addCleanup(proxy.stop)

    def test_a_proxy_name_whose_first_address_refuses(self):
        service = self.serve_behind_proxy()
        port = self.port + 11
        self.start_proxy("127.0.0.2", port)
        watcher = SynWatcher(port)
        self.addCleanup(watcher.stop)
        # The resolver keeps this order: neither address is nearer to the
        # source address, 127.0.0.1, than the other.
        hosts = "%s\tproxy.test\n127.0.0.2\tproxy.test\n" % self.REFUSING
        result = self.run_with_hosts(hosts, {"http_proxy": "http://proxy.test:%d" % port})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(watcher.addresses()[-2:], [self.REFUSING, "127.0.0.2"])
        self.assertEqual(self.received(service), tinyproxy_forwarded_request())
        self.assertEqual(self.file_bytes(QUERY + ".html"),
                         forecast_service.make_answer(300) + b"\r\n")

    def test_an_ipv6_address_in_brackets_names_the_proxy(self):
        service = self.serve_behind_proxy()
        port = self.port + 10
        self.start_proxy("::1", port)
        for setting in ("http://[::1]:%d" % port, "[::1]:%d/" % port,
                        "http://[0:0:0:0:0:0:0:1]:%d" % port):
            with self.subTest(setting=setting):
                self.clear_workdir()
                before = len(self.received(service))
                result = self.run_without_terminal({"http_proxy": setting}, QUERY)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.received(service)[before:], tinyproxy_forwarded_request())
                self.assertEqual(self.file_bytes(QUERY + ".html"),
                                 forecast_service.make_answer(300) + b"\r\n")


class LookUpThroughProxyTest(ProxyTestCase):
    """The service host is never looked up by the program when it goes
    through a proxy. The program gets a name system of its own: a hosts file
    that knows localhost alone and a name server that notes every question."""

    # Not 127.0.0.1, where the proxies' name look-ups would land too.
    NAME_SERVER = "127.0.0.53"

    def run_with_name_server(self, variables):
        files = {"hosts": "127.0.0.1\tlocalhost\n",
                 "resolv.conf": "nameserver %s\noptions attempts:1\n" % self.NAME_SERVER,
                 "nsswitch.conf": "hosts: files dns\n"}
        mounts = []
        for name, text in files.items():
            path = os.path.join(self.service_root, name)
            with open(path, "w") as f:
                f.write(text)
            mounts.append("mount --bind %s /etc/%s" % (shlex.quote(path), name))
        words = ["unshare", "--mount", "sh", "-c", " && ".join(mounts) + ' && exec "$@"',
                 "lookup"]
        words += ([LAUNCHER] if LAUNCHER else []) + [BINARY, QUERY]
        return subprocess.run(words, cwd=self.workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.environment(variables), timeout=120)

    def test_service_host_is_never_looked_up(self):
        # The service host leads nowhere through this name server.
        dns = DnsServer(HOST, "127.0.0.9", self.NAME_SERVER)
        self.addCleanup(dns.stop)
        service = self.serve_behind_proxy()
        # The proxy by name, found in the program's hosts file.
        result = self.run_with_name_server({"http_proxy": "http://localhost:%d" % self.port})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.received(service), tinyproxy_forwarded_request())
        self.assertNotIn(HOST.lower(), [name for name, _ in dns.asked])
        # Without the proxy the same set-up asks for the service host.
        self.clear_workdir()
        result = self.run_with_name_server({})
        self.assertEqual(result.returncode, 57, result.stderr)
        self.assertIn(HOST.lower(), [name for name, _ in dns.asked])


if __name__ == "__main__":
    unittest.main(verbosity=2)
