#!/usr/bin/env python3
"""Runs every example the README and docs/ show and compares its output.

An example is a Markdown comment `<!-- example: ARGUMENTS -->` right before
a fenced block: the benchmark runs with ARGUMENTS (split as a shell would,
in the project's folder; `<!-- example on one processor: ... -->` pins it to
processor 0), and the block's lines must stand, in order and together, in
its standard output. What varies from run to run or machine
to machine is masked on both sides: times and other decimal figures, the
processor and task counts, the instruction set's name; the outlier lines,
which come and go with the machine's noise, are left out.

Every option that --help lists must also stand in the options' table of
docs/command-line.md.

Usage: check_doc_examples.py PROJECT_ROOT EXECUTABLE [--altered]

With --altered, every example's block is changed by one character and each
must then fail: the check can tell a drifted example.
"""
import glob
import os
import re
import shlex
import subprocess
import sys

MARKER = re.compile(r"^<!-- example( on one processor)?: (.*) -->$")
MASKS = [
    (re.compile(r"[ \t]*-?\d+\.\d+(e[-+]?\d+)?x?"), " #"),
    (re.compile(r"\d+\[ms\]"), "#[ms]"),
    # Page faults, which differ from build to build and run to run.
    (re.compile(r"\b\d+ / \d+\b"), "# / #"),
    (re.compile(r"\d+ (processor|band task)s?\b"), r"# \1s"),
    (re.compile(r"\((AVX[A-Z0-9_]*|SSE[A-Z0-9_]*|SCALAR|EMU128)\)"), "(ISA)"),
    (re.compile(r"\b(Release|Debug) (x64|x86|arm64)\b"), "BUILD"),
]


# Lines that come and go with the run's own noise.
NOISE = re.compile(r"^\s*outliers: ")


def masked(line):
    for pattern, replacement in MASKS:
        line = pattern.sub(replacement, line)
    return line.rstrip()


def examples(root):
    """(file, line number, arguments, expected lines) of every example."""
    files = [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))
    for path in files:
        with open(path, encoding="utf-8") as document:
            lines = document.read().split("\n")
        for n, line in enumerate(lines):
            found = MARKER.match(line.strip())
            if not found:
                continue
            command = (["taskset", "-c", "0"] if found.group(1) else [],
                       found.group(2))
            if n + 1 >= len(lines) or not lines[n + 1].startswith("```"):
                yield path, n + 1, command, None
                continue
            end = n + 2
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            yield path, n + 1, command, lines[n + 2:end]


def contains(output, expected):
    """Whether `expected` stands as consecutive lines of `output`."""
    if not expected:
        return True
    for start in range(len(output) - len(expected) + 1):
        if output[start:start + len(expected)] == expected:
            return True
    return False


def main():
    root, executable = sys.argv[1], sys.argv[2]
    altered = "--altered" in sys.argv[3:]
    failures = 0
    count = 0
    for path, number, (prefix, arguments), expected in examples(root):
        where = "%s:%d" % (os.path.relpath(path, root), number)
        count += 1
        if expected is None:
            print("%s: no fenced block after the example" % where)
            failures += 1
            continue
        if altered:
            expected = list(expected)
            expected[len(expected) // 2] += "~"
        run = subprocess.run(prefix + [executable] + shlex.split(arguments),
                             cwd=root,
                             capture_output=True, text=True, timeout=600)
        output = [masked(line) for line in run.stdout.split("\n")
                  if not NOISE.match(line)]
        want = [masked(line) for line in expected if not NOISE.match(line)]
        if not contains(output, want):
            failures += 1
            if not altered:
                print("%s: the output of `%s` no longer shows:" %
                      (where, arguments))
                print("\n".join("    " + line for line in want))
                print("  it is now:")
                print("\n".join("    " + line for line in output))
    if count == 0:
        print("no examples found")
        return 1
    # Every option the program lists is in the command-line page's table.
    listed = subprocess.run([executable, "--help"], capture_output=True,
                            text=True).stdout
    with open(os.path.join(root, "docs", "command-line.md"),
              encoding="utf-8") as page:
        table = page.read()
    for key in re.findall(r"^\t(--[a-z0-9-]+)", listed, re.MULTILINE):
        if not altered and "| `%s" % key not in table:
            print("docs/command-line.md: %s is not in the options' table" % key)
            failures += 1
    if altered:
        kept = count - failures
        if kept:
            print("%d of %d altered examples still passed" % (kept, count))
        return 1 if kept else 0
    print("%d examples, %d differ" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
