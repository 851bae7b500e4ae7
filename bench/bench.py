#!/usr/bin/env python3
"""Measures the forecast program against curl, wget and the floor client, side by side, in one run.

Run inside the network namespace of tests/service/forecast_namespace.sh (see
bench/run.sh, which builds everything and does that), as root:

  bench.py --binary build-bench/src/forecast --measure build-bench/measure \
           --floor build-bench/floor

For each answer size the local service answers in one go; every tool fetches
the same URL into a file, in turns, RUNS times after one warm-up round (three
times as often for answers below 1 MB, which take milliseconds and vary most),
and the median (with the range) of wall time and peak resident size is quoted.
Every run starts from the same memory (--memory): by default memory just
used and freed, since on a machine that hands freed memory back to its host
a client that holds the answer otherwise pays for what the run before it
did (bench/README.md, "The machine's memory").
The floor client (floor.cpp) is the least a client can do while holding the
whole answer and writing it once, in a doubling buffer ("floor") or in a
huge-page mapping grown with mremap and filled by receives of up to 1 MB
("mapped"). The program's figures are given as ratios, taken within each
round, to the better of curl and wget and to each floor client; --before adds
an older build of the program to the same rounds.
Then the program waits at its prompt in a tmux pane, untouched, and the CPU
time that it uses meanwhile is read from /proc.
"""

import argparse
import hashlib
import os
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import forecast_service  # noqa: E402
from terminal import Terminal  # noqa: E402

SERVICE = os.path.join(ROOT, "tests", "service", "forecast_service.py")
ZIP = "12345"
PROMPT = "Enter ZIP Code (Enter Alone Aborts):"
KB = 1024
MB = 1024 * 1024


def parse_size(text):
    units = {"K": KB, "M": MB, "G": 1024 * MB}
    if text[-1].upper() in units:
        return int(text[:-1]) * units[text[-1].upper()]
    return int(text)


