#!/usr/bin/env python3
"""What a colour deviation costs the warm search, per image of the realistic
set and the example desktop, on each instruction set this processor runs
the column-lookup scan for, measured with the executable's own runs.

  bench/deviation_costs.py EXECUTABLE [--rounds 3] [--cpus 1-14]
                           [--processors 1,0] [--runs 5]

For each screen's once-pattern and button and the example desktop's
once-pattern, at accuracies 80 and 100 and deviations 0, 5, 10 and 20: the
median warm search of --runs timed runs (after one warm-up), on 1 and on
every processor of --cpus (0 in --processors), on the default instruction
set and, where it is AVX-512, on AVX2 forced through TARVEX_INSTRUCTION_SET.
Rounds interleave every case; the table gives the median of the rounds'
medians, the ratios to deviation 0, and the hits, which must be the same in
every round and on every instruction set (the script stops otherwise).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCREENS = ["light_1080p", "dark_1080p", "light_4k", "dark_4k"]
DEVIATIONS = [0, 5, 10, 20]
ACCURACIES = [80, 100]


def images():
    screens = os.path.join(ROOT, "examples", "screens")
    cases = []
    for name in SCREENS:
        for kind in ("once", "button"):
            cases.append(("%s %s" % (name, kind),
                          os.path.join(screens, name + ".png"),
                          os.path.join(screens, "%s_%s.png" % (name, kind))))
    examples = os.path.join(ROOT, "examples")
    cases.append(("desktop once", os.path.join(examples, "desktop.png"),
                  os.path.join(examples, "pattern_once.png")))
    return cases


def instruction_sets(executable):
    """The default set's name and, where it is AVX-512, AVX2 beside it."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.json")
        screen, pattern = images()[-1][1:]
        subprocess.run([executable, "--s", screen, "--i", pattern, "--n", "1",
                        "--json", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path) as f:
            default = json.load(f)["engines"][0]["instructionSet"]
    return [default, "AVX2"] if default.startswith("AVX3") else [default]


def search_median(executable, screen, pattern, accuracy, deviation, cpus,
                  instruction_set, runs, path):
    env = dict(os.environ, TARVEX_INSTRUCTION_SET=instruction_set)
    subprocess.run(["taskset", "-c", cpus, executable, "--s", screen, "--i",
                    pattern, "--a", str(accuracy), "--d", str(deviation),
                    "--n", str(runs), "--w", "1", "--json", path], env=env,
                   check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(path) as f:
        results = json.load(f)
    return (results["engines"][0]["statistics"]["search"]["medianMs"],
            results["hitCount"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpus", default="1-%d" % (os.cpu_count() - 1))
    parser.add_argument("--processors", default="1,0")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    allowed = []
    for part in args.cpus.split(","):
        first, _, last = part.partition("-")
        allowed.extend(range(int(first), int(last or first) + 1))
    # Processor counts take the highest-numbered processors of --cpus.
    counts = [int(p) or len(allowed) for p in args.processors.split(",")]
    sets = instruction_sets(args.executable)
    times, hits = {}, {}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.json")
        for round_ in range(args.rounds):
            print("round %d, load %s" % (round_ + 1, " ".join(
                "%.2f" % l for l in os.getloadavg())), file=sys.stderr)
            for label, screen, pattern in images():
                for count in counts:
                    cpus = ",".join(str(c) for c in allowed[-count:])
                    for accuracy in ACCURACIES:
                        for deviation in DEVIATIONS:
                            for instruction_set in sets:
                                key = (label, count, accuracy, deviation,
                                       instruction_set)
                                ms, found = search_median(
                                    args.executable, screen, pattern,
                                    accuracy, deviation, cpus,
                                    instruction_set, args.runs, path)
                                times.setdefault(key, []).append(ms)
                                place = (label, accuracy, deviation)
                                if hits.setdefault(place, found) != found:
                                    sys.exit("%s: %d hits, before %d" %
                                             (key, found, hits[place]))
    print("| image | processors | accuracy | instruction set |"
          " deviation 0 / 5 / 10 / 20 (ms) | 10 over 0 | 20 over 0 |"
          " hits at 0 / 5 / 10 / 20 |")
    print("|---|---|---|---|---|---|---|---|")
    for label, _, _ in images():
        for count in counts:
            for accuracy in ACCURACIES:
                for instruction_set in sets:
                    medians = [statistics.median(times[(
                        label, count, accuracy, d, instruction_set)])
                        for d in DEVIATIONS]
                    name = instruction_set
                    if instruction_set != sets[0]:
                        name += " (forced)"
                    print("| %s | %d | %d | %s | %s | %.1fx | %.1fx | %s |" % (
                        label, count, accuracy, name,
                        " / ".join("%.2f" % m for m in medians),
                        medians[2] / medians[0], medians[3] / medians[0],
                        " / ".join(str(hits[(label, accuracy, d)])
                                   for d in DEVIATIONS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
