#!/usr/bin/env python3
"""Whether a build finds the same hits as another, on every image and
pattern of the realistic set and the example desktop.

  bench/same_hits.py EXECUTABLE OLDER_EXECUTABLE [--cpus 1-14]

For each screen with each of its patterns (once, several, never, button;
the example desktop's once, several and none) at deviations 0, 5, 10 and
20: EXECUTABLE runs with `--e both`, which ends with status 12 if its
vectorised scan finds other hits than the plain one, on its default
instruction set and, where that is AVX-512, on AVX2 forced
(TARVEX_INSTRUCTION_SET); OLDER_EXECUTABLE runs once. Prints the hits per
case and exits 1 if any run failed or any count differs.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEVIATIONS = [0, 5, 10, 20]


def cases():
    screens = os.path.join(ROOT, "examples", "screens")
    for name in ["light_1080p", "dark_1080p", "light_4k", "dark_4k"]:
        for kind in ["once", "several", "never", "button"]:
            yield (name, kind, os.path.join(screens, name + ".png"),
                   os.path.join(screens, "%s_%s.png" % (name, kind)))
    examples = os.path.join(ROOT, "examples")
    for kind, file in [("once", "pattern_once"), ("several", "pattern_several"),
                       ("none", "pattern_none")]:
        yield ("desktop", kind, os.path.join(examples, "desktop.png"),
               os.path.join(examples, file + ".png"))


def hits(executable, arguments, path, environment=None):
    """The run's hit count, or None when it failed."""
    run = subprocess.run([executable] + arguments + ["--n", "1", "--json", path],
                         env=environment, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        print("status %d: %s %s" % (run.returncode, " ".join(arguments),
                                    run.stderr[-300:]), file=sys.stderr)
        return None
    with open(path) as f:
        return json.load(f)["hitCount"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("older")
    parser.add_argument("--cpus", default="1-%d" % (os.cpu_count() - 1))
    args = parser.parse_args()
    allowed = set()
    for part in args.cpus.split(","):
        first, _, last = part.partition("-")
        allowed.update(range(int(first), int(last or first) + 1))
    os.sched_setaffinity(0, allowed)
    sets = [None, "AVX2"] if os.path.exists("/proc/cpuinfo") and " avx512vbmi" \
        in open("/proc/cpuinfo").read() else [None]
    print("| image | pattern | hits at deviation 0 / 5 / 10 / 20 | both scans"
          " agree | as the older build |")
    print("|---|---|---|---|---|")
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.json")
        for name, kind, screen, pattern in cases():
            counts, agree, same = [], True, True
            for deviation in DEVIATIONS:
                arguments = ["--s", screen, "--i", pattern, "--d",
                             str(deviation)]
                found = set()
                for instruction_set in sets:
                    environment = dict(os.environ)
                    if instruction_set:
                        environment["TARVEX_INSTRUCTION_SET"] = instruction_set
                    count = hits(args.executable, arguments + ["--e", "both"],
                                 path, environment)
                    agree = agree and count is not None
                    found.add(count)
                before = hits(args.older, arguments, path)
                same = same and found == {before} and before is not None
                counts.append(" / ".join(str(c) for c in sorted(
                    found, key=str)) if len(found) > 1 else str(before))
            failed = failed or not (agree and same)
            print("| %s | %s | %s | %s | %s |" % (
                name, kind, " / ".join(counts), "yes" if agree else "NO",
                "same" if same else "DIFFERENT"))
            sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
