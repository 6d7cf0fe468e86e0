#!/usr/bin/env python3
"""Draws the results of one or more --json files into a PNG.

  scripts/plot_results.py [-o plot.png] RESULTS.json [MORE.json ...]

For runs (--n): a histogram of each phase (screen load, pattern load,
search, total) per file and engine, normalised to the share of the timed
runs so that files with different run counts compare, and a bar chart of
the band tasks' busy times (their mean over the timed runs). For a --vs
file: each phase's pair ratios B/A with their median and interval. For a
--sweep file: the search and load medians per value, and for processors
the speed-up against the ideal.

Needs matplotlib: Debian's python3-matplotlib, which the setup installs for
/usr/bin/python3. Started by another python3 without it (a pyenv one first
on PATH), the script runs itself again with /usr/bin/python3.
"""
import argparse
import json
import os
import sys

try:
    import matplotlib
except ImportError:
    SYSTEM_PYTHON = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) \
            and os.access(SYSTEM_PYTHON, os.X_OK):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)
    sys.exit("matplotlib is missing: apt-get install -y python3-matplotlib")

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

PHASES = [("screenLoadNs", "screen load"), ("patternLoadNs", "pattern load"),
          ("searchNs", "search"), ("totalNs", "total")]


def timed_samples(engine):
    return [s for s in engine["samples"] if not s["warmup"]]


def edges_of(values):
    """Histogram bin edges: logarithmic when the values span a factor of 10
    (engines differ a hundredfold), else linear."""
    low, high = min(values), max(values)
    if low > 0 and high / low > 10:
        return [low * (high / low) ** (n / 60) for n in range(61)], True
    if high <= low:
        high = low + 1e-3
    return [low + (high - low) * n / 30 for n in range(31)], False


def draw_runs(series):
    figure, axes = plt.subplots(3, 2, figsize=(12, 11), dpi=100)
    for (key, title), axis in zip(PHASES, axes.flat):
        values = [v for _, phases, _ in series for v in phases[key]]
        edges, logarithmic = edges_of(values)
        for name, phases, _ in series:
            # Each file's share of its own runs: counts would favour the
            # file with more runs.
            axis.hist(phases[key], bins=edges, alpha=0.6, label=name,
                      weights=[1 / len(phases[key])] * len(phases[key]))
        if logarithmic:
            axis.set_xscale("log")
        axis.set_title(title)
        axis.set_xlabel(title + " [ms]")
        axis.set_ylabel("share of the timed runs")
        axis.legend(fontsize="small")
    for axis in axes.flat[4:]:
        axis.remove()
    bars = figure.add_subplot(3, 1, 3)
    width = 0.8 / len(series)
    for n, (name, _, busy) in enumerate(series):
        bars.bar([t + n * width for t in range(len(busy))], busy, width=width,
                 label=name)
    bars.set_title("Band tasks' busy time, mean of the timed runs")
    bars.set_xlabel("band task")
    bars.set_ylabel("busy [ms]")
    bars.legend(fontsize="small")
    figure.tight_layout()
    return figure


def draw_pairs(comparisons):
    figure, axes = plt.subplots(len(comparisons), 1,
                                figsize=(10, 1.5 + 3.5 * len(comparisons)),
                                dpi=100, squeeze=False)
    for axis, (name, vs) in zip(axes.flat, comparisons):
        for n, phase in enumerate(vs["phases"]):
            ratios = [b / a if a > 0 else float("nan")
                      for a, b in phase["blockMediansMs"]]
            axis.scatter([n] * len(ratios), ratios, alpha=0.6, s=18)
            axis.errorbar([n + 0.15], [phase["ratio"]],
                          yerr=[[phase["ratio"] - phase["ratioLow"]],
                                [phase["ratioHigh"] - phase["ratio"]]],
                          fmt="o", color="black", capsize=4)
            axis.annotate(phase["verdict"], (n + 0.2, phase["ratio"]),
                          fontsize="small")
        axis.axhline(1, color="grey", linewidth=0.8)
        axis.set_xticks(range(len(vs["phases"])))
        axis.set_xticklabels([p["phase"] for p in vs["phases"]])
        axis.set_ylabel("B / A of a pair of blocks")
        axis.set_title("%s: %d pairs, order %s (median and interval in black)"
                       % (name, vs["blocks"], vs["order"]))
    figure.tight_layout()
    return figure


