#!/usr/bin/env python3
"""The complete mode's cost: the crawl of one site (--all --write none) in the default mode,
in the complete mode and by GNU wget (--spider -r -l inf), in alternating rounds on the same
server, so that every figure comes from the same run. Prints the median wall time of each,
the pages each found, and the ratios complete / default and complete / wget."""

import argparse
import os
import statistics
import subprocess
import time


def timed(argv, out_path):
    with open(out_path, "wb") as out:
        start = time.monotonic()
        subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=False)
        return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--typed", required=True, help="host:port as typed for our crawl")
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    root = "http://%s/" % args.typed
    tools = {
        "tovren-sitemap --all": [args.program, "--crawl", args.typed, "--all", "--write", "none",
                                 "--quiet"],
        "tovren-sitemap --all --complete": [args.program, "--crawl", args.typed, "--all",
                                            "--complete", "--write", "none", "--quiet"],
        "wget --spider -r -l inf": ["wget", "--spider", "-r", "-l", "inf", "-nv", "-P",
                                    os.path.join(args.work, "wget"), root],
    }
    times = {name: [] for name in tools}
    pages = {}
    for _ in range(args.rounds):
        for name, argv in tools.items():
            out = os.path.join(args.work, "modes.out")
            times[name].append(timed(argv, out))
            if name.startswith("tovren"):
                with open(out, encoding="utf-8") as f:
                    pages[name] = sum(1 for line in f if line.strip())
    median = {name: statistics.median(t) for name, t in times.items()}
    complete = median["tovren-sitemap --all --complete"]
    print("| crawler | wall s (median of %d) | pages listed | complete / this |" % args.rounds)
    print("|---|---|---|---|")
    for name in tools:
        print("| %s | %.2f | %s | %.2f |" % (name, median[name], pages.get(name, ""),
                                             complete / median[name]))
    ratio = complete / median["tovren-sitemap --all"]
    print("complete mode against the default mode: %.2fx (goal: within 1.3x, %s)"
          % (ratio, "met" if ratio <= 1.3 else "missed"))
    print("complete mode against wget: %.2fx the time (%.1f times faster)"
          % (complete / median["wget --spider -r -l inf"], median["wget --spider -r -l inf"] / complete))


if __name__ == "__main__":
    main()
