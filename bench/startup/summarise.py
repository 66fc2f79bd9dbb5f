#!/usr/bin/env python3
"""Medians and ratios of the start-up bench's results (one JSON object a line, see run.sh)."""
import json
import statistics
import sys

METRICS = [("map_ms", "window mapped, ms"), ("paint_ms", "first paint, ms"), ("ready_ms", "first screen settled, ms"),
           ("pss_kb", "PSS after idle, MB"), ("web_pss_kb", "  of it web process, MB"),
           ("uss_kb", "private (USS) after idle, MB")]
PROGRAMS = ["desk", "desk-old", "bare-page", "bare-old", "bare-line"]
RATIOS = [("desk", "bare-page"), ("desk", "bare-old"), ("desk", "bare-line"), ("bare-page", "bare-old"),
          ("desk-old", "bare-old"), ("desk", "desk-old")]


def main(path):
    runs = [json.loads(line) for line in open(path) if line.strip()]
    programs = [p for p in PROGRAMS if any(r["program"] == p for r in runs)]
    ratios = [(a, b) for a, b in RATIOS if a in programs and b in programs]
    medians = {}
    for prog in programs:
        ok = [r for r in runs if r["program"] == prog and not r.get("exited_early") and r.get("map_ms", -1) >= 0]
        medians[prog] = {m: statistics.median(r[m] for r in ok) if ok else None for m, _ in METRICS}
        medians[prog]["n"] = len(ok)
    width = 28
    print("median".ljust(width) + "".join(p.rjust(11) for p in programs))
    for m, label in METRICS:
        cells = []
        for p in programs:
            v = medians[p][m]
            cells.append("-".rjust(11) if v is None else f"{v / 1024 if m.endswith('kb') else v:11.0f}")
        print(label.ljust(width) + "".join(cells))
    print("runs".ljust(width) + "".join(str(medians[p]["n"]).rjust(11) for p in programs))
    print()
    print("ratio".ljust(width) + "".join(f"{a}/{b}".rjust(20) for a, b in ratios))
    for m, label in METRICS:
        cells = []
        for a, b in ratios:
            x, y = medians[a][m], medians[b][m]
            cells.append("-".rjust(20) if not x or not y else f"{x / y:20.2f}")
        print(label.ljust(width) + "".join(cells))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/dev/stdin")