def size_name(size):
    for unit, name in ((1024 * MB, "GB"), (MB, "MB"), (KB, "KB")):
        if size >= unit and size % unit == 0:
            return "%d %s" % (size // unit, name)
    return "%d B" % size


class Service:
    """The local forecast service, answering SIZE bytes to every request."""

    def __init__(self, workdir, size):
        ready = os.path.join(workdir, "service.ready")
        self.process = subprocess.Popen([sys.executable, SERVICE, "--mode", "answer", "--size",
                                         str(size), "--ready", ready])
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the forecast service did not start")
            time.sleep(0.02)
        os.unlink(ready)

    def stop(self):
        self.process.kill()
        self.process.wait()


def digest_of_blocks(blocks):
    digest = hashlib.sha256()
    count = 0
    for block in blocks:
        digest.update(block)
        count += len(block)
    return count, digest.hexdigest()


def digest_of_file(path):
    def blocks():
        with open(path, "rb") as saved:
            while True:
                block = saved.read(1 << 20)
                if not block:
                    return
                yield block
    return digest_of_blocks(blocks())


def expected_files(size):
    """What each tool must leave: the program the whole answer and CR LF, the
    others the body alone."""
    whole = list(forecast_service.answer_blocks(size))
    header_size = min(size, len(forecast_service.HEADER))

    def body():
        skip = header_size
        for block in whole:
            if skip >= len(block):
                skip -= len(block)
                continue
            yield block[skip:]
            skip = 0
    return {
        "forecast": digest_of_blocks(whole + [b"\r\n"]),
        "before": digest_of_blocks(whole + [b"\r\n"]),
        "floor": digest_of_blocks(whole + [b"\r\n"]),
        "mapped": digest_of_blocks(whole + [b"\r\n"]),
        "curl": digest_of_blocks(body()),
        "wget": digest_of_blocks(body()),
    }


class Bench:
    def __init__(self, args):
        self.args = args
        self.workdir = tempfile.mkdtemp(prefix="forecast-bench-")
        self.url = ("http://%s/cgi-bin/findweather/getForecast?query=%s&brivaneSelect=WEATHER"
                    % (args.host, ZIP))
        self.output = {"forecast": ZIP + ".html", "before": ZIP + ".html", "curl": "curl.html",
                       "wget": "wget.html", "floor": ZIP + ".html", "mapped": ZIP + ".html"}
        commands = {
            "forecast": [args.binary, ZIP],
            "before": [args.before, ZIP],
            "curl": [shutil.which("curl"), "-0", "-s", "-o", self.output["curl"], self.url],
            "wget": [shutil.which("wget"), "-q", "-O", self.output["wget"], self.url],
            "floor": [args.floor, args.host, ZIP],
            "mapped": [args.floor, "--mapped", args.host, ZIP],
        }
        self.commands = {tool: commands[tool] for tool in args.tools}

    def close(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def run_once(self, tool, expected, check_content):
        path = os.path.join(self.workdir, self.output[tool])
        log = os.path.join(self.workdir, tool + ".log")
        # Every tool meets the same memory (see --memory).
        fresh = []
        if self.args.memory == "fresh":
            fresh = ["--fresh-memory", str(fresh_megabytes(expected[0]))]
        elif self.args.memory == "settled":
            time.sleep(self.args.settle_seconds)
        line = subprocess.run([self.args.measure, *fresh, self.workdir, log,
                               *self.commands[tool]],
                              check=True, capture_output=True, text=True).stdout
        status, wall_ns, rss_kb, user_us, sys_us = (int(word) for word in line.split())
        if status != 0:
            with open(log, "rb") as text:
                raise RuntimeError("%s ended with %d: %r" % (tool, status, text.read()[-500:]))
        size = os.path.getsize(path)
        if size != expected[0]:
            raise RuntimeError("%s saved %d bytes, not %d" % (tool, size, expected[0]))
        if check_content and digest_of_file(path) != expected:
            raise RuntimeError("%s saved other bytes than the answer" % tool)
        # Removing the file at once spares the disk the write-back of pages
        # that the next run would only replace.
        os.unlink(path)
        # The log too: cut to nothing by the next run's open, it would make
        # ext4 write that run's rows out at its last close (it takes a file
        # cut to zero for one being replaced), charging the run for what the
        # run before left, and only a tool that writes rows.
        os.unlink(log)
        return {"wall": wall_ns / 1e6, "rss": rss_kb * 1024, "cpu": (user_us + sys_us) / 1e3}

    def measure_size(self, size):
        expected = expected_files(size)
        service = Service(self.workdir, size)
        samples = {tool: [] for tool in self.commands}
        try:
            tools = list(self.commands)
            for tool in tools:  # warm-up: caches, the service's first thread
                self.run_once(tool, expected[tool], check_content=True)
            for round_number in range(runs_for(size, self.args.runs)):
                # A new order each round (the same in every run), so that no
                # tool always meets the machine just after another's file
                # writes or the memory that another has just given back
                # (4 KB pages scattered where huge pages are wanted).
                order = random.Random(round_number).sample(tools, len(tools))
                for tool in order:
                    samples[tool].append(self.run_once(tool, expected[tool],
                                                       check_content=round_number == 0))
        finally:
            service.stop()
        return samples

    def measure_idle(self):
        """CPU time of the program waiting at its prompt with no input."""
        term = Terminal(shlex.quote(self.args.binary), self.workdir)
        try:
            term.wait_for_text(PROMPT)
            pane = int(term._tmux("display", "-p", "-t", "t", "#{pane_pid}").strip())
            pid = find_child(pane, "forecast")
            before = cpu_of(pid)
            time.sleep(self.args.idle_seconds)
            after = cpu_of(pid)
            term.send_keys("Enter")
            status = term.wait_for_exit()
            if status != 0:
                raise RuntimeError("the program at the prompt ended with %d" % status)
        finally:
            term.close()
        return {key: after[key] - before[key] for key in after}


def fresh_megabytes(size):
    """Enough for any client's answer and the file's cached pages, with room
    to spare."""
    return (3 * size + 64 * MB) // MB


def memory_protocol(args):
    if args.memory == "fresh":
        return ("before each run, 3x the answer + 64 MB of memory touched and given back"
                " (memory the host still backs)")
    if args.memory == "settled":
        return ("before each run, %g s idle (freed memory handed back to the host)"
                % args.settle_seconds)
    return "each run meets the memory as the run before left it"


def runs_for(size, runs):
    return runs * 3 if size < MB else runs


def find_child(parent, name, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read()
            except OSError:
                continue
            comm = fields[fields.index("(") + 1:fields.rindex(")")]
            ppid = int(fields[fields.rindex(")") + 2:].split()[1])
            if ppid == parent and comm == name:
                return int(entry)
        time.sleep(0.05)
    raise RuntimeError("no %s process under %d" % (name, parent))


def cpu_of(pid):
    """utime+stime in clock ticks (as ms), the scheduler's run time in ns
    (as ms), and the context switches so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read()
    after_comm = fields[fields.rindex(")") + 2:].split()
    ticks = int(after_comm[11]) + int(after_comm[12])  # fields 14 and 15
    with open("/proc/%d/schedstat" % pid) as schedstat:
        run_ns = int(schedstat.read().split()[0])
    switches = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.split(":")[0] in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                switches += int(line.split()[-1])
    return {"ticks_ms": ticks * 1000.0 / os.sysconf("SC_CLK_TCK"), "run_ms": run_ns / 1e6,
            "switches": switches}


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def median(values):
    return statistics.median(values)


def spread(values, scale):
    return "%.*f-%.*f" % (digits_for(min(values) / scale), min(values) / scale,
                          digits_for(max(values) / scale), max(values) / scale)


def digits_for(value):
    return 2 if value < 10 else 1 if value < 100 else 0


def show(value):
    return "%.*f" % (digits_for(value), value)


def per_round(samples, figure, mine, others):
    """The median over the rounds of MINE's figure over the best of OTHERS'
    in the same round: each round runs every tool once, so this cancels the
    drift of a shared machine between rounds."""
    if mine not in samples or not all(tool in samples for tool in others) or not others:
        return None
    return median([round_[mine][figure] / min(round_[tool][figure] for tool in others)
                   for round_ in rounds(samples)])


def rounds(samples):
    count = min(len(values) for values in samples.values())
    return [{tool: samples[tool][i] for tool in samples} for i in range(count)]


def print_table(results, idle, args):
    tools = list(args.tools)
    others = [tool for tool in ("curl", "wget") if tool in tools]
    subjects = [tool for tool in ("forecast", "before") if tool in tools]
    rows = []
    misses = []
    for size, samples in results:
        name = size_name(size)
        for figure, unit, scale in (("wall", "ms", 1.0), ("cpu", "ms", 1.0),
                                    ("rss", "MB", float(MB))):
            medians = {tool: median([s[figure] for s in samples[tool]]) / scale
                       for tool in samples}
            ratios = []
            for subject in subjects:
                ratios += [per_round(samples, figure, subject, others),
                           per_round(samples, figure, subject, ["floor"]),
                           per_round(samples, figure, subject, ["mapped"])]
            vs_best, vs_floor, vs_mapped = ratios[:3]
            target = ""
            met = None
            if figure == "wall" and vs_best is not None:
                target = "<= 1.00x best"
                met = vs_best <= 1.0
            if figure == "wall" and size >= MB and vs_mapped is not None:
                target += (", " if target else "") + "<= 1.25x mapped"
                met = (met is not False) and vs_mapped <= 1.25
            if figure == "rss" and size >= MB:
                limit = (1.05 * size + 8 * MB) / MB
                target = "<= %.0f MB" % limit
                met = medians["forecast"] <= limit
            titles = {"wall": "wall", "cpu": "CPU user+sys", "rss": "peak RSS"}
            label = "%s %s (%s), n=%d" % (name, titles[figure], unit, runs_for(size, args.runs))
            cells = ["%s [%s]" % (show(medians[tool]),
                                  spread([s[figure] for s in samples[tool]], scale))
                     for tool in tools]
            verdict = "" if met is None else ("met" if met else "MISSED")
            if met is False:
                misses.append(label)
            rows.append([label, *cells,
                         *["-" if ratio is None else "%.2fx" % ratio for ratio in ratios],
                         target, verdict])
    if idle is not None:
        label = "idle %gs at prompt: CPU (ms)" % args.idle_seconds
        met = idle["ticks_ms"] < 10 and idle["run_ms"] < 10
        if not met:
            misses.append(label)
        rows.append([label, "%.1f (run %.3f, %d switches)" % (idle["ticks_ms"], idle["run_ms"],
                                                              idle["switches"]),
                     *["-"] * (len(tools) - 1), *["-"] * (3 * len(subjects)), "< 10 ms",
                     "met" if met else "MISSED"])
    names = {"forecast": "forecast", "before": "before", "curl": "curl -0", "wget": "wget",
             "floor": "floor", "mapped": "mapped floor"}
    ratio_names = []
    for subject in subjects:
        prefix = "" if subject == "forecast" else "before "
        ratio_names += [prefix + "vs best", prefix + "vs floor", prefix + "vs mapped"]
    header = ["figure: median [min-max] of n runs", *[names[tool] for tool in tools],
              *ratio_names, "target", ""]
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())
    print("vs best: the median over the rounds of forecast's figure over the better of curl's and"
          " wget's in the same round; vs floor, vs mapped: the same over the floor client's"
          " (doubling buffer) and the mapped floor client's (huge pages, mremap growth, 1 MB"
          " receives); before: the program built from the given older binary")
    return misses


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--tools", default="forecast,curl,wget,floor,mapped",
                        help="the tools to measure, forecast first")
    parser.add_argument("--before", help="an older build of the program, measured as the tool"
                        " 'before' in the same rounds")
    parser.add_argument("--host", default=os.environ.get("FORECAST_HOST", "forecast.example.net"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="64K,10M,500M")
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--memory", choices=("fresh", "settled", "as-left"), default="fresh",
                        help="the memory each run starts from: just used and freed (fresh),"
                        " left idle for --settle-seconds (settled), or as the run before left"
                        " it (as-left); see bench/README")
    parser.add_argument("--settle-seconds", type=float, default=35.0)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    args.measure = os.path.abspath(args.measure)
    args.floor = os.path.abspath(args.floor)
    args.tools = [tool for tool in args.tools.split(",") if tool]
    if args.before:
        args.before = os.path.abspath(args.before)
        if "before" not in args.tools:
            args.tools.insert(1, "before")
    if not args.tools or args.tools[0] != "forecast":
        parser.error("--tools must begin with forecast")

    load_before = load_average()
    bench = Bench(args)
    try:
        results = []
        for size in (parse_size(text) for text in args.sizes.split(",") if text):
            print("measuring %s ..." % size_name(size), file=sys.stderr, flush=True)
            results.append((size, bench.measure_size(size)))
        idle = None
        if args.idle_seconds > 0:
            print("measuring the idle prompt ...", file=sys.stderr, flush=True)
            idle = bench.measure_idle()
    finally:
        bench.close()
    print("load average before: %s, after: %s (%d cores, shared with other work)"
          % (load_before, load_average(), os.cpu_count()))
    print("memory: " + memory_protocol(args))
    misses = print_table(results, idle, args)
    if misses:
        print("targets missed: " + "; ".join(misses))
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
