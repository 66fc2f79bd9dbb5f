#!/usr/bin/env python3
"""What each shared library kiv-desk links costs before its first line runs.

Run by hand after the build:

    bench/startup/libraries.py [--runs 9] [--desk PATH]   (PATH: another kiv-desk, an older build say)

The bare WebKitGTK window of this bench links what any such window needs; kiv-desk links more. For
each library kiv-desk names (its NEEDED entries) that the bare window does not load, the bare window
is started with that library preloaded (with everything it pulls in), and timed from exec to the
moment the dynamic loader is done (stop_at_start.c ends it there). kiv-desk itself is timed the same
way. Prints the medians and each one's cost over the bare window alone.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, "build")
DESK = os.path.join(BUILD, "shell", "kiv-desk")
BARE = os.path.join(BUILD, "bench", "startup", "bench_bare_webview")
STOP = os.path.join(BUILD, "bench", "startup", "libbench_stop_at_start.so")


def loaded(program):
    """Name -> path of every library the loader maps for `program`."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    libs = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\S+) => (\S+)", line)
        if m:
            libs[m.group(1)] = m.group(2)
    return libs


def needed(program):
    out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return re.findall(r"Shared library: \[([^]]+)\]", out)


def time_to_loaded(program, preload):
    env = dict(os.environ, LD_PRELOAD=":".join([STOP] + preload))
    env.pop("DISPLAY", None)
    start = time.clock_gettime(time.CLOCK_MONOTONIC) * 1e3
    done = subprocess.run([program], env=env, capture_output=True, text=True)
    m = re.search(r"kiv-bench-loaded ([0-9.]+)", done.stderr)
    if not m:
        sys.exit(f"libraries bench: {program} did not reach the loader's end: {done.stderr.strip()[:300]}")
    return float(m.group(1)) - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--desk", default=DESK)
    args = ap.parse_args()
    runs, desk = args.runs, args.desk
    for f in (desk, BARE, STOP):
        if not os.path.exists(f):
            sys.exit(f"libraries bench: {f} is missing (build the tree first)")
    desk_libs, bare_libs = loaded(desk), loaded(BARE)
    extra = [n for n in needed(desk) if n in desk_libs and n not in bare_libs]
    cases = [("bare window", BARE, [])] + [(n, BARE, [desk_libs[n]]) for n in extra]
    cases += [("all of them", BARE, [desk_libs[n] for n in extra]), ("kiv-desk", desk, [])]
    times = {name: [] for name, _, _ in cases}
    for _ in range(runs):  # interleaved, so a change of load hits every case alike
        for name, program, preload in cases:
            times[name].append(time_to_loaded(program, preload))
    base = statistics.median(times["bare window"])
    print(f"kiv-desk maps {len(desk_libs)} libraries, the bare window {len(bare_libs)}; medians of {runs}")
    print(f"{'loaded':<36}{'ms':>8}{'cost, ms':>10}")
    for name, _, _ in cases:
        ms = statistics.median(times[name])
        print(f"{name:<36}{ms:>8.1f}{ms - base:>10.1f}")


if __name__ == "__main__":
    main()
