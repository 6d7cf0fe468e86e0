#!/usr/bin/env python3
"""Draws the results of one or more --json files into a PNG: a histogram of
the search times of the timed runs per file and engine, and a bar chart of
the band tasks' busy times (their mean over the timed runs).

  scripts/plot_results.py [-o plot.png] RESULTS.json [MORE.json ...]

Needs matplotlib (Debian's python3-matplotlib).
"""
import argparse
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402


def timed_samples(engine):
    return [s for s in engine["samples"] if not s["warmup"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="--json files")
    parser.add_argument("-o", "--output", default="plot.png",
                        help="the PNG to write (default: plot.png)")
    arguments = parser.parse_args()
    series = []
    for path in arguments.results:
        try:
            with open(path) as f:
                document = json.load(f)
        except (OSError, ValueError) as error:
            sys.exit("%s: %s" % (path, error))
        for engine in document.get("engines", []):
            samples = timed_samples(engine)
            if not samples:
                continue
            name = "%s, %s" % (os.path.basename(path), engine["engine"])
            searches = [s["searchNs"] / 1e6 for s in samples]
            tasks = len(samples[0]["bandNs"])
            busy = [sum(s["bandNs"][t] for s in samples) / len(samples) / 1e6
                    for t in range(tasks)]
            series.append((name, searches, busy))
    if not series:
        sys.exit("no timed runs in " + ", ".join(arguments.results))

    figure, (histogram, bars) = plt.subplots(2, 1, figsize=(10, 8), dpi=100)
    low = min(min(searches) for _, searches, _ in series)
    high = max(max(searches) for _, searches, _ in series)
    # Engines differ a hundredfold: a logarithmic axis shows both.
    logarithmic = low > 0 and high / low > 10
    if logarithmic:
        edges = [low * (high / low) ** (n / 60) for n in range(61)]
    else:
        edges = [low + (high - low) * n / 30 for n in range(31)]
    for name, searches, _ in series:
        histogram.hist(searches, bins=edges, alpha=0.6, label=name)
    if logarithmic:
        histogram.set_xscale("log")
    histogram.set_title("Search times of the timed runs")
    histogram.set_xlabel("search [ms]")
    histogram.set_ylabel("runs")
    histogram.legend()
    width = 0.8 / len(series)
    for n, (name, _, busy) in enumerate(series):
        bars.bar([t + n * width for t in range(len(busy))], busy, width=width,
                 label=name)
    bars.set_title("Band tasks' busy time, mean of the timed runs")
    bars.set_xlabel("band task")
    bars.set_ylabel("busy [ms]")
    bars.legend()
    figure.tight_layout()
    folder = os.path.dirname(os.path.abspath(arguments.output))
    # Written whole or not at all, like the program's own files.
    temporary = os.path.join(folder, "." + os.path.basename(arguments.output) +
                             ".tmp-%d.png" % os.getpid())
    try:
        figure.savefig(temporary)
        os.replace(temporary, arguments.output)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    print("wrote " + arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
