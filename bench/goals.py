#!/usr/bin/env python3
"""Each speed goal against its anchor, measured side by side in one run, in
rounds, on the realistic screenshots of examples/screens.

  bench/goals.py BENCH_BUILD EXECUTABLE [--baseline OLD_EXECUTABLE]
                 [--rounds 3] [--cpus 1-14]

BENCH_BUILD is the bench preset's build folder (build/bench), EXECUTABLE the
release executable. Per round, pinned to --cpus (default: every processor
but the first, where other jobs tend to sit):

- search: the warm search (bench/search_bench.cpp, Zone/engine) over the
  honest floor of its instruction set (bench/first_compared_floor.h,
  Zone/honest_floor_avx512 or Zone/honest_floor_avx2) and over the
  first-pixel floor kernel (Zone/floor), on the same images and threads, on
  1, 2 and every processor, for each screen's once-pattern and button and
  the example desktop; the search's speed-up over one processor against the
  vector throughput cap of as many threads, measured among the searches
  (Cap/copies) and, by bench/vector_cap, before and after them; where the
  processor runs AVX-512, the 32-lane AVX2 scan (Zone/avx2, forced) over its
  own honest floor and over the 64-lane AVX-512 one;
- load: the PNG load, into fresh memory (Load/loader, as a single run's) and
  with memory kept from load to load (Load/loader_kept, as the benchmark's
  later runs), over reading and inflating the file with libdeflate alone
  (Load/inflate_alone, whose buffer the heap gives again) and over libpng
  (Load/library_alone);
- start: the executable's start and exit (--h) over an empty static program;
- whole run: the executable on each screenshot with its once-pattern, and,
  with --baseline, the same run of another executable, interleaved; beside
  it the first search of a process against the warm ones (--n 20).

Google Benchmark cases run in random interleaving, three repetitions each,
each after a warm-up of 0.1 s; whole processes alternate run by run.
Medians throughout.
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
# The search cases: (screen index, pattern index, name) of search_bench.
SEARCH_CASES = [(n, 0, name + " once") for n, name in enumerate(SCREENS)] + [
    (n, 3, name + " button") for n, name in enumerate(SCREENS)] + [
    (4, 0, "desktop once")]
# Each case runs this long unmeasured before its repetitions: virtual
# processors left idle (by the one-processor cases before it) run slower for
# their first tens of milliseconds of work.
WARM_UP_SECONDS = 0.1
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def google_benchmark(program, pattern):
    """Median real time in ms of each case matching `pattern`."""
    out = subprocess.run(
        [program, "--benchmark_filter=" + pattern,
         "--benchmark_repetitions=3",
         "--benchmark_enable_random_interleaving=true",
         "--benchmark_min_warmup_time=%g" % WARM_UP_SECONDS,
         "--benchmark_min_time=0.2", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for case in json.loads(out)["benchmarks"]:
        if case.get("aggregate_name") == "median":
            name = case["run_name"].replace("/real_time", "").replace(
                "/manual_time", "")
            scale = {"ms": 1, "us": 1e-3, "ns": 1e-6}[case["time_unit"]]
            times[name] = case["real_time"] * scale
    return times


def vector_cap(program, counts):
    out = subprocess.run([program] + [str(c) for c in counts],
                         check=True, capture_output=True, text=True).stdout
    caps = {}
    for line in out.splitlines():
        if "single-thread equivalents" in line:
            threads = int(line.split()[0])
            caps[threads] = float(line.split(":")[-1].split()[0])
    return caps


def whole_runs(commands, runs):
    """Median wall time in ms of each command, run in turn, run by run, from
    spawning it to reaping it."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for n, argv in enumerate(commands):
            start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
                (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
            _, status = os.waitpid(pid, 0)
            times[n].append((time.perf_counter() - start) * 1e3)
            if status != 0:
                sys.exit("%s failed: status %d" % (" ".join(argv), status))
    return [statistics.median(t) for t in times]


def first_search(executable, run):
    """The first search of a process and the median of the warm ones."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.json")
        subprocess.run([executable] + run + ["--n", "20", "--json", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True)
        with open(path) as f:
            engine = json.load(f)["engines"][0]
    return (engine["cold"]["searchNs"] / 1e6,
            engine["statistics"]["search"]["medianMs"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench_build")
    parser.add_argument("executable")
    parser.add_argument("--baseline")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpus", default="1-%d" % (os.cpu_count() - 1))
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    bench = os.path.join(args.bench_build, "bench")
    cpus = args.cpus
    # This script runs on the pinned processors, and every program it starts
    # with it.
    allowed = set()
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        allowed.update(range(int(first), int(last or first) + 1))
    os.sched_setaffinity(0, allowed)
    count = len(os.sched_getaffinity(0))
    screens = os.path.join(ROOT, "examples", "screens")

    for round_ in range(1, args.rounds + 1):
        print("## Round %d, load %s, processors %s (%d)" %
              (round_, " ".join("%.2f" % l for l in os.getloadavg()), cpus,
               count))
        # The cap before and after the searches: other jobs on the machine
        # move it by a fifth within minutes.
        cap_program = os.path.join(bench, "vector_cap")
        caps_before = vector_cap(cap_program, [2, count])
        search = google_benchmark(
            os.path.join(bench, "search_bench"),
            "Zone/(engine|floor|avx2|honest_floor_avx2|honest_floor_avx512)/"
            "screen:[0-4]/pattern:[03]/deviation:0/|Cap/copies/")
        # The cap among the searches, interleaved with them.
        alone = search["Cap/copies/threads:1"]
        caps_among = {2: 2 * alone / search["Cap/copies/threads:2"],
                      count: count * alone / search["Cap/copies/threads:0"]}
        caps_after = vector_cap(cap_program, [2, count])
        print("\ncap of 2 / %d threads among the searches: %.2f / %.2f"
              % (count, caps_among[2], caps_among[count]))

        def case(kind, screen, pattern, processors):
            return search.get("Zone/%s/screen:%d/pattern:%d/deviation:0/"
                              "processors:%d" % (kind, screen, pattern,
                                                 processors))

        def of_caps(speed_up, threads):
            return " / ".join(
                "%.2f" % (speed_up / caps[threads])
                if caps.get(threads) else "-"
                for caps in (caps_among, caps_before, caps_after))

        avx512 = case("honest_floor_avx512", 0, 0, 1) is not None
        honest = "honest_floor_avx512" if avx512 else "honest_floor_avx2"
        print("\n| warm search (%s) | 1 processor | 2 | %d |"
              " honest floor 1 / 2 / %d | over the first-pixel floor 1 / 2 /"
              " %d | speed-up 2 (of the cap among / before / after) |"
              " %d (of the cap among / before / after) |"
              % ("AVX-512" if avx512 else "AVX2", count, count, count, count))
        print("|---|---|---|---|---|---|---|---|")
        for screen, pattern, name in SEARCH_CASES:
            engine = [case("engine", screen, pattern, p) for p in (1, 2, 0)]
            floor = [case(honest, screen, pattern, p) for p in (1, 2, 0)]
            first = [case("floor", screen, pattern, p) for p in (1, 2, 0)]
            if None in engine:
                continue
            def over(times):
                return ["(%.2fx)" % (e / t) if t else "(-)"
                        for e, t in zip(engine, times)]
            ratios = over(floor)
            print("| %s | %.2f ms %s | %.2f %s | %.2f %s | %s | %s | %.2fx (%s)"
                  " | %.2fx (%s) |" % (
                      name, engine[0], ratios[0], engine[1], ratios[1],
                      engine[2], ratios[2],
                      " / ".join("%.2f" % t if t else "-" for t in floor),
                      " / ".join(r.strip("()") for r in over(first)),
                      engine[0] / engine[1], of_caps(engine[0] / engine[1], 2),
                      engine[0] / engine[2],
                      of_caps(engine[0] / engine[2], count)))

        if avx512 and case("avx2", 0, 0, 1) is not None:
            print("\n| the 32-lane AVX2 scan, forced | 1 processor | 2 | %d |"
                  " its honest floor 1 / 2 / %d | over the AVX-512 scan"
                  " 1 / 2 / %d |" % (count, count, count))
            print("|---|---|---|---|---|---|")
            for screen, pattern, name in SEARCH_CASES:
                avx2 = [case("avx2", screen, pattern, p) for p in (1, 2, 0)]
                floor = [case("honest_floor_avx2", screen, pattern, p)
                         for p in (1, 2, 0)]
                engine = [case("engine", screen, pattern, p)
                          for p in (1, 2, 0)]
                if None in avx2:
                    continue
                cells = ["%.2f ms (%s)" % (a, "%.2fx" % (a / f) if f else "-")
                         for a, f in zip(avx2, floor)]
                print("| %s | %s | %s | %s | %s | %s |" % (
                    name, cells[0], cells[1], cells[2],
                    " / ".join("%.2f" % f if f else "-" for f in floor),
                    " / ".join("%.2fx" % (a / e) for a, e in zip(avx2, engine))))

        load = google_benchmark(
            os.path.join(bench, "loader_bench"),
            "Load/(loader|loader_kept|inflate_alone|library_alone)"
            "/format:[4-7]$")
        print("\n| PNG load | loader, fresh memory | kept memory | inflate alone"
              " | libpng | fresh over inflate | kept over inflate"
              " | fresh over libpng |")
        print("|---|---|---|---|---|---|---|---|")
        for n, name in enumerate(SCREENS):
            ours = load["Load/loader/format:%d" % (n + 4)]
            kept = load["Load/loader_kept/format:%d" % (n + 4)]
            inflate = load["Load/inflate_alone/format:%d" % (n + 4)]
            libpng = load["Load/library_alone/format:%d" % (n + 4)]
            print("| %s | %.2f ms | %.2f | %.2f | %.2f | %.2fx | %.2fx | %.2fx |"
                  % (name, ours, kept, inflate, libpng, ours / inflate,
                     kept / inflate, ours / libpng))

        empty = os.path.join(bench, "empty_program")
        start = whole_runs([[empty], [args.executable, "--h"]], args.runs * 3)
        print("\nstart and exit: empty static program %.2f ms, --h %.2f ms:"
              " %.2fx" % (start[0], start[1], start[1] / start[0]))

        print("\n| whole run, once-pattern | this executable | first / warm"
              " search |%s" % (" baseline | ratio |" if args.baseline else ""))
        print("|---|---|---|%s" % ("---|---|" if args.baseline else ""))
        for name in SCREENS:
            run = ["--s", os.path.join(screens, name + ".png"), "--i",
                   os.path.join(screens, name + "_once.png")]
            commands = [[args.executable] + run]
            if args.baseline:
                commands.append([args.baseline] + run)
            medians = whole_runs(commands, args.runs)
            cold, warm = first_search(args.executable, run)
            line = "| %s | %.2f ms | %.2f / %.2f |" % (name, medians[0], cold,
                                                     warm)
            if args.baseline:
                line += " %.2f | %.2f |" % (medians[1], medians[0] / medians[1])
            print(line)
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
