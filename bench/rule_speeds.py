#!/usr/bin/env python3
"""Warm search medians of the opt-in hit rules against the specified score,
and of several patterns in one run against separate runs, measured with the
program's own --n on the realistic desktops, interleaved in rounds.

  bench/rule_speeds.py EXECUTABLE CROPS_FOLDER [--rounds R] [--cpus LIST]

CROPS_FOLDER holds the crops examples/hit_rule_crops.py --keep writes. Each
round runs every configuration once (--n 20 --w 3, pinned with taskset to
LIST, or to its last processor for one processor) and prints the median of
the rounds' search medians in ms; for the pattern sets, the whole process's
wall time as well (four patterns in one run against four runs).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

SCREENS = ["light_1080p", "dark_1080p", "light_4k", "dark_4k"]
CROPS = ["button", "icon", "word"]
RULES = {
    "specified": [],
    "strict": ["--score", "strict"],
    "strict, distinct": ["--score", "strict", "--distinct"],
}


def search_medians(executable, cpus, arguments, work):
    """Every pattern's search median in ms, and the process's wall time."""
    path = os.path.join(work, "run.json")
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", cpus, executable] + arguments +
                   ["--n", "20", "--w", "3", "--json", path],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    wall = time.perf_counter() - start
    with open(path) as f:
        report = json.load(f)
    return [engine["statistics"]["search"]["medianMs"]
            for engine in report["engines"]], wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("crops")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpus", default="8-14")
    options = parser.parse_args()
    screens = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                           "examples", "screens")
    last = options.cpus.split("-")[-1].split(",")[-1]
    results = {}
    with tempfile.TemporaryDirectory() as work:
        for _ in range(options.rounds):
            for cpus in (last, options.cpus):
                for screen in SCREENS:
                    image = os.path.join(screens, screen + ".png")
                    patterns = [os.path.join(screens, screen + "_once.png")] + [
                        os.path.join(options.crops, "%s_%s.png" % (screen, c))
                        for c in CROPS]
                    for name, pattern in zip(["once"] + CROPS, patterns):
                        for rule, extra in RULES.items():
                            medians, _ = search_medians(
                                options.executable, cpus,
                                ["--s", image, "--i", pattern, "--a", "95"] +
                                extra, work)
                            results.setdefault((cpus, screen, name, rule),
                                               []).append(medians[0])
                    together = ["--s", image]
                    for pattern in patterns:
                        together += ["--i", pattern]
                    medians, wall = search_medians(options.executable, cpus,
                                                   together, work)
                    results.setdefault((cpus, screen, "4 in one run", "wall"),
                                       []).append(wall)
                    results.setdefault(
                        (cpus, screen, "4 in one run", "search sum"),
                        []).append(sum(medians))
                    walls = 0
                    for pattern in patterns:
                        _, wall = search_medians(
                            options.executable, cpus,
                            ["--s", image, "--i", pattern], work)
                        walls += wall
                    results.setdefault((cpus, screen, "4 runs", "wall"),
                                       []).append(walls)
    for key, values in sorted(results.items()):
        print("%-6s %-12s %-14s %-18s %9.3f  (rounds: %s)" %
              (key + (statistics.median(values),
                      ", ".join("%.3f" % v for v in values))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
