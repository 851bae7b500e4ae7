#!/usr/bin/env python3
"""The 8-bit character sets that the terminal code knows, byte by byte, as
Python's own codecs decode them: a statement of the tables that does not come
from the code under test.

  charset_tables.py > tests/unit/charset_tables.h      writes the header
  charset_tables.py --check tests/unit/charset_tables.h
                                  fails unless the header says what the codecs say
"""

import re
import sys

# (the array's name, Python's codec, what the array holds)
SETS = [
    ("latin1", "latin-1", "ISO-8859-1"),
    ("latin9", "iso8859-15", "ISO-8859-15"),
    ("cp437", "cp437", "code page 437, its control bytes as the controls they are"),
]


def characters(codec):
    return [ord(bytes([byte]).decode(codec)) for byte in range(256)]


def header():
    out = [
        "#pragma once",
        "",
        "// Written by tests/scripts/charset_tables.py from Python's codecs; the",
        "// scripts.charset-tables test checks it against them. Do not edit by hand.",
        "// The character of every byte of each set, in byte order.",
        "",
        "namespace charset_tables {",
        "",
        "// clang-format off",
    ]
    for name, codec, what in SETS:
        out.append("// %s (Python's %s)" % (what, codec))
        out.append("inline constexpr char32_t %s[256] = {" % name)
        table = characters(codec)
        for row in range(0, 256, 8):
            out.append("    " + " ".join("0x%04X," % c for c in table[row:row + 8])
                       + "  // 0x%02X" % row)
        out.append("};")
    out += ["// clang-format on", "", "}  // namespace charset_tables", ""]
    return "\n".join(out)


def check(path):
    with open(path) as f:
        text = f.read()
    failures = []
    for name, codec, _ in SETS:
        found = re.search(r"%s\[256\] = \{(.*?)\};" % name, text, re.S)
        if not found:
            failures.append("%s: no table %s" % (path, name))
            continue
        body = re.sub(r"//[^\n]*", "", found.group(1))
        listed = [int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]+)", body)]
        expected = characters(codec)
        if len(listed) != 256:
            failures.append("%s: %d entries, not 256" % (name, len(listed)))
            continue
        for byte, (got, want) in enumerate(zip(listed, expected)):
            if got != want:
                failures.append("%s byte 0x%02X: header says U+%04X, Python's %s says U+%04X"
                                % (name, byte, got, codec, want))
    for failure in failures:
        print(failure, file=sys.stderr)
    if not failures:
        print("%s agrees with Python's codecs (%s)" % (path, ", ".join(c for _, c, _ in SETS)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    sys.stdout.write(header())
