#!/usr/bin/env python3
"""Every code that a run can end with, as the users' documents list it: the
manual's EXIT STATUS and the Windows zip's README.txt each name every code of
`shown_codes` (src/errors/error_codes.h), no other, each with the text that
its error row shows (src/errors/error_messages.cpp).

  exit_codes.py SOURCE-FOLDER
"""

import os
import re
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def shown_codes(root):
    """{code: text} for every code in shown_codes."""
    header = read(root, "src/errors/error_codes.h")
    numbers = {name: int(value) for name, value in
               re.findall(r"inline constexpr std::uint8_t (\w+) = (\d+);", header)}
    listed = re.search(r"shown_codes\[\] = \{(.*?)\};", header, re.S)
    if not listed:
        sys.exit("error_codes.h: no shown_codes list")
    names = re.findall(r"\w+", listed.group(1))
    texts = dict(re.findall(r'\{code::(\w+), "([^"]*)"\}',
                            read(root, "src/errors/error_messages.cpp")))
    codes = {}
    for name in names:
        if name not in numbers or name not in texts:
            sys.exit("%s: no number or no text in the sources" % name)
        codes[numbers[name]] = texts[name]
    return codes


def manual_codes(root):
    """{code: its line of text} from the list of run codes in EXIT STATUS."""
    page = read(root, "doc/forecast.1")
    section = re.search(r"^\.SH EXIT STATUS\n(.*?)^\.SH ", page, re.S | re.M)
    if not section:
        sys.exit("forecast.1: no EXIT STATUS section")
    inner = re.search(r"^\.RS\n(.*?)^\.RE\n", section.group(1), re.S | re.M)
    if not inner:
        sys.exit("forecast.1: EXIT STATUS lists no codes of a run (.RS ... .RE)")
    return {int(code): text
            for code, text in re.findall(r"^\.B (\d+)\n([^.\n][^\n]*)", inner.group(1), re.M)}


def readme_codes(root):
    """{code: its text} from the Exit codes list of the Windows README."""
    readme = read(root, "doc/README-windows.txt.in")
    section = re.search(r"^Exit codes\n-+\n(.*?)(?:\n\n|\Z)", readme, re.S | re.M)
    if not section:
        sys.exit("README-windows.txt.in: no Exit codes section")
    lines = re.findall(r"^ *(\d+)  (\S.*)$", section.group(1), re.M)
    # 0, 255 and --help's 1 are no codes of a run's error row.
    return {int(code): text for code, text in lines if int(code) not in (0, 1, 255)}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    shown = shown_codes(root)
    failures = []
    for where, listed in (("doc/forecast.1 EXIT STATUS", manual_codes(root)),
                          ("doc/README-windows.txt.in", readme_codes(root))):
        for code in sorted(set(shown) - set(listed)):
            failures.append("%s does not list %d (%s)" % (where, code, shown[code]))
        for code in sorted(set(listed) - set(shown)):
            failures.append("%s lists %d, which no run shows" % (where, code))
        for code in sorted(set(shown) & set(listed)):
            # The text, alone or with what it means here in brackets.
            text = listed[code]
            if text != shown[code] and not text.startswith(shown[code] + " ("):
                failures.append("%s gives %d as '%s', the row says '%s'"
                                % (where, code, text, shown[code]))
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        sys.exit(1)
    print("exit codes: all %d shown codes listed, with their texts, in the manual and "
          "the Windows README" % len(shown))


if __name__ == "__main__":
    main()
