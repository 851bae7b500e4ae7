#!/usr/bin/env python3
"""Measures the https program against curl over https and the TLS floor client, in one run.

Run by bench/run-tls.sh inside the network namespace of
tests/service/forecast_namespace.sh, as root, with the test root of PKI (made
by tests/service/test_pki.py) as the system's trust store:

  tls_bench.py --binary B --measure M --floor F --pki PKI [--runs N] [--sizes 64K,10M]

The rounds, the figures and the table are bench.py's; the service is the
local TLS service (tests/service/tls_service.py), which ends each answer
with close_notify, and the floor client is bench/tls_floor.cpp on the
program's TLS library. The targets: wall time at most curl's, and at most
1.1 times the floor's.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402

TLS_SERVICE = os.path.join(bench.ROOT, "tests", "service", "tls_service.py")


class TlsService:
    """The local TLS service, answering SIZE bytes to every request."""

    pki = None

    def __init__(self, workdir, size):
        ready = os.path.join(workdir, "service.ready")
        self.process = subprocess.Popen([
            sys.executable, TLS_SERVICE, "--mode", "answer", "--size", str(size),
            "--cert", os.path.join(self.pki, "good.chain.pem"),
            "--key", os.path.join(self.pki, "good.key.pem"), "--ready", ready])
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the TLS service did not start")
            time.sleep(0.02)
        os.unlink(ready)

    def stop(self):
        self.process.kill()
        self.process.wait()


class TlsBench(bench.Bench):
    def __init__(self, args):
        super().__init__(args)
        self.url = self.url.replace("http://", "https://", 1)
        self.commands = {
            "forecast": [args.binary, bench.ZIP],
            "curl": [shutil.which("curl"), "-0", "-s", "-o", self.output["curl"], self.url],
            "floor": [args.floor, args.host, bench.ZIP],
        }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--host", default=os.environ.get("FORECAST_HOST", "forecast.example.net"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="64K,10M")
    args = parser.parse_args()
    for name in ("binary", "measure", "floor", "pki"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    args.tools = ["forecast", "curl", "floor"]
    args.before = None
    args.memory = "fresh"
    args.idle_seconds = 0
    TlsService.pki = args.pki
    bench.Service = TlsService

    load_before = bench.load_average()
    runner = TlsBench(args)
    try:
        results = []
        for size in (bench.parse_size(text) for text in args.sizes.split(",") if text):
            print("measuring %s over https ..." % bench.size_name(size), file=sys.stderr,
                  flush=True)
            results.append((size, runner.measure_size(size)))
    finally:
        runner.close()
    print("https: load average before: %s, after: %s (%d cores, shared with other work)"
          % (load_before, bench.load_average(), os.cpu_count()))
    print("memory: " + bench.memory_protocol(args))
    bench.print_table(results, None, args)
    misses = []
    for size, samples in results:
        vs_curl = bench.per_round(samples, "wall", "forecast", ["curl"])
        vs_floor = bench.per_round(samples, "wall", "forecast", ["floor"])
        for label, ratio, limit in (("vs curl", vs_curl, 1.0), ("vs TLS floor", vs_floor, 1.1)):
            verdict = "met" if ratio <= limit else "MISSED"
            print("%s wall %s: %.2fx (target <= %.2fx) %s"
                  % (bench.size_name(size), label, ratio, limit, verdict))
            if ratio > limit:
                misses.append("%s %s" % (bench.size_name(size), label))
    if misses:
        print("targets missed: " + "; ".join(misses))
    return 0


if __name__ == "__main__":
    sys.exit(main())
