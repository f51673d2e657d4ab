#!/usr/bin/env python3
"""The crawl at larger sizes: crawls one generated site served by nginx with our headless
program (the median of several runs), measures nginx's own lower bound for the same pages with
wrk, and saves the figures as JSON; `table` prints the figures of every size side by side,
time per page against the first size.

  scale.py measure --program P --typed HOST:PORT --paths PATHS --access-log LOG --out F.json
  scale.py table F1.json F2.json ...
Started by bench/run.sh."""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import count_lines, pages_ours, wrk_rate  # noqa: E402
from measure import measure  # noqa: E402


def measure_size(args):
    runs = []
    for r in range(args.runs):
        tag = os.path.join(args.work, "scale-%d" % r)
        before = count_lines(args.access_log)
        m = measure([args.program, "--crawl", args.typed, "--all", "--quiet", "--out", tag + "-out"],
                    tag + ".out", tag + ".err")
        m["requests"] = count_lines(args.access_log) - before
        m["listed"] = len(pages_ours(tag + ".out"))
        runs.append(m)
        print("  %s run %d: %.2f s, %d listed, %d requests, %.1f MB"
              % (args.typed, r + 1, m["seconds"], m["listed"], m["requests"],
                 m["peak_rss_kb"] / 1024), file=sys.stderr)
    runs.sort(key=lambda m: m["seconds"])
    best = runs[len(runs) // 2]
    pages = count_lines(args.paths)
    rate = wrk_rate("http://%s/" % args.typed, args.paths,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "paths.lua"),
                    args.wrk_seconds)
    figures = {"pages": pages, "seconds": best["seconds"], "listed": best["listed"],
               "requests": best["requests"], "peak_rss_kb": best["peak_rss_kb"],
               "peak_threads": best["peak_threads"], "exit": best["exit"],
               "nginx_seconds": pages / rate, "runs": [m["seconds"] for m in runs]}
    with open(args.out, "w") as f:
        json.dump(figures, f)


def table(files):
    sizes = []
    for name in files:
        with open(name) as f:
            sizes.append(json.load(f))
    base = sizes[0]["seconds"] / sizes[0]["pages"]
    header = ["pages", "wall s", "µs / page", "× first size", "listed", "requests",
              "requests / listed", "peak RSS MB", "RSS KB / listed", "peak threads",
              "nginx bound s", "× nginx"]
    rows = []
    for s in sizes:
        per_page = s["seconds"] / s["pages"]
        rows.append([str(s["pages"]), "%.2f" % s["seconds"], "%.0f" % (per_page * 1e6),
                     "%.2f" % (per_page / base), str(s["listed"]), str(s["requests"]),
                     "%.2f" % (s["requests"] / max(1, s["listed"])),
                     "%.1f" % (s["peak_rss_kb"] / 1024),
                     "%.2f" % (s["peak_rss_kb"] / max(1, s["listed"])),
                     str(s["peak_threads"]), "%.2f" % s["nginx_seconds"],
                     "%.1f" % (s["seconds"] / s["nginx_seconds"])])
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    last = sizes[-1]
    ratio = (last["seconds"] / last["pages"]) / base
    print("target: time per page at %d pages within 1.5x of %d pages: %.2fx (%s)"
          % (last["pages"], sizes[0]["pages"], ratio, "met" if ratio <= 1.5 else "missed"))
    print("target: peak RSS at %d pages under 150 MB: %.1f MB (%s)"
          % (last["pages"], last["peak_rss_kb"] / 1024,
             "met" if last["peak_rss_kb"] < 150 * 1024 else "missed"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("measure")
    m.add_argument("--program", required=True)
    m.add_argument("--typed", required=True)
    m.add_argument("--paths", required=True)
    m.add_argument("--access-log", required=True)
    m.add_argument("--work", required=True)
    m.add_argument("--out", required=True)
    m.add_argument("--runs", type=int, default=1)
    m.add_argument("--wrk-seconds", type=int, default=5)
    t = sub.add_parser("table")
    t.add_argument("files", nargs="+")
    args = ap.parse_args()
    if args.command == "measure":
        measure_size(args)
    else:
        table(args.files)


if __name__ == "__main__":
    main()
