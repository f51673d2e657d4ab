#!/usr/bin/env python3
"""The crawl store's cost and gain on one generated site served by nginx, as same-run ratios:
each round crawls the site (--all, no sitemap files) without a store, then with a new store,
then again with that store (the site unchanged), in alternating order of the first two so that
a drift of the machine weighs on both; the figures are the medians of the rounds.

  state_bench.py measure --program P --typed HOST:PORT --access-log LOG --work DIR
                         --rounds N --out F.json
  state_bench.py table F1.json F2.json ...

- first crawl with --state against without (goal: at most 1.2 times the time);
- second crawl of the unchanged site against the first with --state: body bytes nginx sent
  (from its access log; goal under 5 %) and time (goal at most 0.6 times);
- peak RSS with the store against without (goal: not higher).
Started by bench/run.sh."""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import measure  # noqa: E402


def log_lines(path):
    with open(path) as f:
        return f.readlines()


def body_bytes(lines):
    """Sum of $body_bytes_sent and the count of 304 answers of combined-format lines."""
    total = not_modified = 0
    for line in lines:
        fields = line.split('"')[2].split()
        total += int(fields[1])
        not_modified += fields[0] == "304"
    return total, not_modified


def crawl(args, tag, state=None):
    argv = [args.program, "--crawl", args.typed, "--all", "--quiet", "--write", "none"]
    if state:
        argv += ["--state", state]
    before = len(log_lines(args.access_log))
    m = measure(argv, os.path.join(args.work, tag + ".out"), os.path.join(args.work, tag + ".err"))
    if m["exit"] != 0:
        sys.exit("%s exited with %d" % (tag, m["exit"]))
    lines = log_lines(args.access_log)[before:]
    m["requests"] = len(lines)
    m["body_bytes"], m["not_modified"] = body_bytes(lines)
    with open(os.path.join(args.work, tag + ".out")) as f:
        m["listed"] = sum(1 for _ in f)
    return m


def measure_site(args):
    plain, first, second = [], [], []
    for r in range(args.rounds):
        state = os.path.join(args.work, "bench-%d.sqlite" % r)
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(state + suffix):
                os.remove(state + suffix)
        order = [("plain", None), ("first", state)]
        if r % 2 == 1:
            order.reverse()
        for name, store in order:
            m = crawl(args, "%s-%d" % (name, r), store)
            (plain if name == "plain" else first).append(m)
        second.append(crawl(args, "second-%d" % r, state))
        print("  round %d: without %.2f s, first %.2f s, second %.2f s (%d of %d answers 304)"
              % (r + 1, plain[-1]["seconds"], first[-1]["seconds"], second[-1]["seconds"],
                 second[-1]["not_modified"], second[-1]["requests"]), file=sys.stderr)
        if not (plain[-1]["listed"] == first[-1]["listed"] == second[-1]["listed"]):
            sys.exit("the three crawls listed %d, %d and %d pages"
                     % (plain[-1]["listed"], first[-1]["listed"], second[-1]["listed"]))
    median = lambda runs, key: statistics.median(m[key] for m in runs)
    figures = {"listed": plain[0]["listed"], "store_bytes": os.path.getsize(state)}
    for name, runs in (("plain", plain), ("first", first), ("second", second)):
        for key in ("seconds", "peak_rss_kb", "body_bytes", "requests", "not_modified"):
            figures["%s_%s" % (name, key)] = median(runs, key)
    with open(args.out, "w") as f:
        json.dump(figures, f)


def table(files):
    header = ["pages listed", "without s", "first --state s", "× without", "second s",
              "× first", "body bytes first", "body bytes second", "second / first",
              "RSS without MB", "RSS --state MB", "RSS second MB", "store MB"]
    rows = []
    for name in files:
        with open(name) as f:
            s = json.load(f)
        rows.append([
            str(s["listed"]), "%.2f" % s["plain_seconds"], "%.2f" % s["first_seconds"],
            "%.2f" % (s["first_seconds"] / s["plain_seconds"]), "%.2f" % s["second_seconds"],
            "%.2f" % (s["second_seconds"] / s["first_seconds"]),
            "%d" % s["first_body_bytes"], "%d" % s["second_body_bytes"],
            "%.2f %%" % (100.0 * s["second_body_bytes"] / max(1, s["first_body_bytes"])),
            "%.1f" % (s["plain_peak_rss_kb"] / 1024), "%.1f" % (s["first_peak_rss_kb"] / 1024),
            "%.1f" % (s["second_peak_rss_kb"] / 1024), "%.1f" % (s["store_bytes"] / 1048576)])
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda cells: "| " + " | ".join(c.ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    for name in files:
        with open(name) as f:
            s = json.load(f)
        first = s["first_seconds"] / s["plain_seconds"]
        share = s["second_body_bytes"] / max(1, s["first_body_bytes"])
        again = s["second_seconds"] / s["first_seconds"]
        rss = s["first_peak_rss_kb"] / s["plain_peak_rss_kb"]
        print("%d pages: first crawl with --state %.2fx without (goal 1.2: %s); second crawl "
              "%.2f %% of the body bytes (goal 5 %%: %s) in %.2fx the time (goal 0.6: %s); "
              "peak RSS %.2fx (goal 1.0: %s)"
              % (s["listed"], first, "met" if first <= 1.2 else "missed", 100 * share,
                 "met" if share < 0.05 else "missed", again, "met" if again <= 0.6 else "missed",
                 rss, "met" if rss <= 1.0 else "missed"))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("measure")
    m.add_argument("--program", required=True)
    m.add_argument("--typed", required=True)
    m.add_argument("--access-log", required=True)
    m.add_argument("--work", required=True)
    m.add_argument("--rounds", type=int, default=3)
    m.add_argument("--out", required=True)
    t = sub.add_parser("table")
    t.add_argument("files", nargs="+")
    args = parser.parse_args()
    if args.command == "measure":
        measure_site(args)
    else:
        table(args.files)


if __name__ == "__main__":
    main()
