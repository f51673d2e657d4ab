#!/usr/bin/env python3
"""The fetch path's cost, every figure from the same rounds on one server: our crawl
(--all --write none) with the default four connections and with --connections 16, the build it
is compared with (--base, e.g. the one before the network thread), GNU wget
(--spider -r -l inf), and nginx's own bound (wrk -t2 -c4 cycling through the site's pages, the
time it takes to serve as many pages as we list). Prints the median wall time, CPU time (user
and system, from the child's resource usage) and CPU time per page of each, pages per second,
and the ratios the fetch path is judged by."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time


def run(argv, out_path):
    """Runs `argv`; returns (wall seconds, CPU seconds, listed lines of its stdout)."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        print("warning: %s exited with %d" % (argv[0], os.waitstatus_to_exitcode(status)),
              file=sys.stderr)
    with open(out_path, encoding="utf-8", errors="replace") as f:
        lines = sum(1 for line in f if line.strip())
    return wall, usage.ru_utime + usage.ru_stime, lines


def wrk_seconds(root, paths, lua, pages, seconds):
    """The time nginx takes to serve `pages` of the site's pages to wrk over 4 connections."""
    env = dict(os.environ, BENCH_PATHS=paths)
    out = subprocess.run(["wrk", "-t2", "-c4", "-d%ds" % seconds, "-s", lua, root],
                         capture_output=True, text=True, env=env, check=True).stdout
    m = re.search(r"Requests/sec:\s*([\d.]+)", out)
    if not m:
        raise RuntimeError("no rate in wrk output:\n" + out)
    return pages / float(m.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--base", help="the build to compare the CPU time per page with")
    ap.add_argument("--typed", required=True, help="host:port as typed for our crawl")
    ap.add_argument("--work", required=True)
    ap.add_argument("--paths", help="the site's paths, one a line, for wrk; none: no wrk")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--title", default="site")
    args = ap.parse_args()
    root = "http://%s/" % args.typed
    ours = [args.program, "--crawl", args.typed, "--all", "--write", "none", "--quiet"]
    tools = {"ours, 4 connections (default)": ours,
             "ours, --connections 16": ours + ["--connections", "16"]}
    if args.base:
        tools["the build compared with"] = [args.base] + ours[1:]
    tools["wget --spider -r -l inf"] = ["wget", "--spider", "-r", "-l", "inf", "-nv", "-P",
                                        os.path.join(args.work, "wget"), root]
    walls = {name: [] for name in tools}
    cpus = {name: [] for name in tools}
    pages = {}
    for _ in range(args.rounds):
        for name, argv in tools.items():
            wall, cpu, lines = run(argv, os.path.join(args.work, "connections.out"))
            walls[name].append(wall)
            cpus[name].append(cpu)
            if not name.startswith("wget"):
                pages[name] = lines
    wall = {name: statistics.median(v) for name, v in walls.items()}
    cpu = {name: statistics.median(v) for name, v in cpus.items()}
    default = "ours, 4 connections (default)"
    listed = pages[default]
    print("%s: %d rounds, medians" % (args.title, args.rounds))
    print("| crawler | wall s | pages / s | CPU s | CPU ms / page | pages listed | time / ours |")
    print("|---|---|---|---|---|---|---|")
    for name in tools:
        print("| %s | %.2f | %.0f | %.2f | %.3f | %s | %.2f |" % (
            name, wall[name], listed / wall[name], cpu[name], 1000 * cpu[name] / listed,
            pages.get(name, ""), wall[name] / wall[default]))
    bound = None
    if args.paths:
        lua = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paths.lua")
        bound = wrk_seconds(root, args.paths, lua, listed, 3)
        print("| nginx bound (wrk -t2 -c4, %d pages) | %.3f | %.0f | | | | %.2f |" % (
            listed, bound, listed / bound, bound / wall[default]))
    print("ours against wget: %.2f times faster (goal 6)"
          % (wall["wget --spider -r -l inf"] / wall[default]))
    if bound:
        print("ours against nginx's bound: %.2f times its time (goal 2)" % (wall[default] / bound))
    print("--connections 16 against 4: %.2f times the speed"
          % (wall[default] / wall["ours, --connections 16"]))
    if args.base:
        print("CPU time per page against the build compared with: %.2f (goal 0.5)"
              % (cpu[default] / cpu["the build compared with"]))


if __name__ == "__main__":
    main()
