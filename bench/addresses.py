#!/usr/bin/env python3
"""Measures what a dead first address costs: the time to the saved page when
the service host's first address does not answer (its connection's first
packet is dropped, as by a dead node of a pool) and the second does, against
the same run with one address, for the program and for curl, in one run.

Run inside the network namespace of tests/service/forecast_namespace.sh, as
root (bench/run.sh --addresses builds everything and does that):

  addresses.py --binary build-bench/src/forecast --measure build-bench/measure

Each case puts its addresses in /etc/hosts (a bind mount in the bench's own
mount namespace) and runs every tool RUNS times in turns; each figure is the
median with its range. A tool that has not saved the page after
--bound seconds is stopped and counted as "> bound".
"""

import argparse
import ctypes
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SERVICE = os.path.join(ROOT, "tests", "service", "forecast_service.py")
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))

from full_queue import FullQueue  # noqa: E402
ZIP = "12345"
SERVICE_ADDRESS = "127.0.0.2"

# (name, addresses in the resolver's order, the silent one or None)
CASES = [
    ("one address", [SERVICE_ADDRESS], None),
    ("first silent, IPv4 then IPv4", ["127.0.0.3", SERVICE_ADDRESS], "127.0.0.3"),
    ("first silent, IPv6 then IPv4", ["::1", SERVICE_ADDRESS], "::1"),
]

CLONE_NEWNS = 0x00020000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
libc = ctypes.CDLL(None, use_errno=True)


def check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (what, os.strerror(error)))


def private_mounts():
    """A mount namespace of the bench's own, whose mounts stay in it."""
    check(libc.unshare(CLONE_NEWNS), "unshare")
    check(libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate")


def bind_hosts(path):
    check(libc.mount(path.encode(), b"/etc/hosts", None, MS_BIND, None), "mount --bind")


def unbind_hosts():
    check(libc.umount2(b"/etc/hosts", 0), "umount")


def start_service(workdir):
    ready = os.path.join(workdir, "service.ready")
    process = subprocess.Popen([sys.executable, SERVICE, "--address", SERVICE_ADDRESS,
                                "--size", "65536", "--ready", ready])
    deadline = time.monotonic() + 10
    while not os.path.exists(ready):
        if process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("the forecast service did not start")
        time.sleep(0.02)
    os.unlink(ready)
    return process


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--host", default=os.environ.get("FORECAST_HOST", "forecast.example.net"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bound", type=float, default=10.0,
                        help="seconds after which a tool is stopped")
    parser.add_argument("--before", help="an older build of the program, measured once a case")
    args = parser.parse_args()
    url = "http://%s/cgi-bin/findweather/getForecast?query=%s&brivaneSelect=WEATHER" % (
        args.host, ZIP)
    tools = {
        "forecast": ([os.path.abspath(args.binary), ZIP], ZIP + ".html"),
        "curl": ([shutil.which("curl"), "-0", "-s", "-o", "curl.html", url], "curl.html"),
    }
    if args.before:
        tools["before"] = ([os.path.abspath(args.before), ZIP], ZIP + ".html")

    private_mounts()
    workdir = tempfile.mkdtemp(prefix="forecast-bench-addresses-")
    service = start_service(workdir)
    results = {}
    failed = {}
    try:
        for name, addresses, silent in CASES:
            print("measuring %s ..." % name, file=sys.stderr, flush=True)
            hosts = os.path.join(workdir, "hosts")
            with open(hosts, "w") as f:
                f.write("127.0.0.1\tlocalhost\n")
                f.writelines("%s\t%s\n" % (address, args.host) for address in addresses)
            bind_hosts(hosts)
            dead = FullQueue(silent) if silent else None
            try:
                for tool, (command, output) in tools.items():
                    runs = 1 if tool == "before" else args.runs
                    samples = []
                    failures = []
                    for _ in range(runs):
                        log = os.path.join(workdir, "log")
                        line = subprocess.run(
                            [args.measure, workdir, log, "timeout", str(args.bound), *command],
                            check=True, capture_output=True, text=True).stdout
                        status, wall_ns = (int(word) for word in line.split()[:2])
                        saved = os.path.join(workdir, output)
                        if status == 0 and os.path.exists(saved):
                            samples.append(wall_ns / 1e6)
                        elif status == 124:  # stopped by timeout
                            samples.append(None)
                        else:
                            failures.append((status, wall_ns / 1e6))
                            samples.append(None)
                        for path in (saved, log):
                            if os.path.exists(path):
                                os.unlink(path)
                    results[(name, tool)] = samples
                    failed[(name, tool)] = failures
            finally:
                if dead:
                    dead.close()
                unbind_hosts()
    finally:
        service.kill()
        service.wait()
        shutil.rmtree(workdir, ignore_errors=True)

    def figure(key):
        samples = results[key]
        if failed[key]:
            return "failed: " + ", ".join("exit %d after %.0f ms" % failure
                                          for failure in failed[key])
        if any(sample is None for sample in samples):
            return "> %g s (stopped) in %d of %d" % (
                args.bound, sum(sample is None for sample in samples), len(samples))
        return "%.0f [%.0f-%.0f]" % (statistics.median(samples), min(samples), max(samples))

    print("time to the saved page, ms: median [min-max] of %d runs (before: 1 run);"
          " a tool is stopped after %g s" % (args.runs, args.bound))
    one = statistics.median(results[("one address", "forecast")])
    for name, _, silent in CASES:
        row = ["%-30s" % name] + ["%s %s" % (tool, figure((name, tool)))
                                  for tool in tools]
        if silent:
            samples = results[(name, "forecast")]
            curl = results[(name, "curl")]
            if None not in samples:
                mine = statistics.median(samples)
                above = mine - one
                vs_curl = ("met" if None in curl or mine <= statistics.median(curl)
                           else "MISSED")
                row.append("forecast %+.0f ms over one address (<= 300: %s), vs curl: %s"
                           % (above, "met" if above <= 300 else "MISSED", vs_curl))
        print("  ".join(row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