def draw_sweep(name, sweep):
    rows = sweep["rows"]
    values = [float(row["value"]) for row in rows]
    processors = sweep["key"] == "processors"
    figure, axes = plt.subplots(1, 2 if processors else 1, figsize=(12, 5),
                                dpi=100, squeeze=False)
    times = axes[0][0]
    for key, label in (("searchMedianMs", "search"), ("loadMedianMs", "load")):
        times.plot(values, [row[key] for row in rows], marker="o", label=label)
        for row, value in zip(rows, values):
            rounds = row["roundSearchMediansMs" if label == "search"
                         else "roundLoadMediansMs"]
            times.scatter([value] * len(rounds), rounds, s=8, alpha=0.4)
    times.set_xlabel(sweep["key"])
    times.set_ylabel("median [ms] (dots: each round)")
    times.set_title("%s: %d rounds of %d runs" % (name, sweep["rounds"],
                                                 sweep["runsPerRound"]))
    times.legend()
    if processors:
        scaling = axes[0][1]
        scaling.plot(values, [row["speedUp"] for row in rows], marker="o",
                     label="search speed-up")
        scaling.plot(values, [v / values[0] for v in values], linestyle="--",
                     color="grey", label="ideal")
        scaling.set_xlabel("processors")
        scaling.set_ylabel("speed-up against %g" % values[0])
        scaling.set_title("Scaling of the search")
        scaling.legend()
    figure.tight_layout()
    return figure


def save(figure, output):
    folder = os.path.dirname(os.path.abspath(output))
    # Written whole or not at all, like the program's own files.
    temporary = os.path.join(folder, "." + os.path.basename(output) +
                             ".tmp-%d.png" % os.getpid())
    try:
        figure.savefig(temporary)
        os.replace(temporary, output)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="+", help="--json files")
    parser.add_argument("-o", "--output", default="plot.png",
                        help="the PNG to write (default: plot.png)")
    arguments = parser.parse_args()
    series = []
    comparisons = []
    sweeps = []
    for path in arguments.results:
        try:
            with open(path) as f:
                document = json.load(f)
        except (OSError, ValueError) as error:
            sys.exit("%s: %s" % (path, error))
        if "vs" in document:
            comparisons.append((os.path.basename(path), document["vs"]))
            continue
        if "sweep" in document:
            sweeps.append((os.path.basename(path), document["sweep"]))
            continue
        for engine in document.get("engines", []):
            samples = timed_samples(engine)
            if not samples:
                continue
            name = "%s, %s" % (os.path.basename(path), engine["engine"])
            if len(document.get("patterns", [])) > 1:
                name += ", pattern %d" % (engine.get("pattern", 0) + 1)
            phases = {key: [s[key] / 1e6 for s in samples]
                      for key, _ in PHASES}
            tasks = len(samples[0]["bandNs"])
            busy = [sum(s["bandNs"][t] for s in samples) / len(samples) / 1e6
                    for t in range(tasks)]
            series.append((name, phases, busy))
    if sum(1 for kind in (series, comparisons, sweeps) if kind) > 1:
        sys.exit("give runs, --vs files or a --sweep file, one kind at a time")
    if len(sweeps) > 1:
        sys.exit("one --sweep file at a time")
    if not series and not comparisons and not sweeps:
        sys.exit("no timed runs in " + ", ".join(arguments.results))
    figure = (draw_runs(series) if series else
              draw_pairs(comparisons) if comparisons else draw_sweep(*sweeps[0]))
    save(figure, arguments.output)
    print("wrote " + arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
