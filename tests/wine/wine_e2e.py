#!/usr/bin/env python3
"""The end-to-end tests of tests/e2e, run against forecast.exe under Wine.

Every test of forecast_e2e.py runs here through the Wine launcher, except
where Wine itself cannot give what the test relies on. Each such difference
is listed in WINE_DIFFERENCES with its reason, and a variant stands in for the
test wherever the behaviour can still be reached another way.

Run it through tests/wine/run-e2e.sh, which sets up the namespace and the
environment (FORECAST_BINARY, FORECAST_HOST, FORECAST_LAUNCHER).
"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import addresses_e2e as addresses  # noqa: E402
import forecast_e2e as e2e  # noqa: E402
import hardening_e2e as hardening  # noqa: E402
import proxy_e2e as proxy  # noqa: E402

WINE_DIFFERENCES = {
    "test_escape_and_arrows_add_nothing":
        "Wine's terminal input reads an Escape that arrives together with the next key's "
        "escape sequence as Alt+Escape followed by plain characters ('[', 'D'); a Windows "
        "console gets separate key events. Replaced by a variant that types Escape last.",
    "test_prompt_with_both_outputs_in_a_file_is_drawn_where_keys_are_typed":
        "Wine draws a console on the terminal only through the Unix standard output; with "
        "that sent to a file, the console's screen buffer (CONOUT$) is drawn nowhere. "
        "Replaced by a variant that checks that the dialogue goes to the console, not to "
        "the file, and that the keys typed there end the run.",
    "test_reset_after_some_bytes_keeps_them":
        "Wine's recv reports a connection reset by the peer as an orderly close (0 bytes) "
        "instead of WSAECONNRESET, so no error is raised. Replaced by a variant that checks "
        "that the bytes before the reset are still counted and saved.",
}


def differs_under_wine(test):
    return unittest.skip(WINE_DIFFERENCES[test.__name__])(test)


class WineLaunch:
    """Starts the program the way a Windows command line would hold its tail.

    Wine builds the Windows command line from the Unix arguments and puts
    double quotes around one that holds a blank, which a Windows user typing
    the same tail would not have. An argument with single blanks is therefore
    passed as separate words, which Wine joins with single blanks: the
    program sees the very command tail that the test means.
    """

    def run_forecast(self, *args):
        words = []
        for arg in args:
            if "  " in arg or '"' in arg or "\t" in arg or arg != arg.strip(" "):
                raise ValueError("no Wine argument list gives the command tail %r" % arg)
            words.extend(arg.split(" "))
        return super().run_forecast(*words)


class WinePromptTest(WineLaunch, e2e.PromptTest):
    test_escape_and_arrows_add_nothing = differs_under_wine(
        e2e.PromptTest.test_escape_and_arrows_add_nothing)

    def test_keys_without_characters_add_nothing(self):
        # Escape goes last: whatever Wine makes of it together with the 7
        # (Alt+7 at most), it must not add a character of its own.
        term = self.run_forecast()
        term.wait_for_text(e2e.PROMPT)
        term.send_keys("Left", "F5", "Home", "Tab", "M-a", "Escape")
        # Give the console host time to take the Escape as a key of its own
        # before the next byte arrives.
        time.sleep(0.5)
        term.send_text("7")
        term.wait_for_text(e2e.PROMPT + " 7")
        self.assertEqual(term.rows()[6], e2e.PROMPT + " 7")
        term.send_keys("BSpace", "Enter")
        self.assertEqual(term.wait_for_exit(), 0)
        self.assertEqual(term.rows()[6], e2e.PROMPT)


class WineExchangeTest(WineLaunch, e2e.ExchangeTest):
    test_reset_after_some_bytes_keeps_them = differs_under_wine(
        e2e.ExchangeTest.test_reset_after_some_bytes_keeps_them)

    def test_bytes_before_a_reset_are_saved(self):
        self.serve("--mode", "reset", "--size", "9000")
        term = self.run_forecast("12345")
        term.wait_for_exit()
        self.assertEqual(term.rows()[10], " 9000 bytes retrieved.")
        self.assertEqual(self.file_bytes("12345.html"),
                         e2e.forecast_service.make_answer(9000) + b"\r\n")


class WineNoTerminalTest(e2e.NoTerminalTest):
    # No console at all: the rows reach the standard error handle through
    # WriteFile, each with the system's line end.
    LINE_END = b"\r\n"


class WineRequestTest(WineLaunch, e2e.RequestTest):
    LINE_END = b"\r\n"

    def test_slash_question_mark_is_a_zip_code_here(self):
        # On Windows /? is the system's own way to ask for the usage.
        self.assert_usage(self.run_detached("/?"))


class WineClosedStreamTest(e2e.ClosedStreamTest):
    # The process that the test starts is the launcher, and the Windows
    # program's standard handles are no descriptors to look at in /proc: the
    # clean request and the saved file tell that no row went astray.
    SEES_DESCRIPTORS = False
    # One stream closed at a time. Wine's loader opens its connection to the
    # Wine server before any Windows code runs, and takes the lowest free
    # descriptor for it: with standard error closed together with another
    # stream, the program is started on a broken connection and ends before
    # its request, whatever the program does.
    CASES = [case for case in e2e.ClosedStreamTest.CASES if len(case[1]) == 1]


class WineNameLengthTest(e2e.Detached, e2e.ForecastTestCase):
    """Windows measures a file name in the bytes of its code page, of which
    it takes 255; the program refuses no name that Windows takes. The ZIP
    code is 100 bytes 0xC4, the letter A with diaeresis in the ANSI code
    page that the command line comes in (and a box-drawing line in the
    console's): 105 bytes with ".html", 305 in the UTF-8 of the console's
    glyphs. Wine keeps the file under the UTF-8 of the ANSI letters, 205
    bytes, which Linux takes too."""

    LINE_END = b"\r\n"

    def test_name_within_255_bytes_of_the_code_page_is_saved(self):
        service = self.serve("--mode", "answer", "--size", "300")
        zip_code = "\u00c4" * 100
        result = self.run_detached(zip_code)
        self.assertEqual(result.returncode, 0, result.stderr[-200:])
        # The rows hold the name in the console's code page: bytes, not UTF-8.
        self.assertTrue(result.stderr.endswith(b"\xc4.html...\r\nCompleted.  End run.\r\n"),
                        result.stderr[-200:])
        self.assertEqual(service.request(), e2e.expected_request("%C4" * 100))
        self.assertEqual(self.file_bytes(zip_code + ".html"),
                         e2e.forecast_service.make_answer(300) + b"\r\n")

    def test_name_beyond_255_bytes_of_the_code_page_is_refused(self):
        self.serve("--mode", "answer", "--size", "300")
        result = self.run_detached("\u00c4" * 251)
        self.assertEqual(result.returncode, 64, result.stderr[-200:])
        self.assertTrue(result.stderr.endswith(b"\r\nError 64: Bad file name.  End run.\r\n"),
                        result.stderr[-200:])
        self.assertEqual(sorted(os.listdir(self.workdir)),
                         ["arrivals.txt", "request.bin", "service.ready"])


class WineSilentServiceTest(WineLaunch, e2e.SilentServiceTest):
    pass


class WineSendTimeoutTest(hardening.SendTimeoutTest):
    pass


class WineHiddenOutputTest(e2e.HiddenOutputTest):
    test_prompt_with_both_outputs_in_a_file_is_drawn_where_keys_are_typed = differs_under_wine(
        e2e.HiddenOutputTest.test_prompt_with_both_outputs_in_a_file_is_drawn_where_keys_are_typed)

    def test_prompt_with_both_outputs_in_a_file_goes_to_the_console(self):
        # Both standard handles a file: the dialogue goes to the console's
        # own screen buffer, CONOUT$, and none of it into the file.
        service = self.serve("--mode", "answer", "--size", "300")
        log = os.path.join(self.workdir, "log")
        self.terminal = e2e.Terminal("%s %s > %s 2>&1" % (
            e2e.shlex.quote(e2e.LAUNCHER), e2e.shlex.quote(e2e.BINARY), e2e.shlex.quote(log)),
            self.workdir)
        # The prompt cannot be seen here; the keys are typed once the program
        # has come to it.
        deadline = time.monotonic() + 30
        while self.terminal.exit_status() is None and time.monotonic() < deadline:
            self.terminal.send_text("12345")
            self.terminal.send_keys("Enter")
            time.sleep(3)
        self.assertEqual(self.terminal.wait_for_exit(), 0)
        self.assertEqual(self.file_bytes("log"), b"", "the dialogue went into the file")
        self.assertIn(b"query=12345", service.request())


# Through the same proxies as the Linux program, each started in the
# namespace of the run; the rows without a console end in CR LF. The
# settings are taken apart by the same portable code as on Linux, which the
# Linux suites and the unit tests (here under Wine too) take through every
# case; the tables here keep the cases that meet what Windows does its own
# way: variables whose names differ only in case (which Windows would
# otherwise take for one), a value with CR LF, and the connection to the
# proxy through Winsock.
class WineTinyproxyTest(proxy.TinyproxyTest):
    LINE_END = b"\r\n"

    def setting_forms(self):
        return [{"http_proxy": "127.0.0.1:%d" % self.port},
                {"ALL_PROXY": "http://127.0.0.1:%d" % self.port}]


class WineSquidTest(proxy.SquidTest):
    LINE_END = b"\r\n"


class WineProxySettingTest(proxy.ProxySettingTest):
    LINE_END = b"\r\n"

    def exception_lists(self):
        return [{"no_proxy": "other.test, " + e2e.HOST.upper()}, {"NO_PROXY": "*"}]

    def unusable_settings(self):
        return ["socks5://user:secret@127.0.0.1:1080",
                "http://user:secret@127.0.0.1:65536",
                "http://127.0.0.1:%d\r\nX-Injected: secret" % self.port]


class WineLookUpThroughProxyTest(proxy.LookUpThroughProxyTest):
    LINE_END = b"\r\n"


# Every address of the name through Windows Sockets: getaddrinfo, which
# Wine answers from the system's resolver, and the non-blocking connects
# waited for with select, their connections made by the Wine server in the
# namespace of the run.
class WineAddressesTest(addresses.AddressesTest):
    LINE_END = b"\r\n"


class WineProxyAddressesTest(proxy.ProxyAddressesTest):
    LINE_END = b"\r\n"


if __name__ == "__main__":
    unittest.main(verbosity=2)
