#!/usr/bin/env python3
"""Runs the benchmark with --json and validates what it writes against
docs/results.schema.json, for several kinds of runs.

Usage: validate_results.py EXECUTABLE PROJECT_ROOT
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    sys.exit("python3-jsonschema is missing: apt-get install -y python3-jsonschema")


def start_xvfb():
    """Starts Xvfb on a display it picks; returns the process and ":N"."""
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "320x200x24",
         "-nolisten", "tcp"], pass_fds=[write],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as ready:
        number = ready.readline().strip()
    if not number:
        sys.exit("Xvfb did not start (Debian's xvfb package)")
    return server, ":" + number


def main():
    executable, root = sys.argv[1], sys.argv[2]
    with open(os.path.join(root, "docs", "results.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    examples = os.path.join(root, "examples")
    base = ["--s", os.path.join(examples, "desktop.png"),
            "--i", os.path.join(examples, "pattern_several.png")]
    runs = [
        ["--a", "99"],
        ["--a", "99", "--n", "3", "--w", "1", "--e", "both"],
        ["--a", "nan", "--e", "reference", "--c", "2", "--z", "0", "0", "400", "300"],
        ["--z", "5", "5", "5", "5"],
    ]
    # A live capture of a virtual X server's root window in place of --s.
    server, display = start_xvfb()
    runs.append(["--x11", display, "--n", "2"])
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for n, arguments in enumerate(runs):
            path = os.path.join(folder, "run%d.json" % n)
            inputs = base[2:] if "--x11" in arguments else base
            run = subprocess.run([executable] + inputs + arguments + ["--json", path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if run.returncode != 0:
                print("%s: status %d, %s" % (arguments, run.returncode,
                                              run.stderr.decode(errors="replace")))
                failures += 1
                continue
            with open(path) as f:
                document = json.load(f)
            errors = list(jsonschema.Draft7Validator(schema).iter_errors(document))
            for error in errors:
                print("%s: %s at %s" % (arguments, error.message, list(error.path)))
            failures += len(errors) > 0
    server.terminate()
    server.wait()
    print("%d passed, %d failed" % (len(runs) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
