#!/usr/bin/env python3
"""Whole-process wall times of several commands, run in turn.

hyperfine runs one command many times before the next, so a change in the
machine's load between them shows up as a difference between the commands.
This runs them interleaved, command 1, 2, ..., 1, 2, ..., in rounds, and
prints each command's median per round and the ratios of the medians to the
first command's.

  bench/interleaved_runs.py [--rounds R] [--runs N] [--warmup W] \\
      -- 'command one' -- 'command two' ...

Commands are split like a shell would split them, but not run through one.
Standard output goes to /dev/null; a command that fails stops the script.
"""
import argparse
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    completed = subprocess.run(argv, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, check=False)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        sys.exit(f"{shlex.join(argv)} exited with {completed.returncode}: "
                 f"{completed.stderr.decode(errors='replace').strip()}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=30,
                        help="runs of each command per round")
    parser.add_argument("--warmup", type=int, default=3,
                        help="untimed runs of each command first")
    parser.add_argument("commands", nargs="+",
                        help="commands, each after its own --")
    arguments = parser.parse_args()
    commands = [shlex.split(c) for c in arguments.commands if c != "--"]
    if not commands:
        parser.error("no commands given")

    for _ in range(arguments.warmup):
        for argv in commands:
            run_once(argv)
    for round_number in range(1, arguments.rounds + 1):
        times = [[] for _ in commands]
        for _ in range(arguments.runs):
            for index, argv in enumerate(commands):
                times[index].append(run_once(argv))
        medians = [statistics.median(t) for t in times]
        print(f"round {round_number}:")
        for index, argv in enumerate(commands):
            print(f"  {medians[index] * 1000:8.2f} ms  "
                  f"x{medians[index] / medians[0]:5.2f}  {shlex.join(argv)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
