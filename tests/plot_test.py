#!/usr/bin/env python3
"""Runs the benchmark with --json, draws the results with
scripts/plot_results.py and checks the picture: its size, and that it is not
blank.

Usage: plot_test.py EXECUTABLE PROJECT_ROOT
"""
import os
import subprocess
import sys
import tempfile

try:
    import matplotlib.image
except ImportError:
    sys.exit("python3-matplotlib is missing: apt-get install -y python3-matplotlib")


def main():
    executable, root = sys.argv[1], sys.argv[2]
    examples = os.path.join(root, "examples")
    with tempfile.TemporaryDirectory() as folder:
        results = os.path.join(folder, "results.json")
        subprocess.run([executable, "--s", os.path.join(examples, "desktop.png"),
                        "--i", os.path.join(examples, "pattern_once.png"),
                        "--n", "12", "--w", "1", "--e", "both", "--json", results],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        plot = os.path.join(folder, "plot.png")
        subprocess.run([sys.executable, os.path.join(root, "scripts", "plot_results.py"),
                        "-o", plot, results], check=True, stdout=subprocess.DEVNULL)
        # Two engines; and a --vs comparison, whose pairs draw apart.
        versus = os.path.join(folder, "vs.json")
        subprocess.run([executable, "--s", os.path.join(examples, "desktop.png"),
                        "--i", os.path.join(examples, "pattern_once.png"),
                        "--n", "6", "--json", versus, "--vs", "--a", "90"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pairs = os.path.join(folder, "pairs.png")
        subprocess.run([sys.executable, os.path.join(root, "scripts", "plot_results.py"),
                        "-o", pairs, versus], check=True, stdout=subprocess.DEVNULL)
        # A processor sweep, and its scaling plot.
        sweep = os.path.join(folder, "sweep.json")
        subprocess.run([executable, "--s", os.path.join(examples, "desktop.png"),
                        "--i", os.path.join(examples, "pattern_once.png"),
                        "--n", "3", "--json", sweep, "--sweep", "processors=1,2"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        scaling = os.path.join(folder, "scaling.png")
        subprocess.run([sys.executable, os.path.join(root, "scripts", "plot_results.py"),
                        "-o", scaling, sweep], check=True, stdout=subprocess.DEVNULL)
        failures = 0
        for path, width, height in ((plot, 1200, 1100), (pairs, 1000, 500),
                                    (scaling, 1200, 500)):
            image = matplotlib.image.imread(path)
            if image.shape[0] != height or image.shape[1] != width:
                print("%s is %d x %d, want %d x %d" % (os.path.basename(path), image.shape[1],
                                                       image.shape[0], width, height))
                failures += 1
            if image[:, :, :3].std() < 0.01:
                print("%s is blank" % os.path.basename(path))
                failures += 1
        leftovers = [n for n in os.listdir(folder) if n.startswith(".")]
        if leftovers:
            print("temporaries left: %s" % leftovers)
            failures += 1
    print("%d passed, %d failed" % (7 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
