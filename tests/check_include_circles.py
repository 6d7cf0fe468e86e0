#!/usr/bin/env python3
"""Checks that no include circle joins the units of driver/, imaging/,
search/ and base/, and that driver/ sees nothing of search/ but its door.

A unit is a header and its source (`name.h`, `name.cpp`, `name-inl.h`); unit
A depends on unit B when a file of A includes a header of B. A circle is a
chain of such dependencies back to where it began.

Usage: check_include_circles.py PROJECT_ROOT
"""
import os
import re
import sys

FOLDERS = ("base", "driver", "imaging", "search")
INCLUDE = re.compile(r'^#include "((?:%s)/[^"]+)"' % "|".join(FOLDERS))
UNIT = re.compile(r"(-inl)?\.(h|cpp)$")


def dependencies(root):
    edges = {}
    for folder in FOLDERS:
        if not os.path.isdir(os.path.join(root, folder)):
            continue
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if not name.endswith((".h", ".cpp")):
                continue
            unit = folder + "/" + UNIT.sub("", name)
            with open(os.path.join(root, folder, name), encoding="utf-8") as f:
                for line in f:
                    found = INCLUDE.match(line)
                    if found:
                        target = UNIT.sub("", found.group(1))
                        if target != unit:
                            edges.setdefault(unit, set()).add(target)
    return edges


def circle(edges):
    """One circle, as the list of its units, or None."""
    state = {}
    path = []

    def visit(unit):
        state[unit] = "open"
        path.append(unit)
        for target in sorted(edges.get(unit, ())):
            if state.get(target) == "open":
                return path[path.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        state[unit] = "done"
        path.pop()
        return None

    for unit in sorted(edges):
        if unit not in state:
            found = visit(unit)
            if found:
                return found
    return None


def main():
    root = sys.argv[1]
    edges = dependencies(root)
    failures = 0
    found = circle(edges)
    if found:
        print("include circle: " + " -> ".join(found))
        failures += 1
    for unit, targets in sorted(edges.items()):
        if not unit.startswith("driver/"):
            continue
        for target in sorted(targets):
            if target.startswith("search/") and target != "search/search":
                print("%s includes %s: driver/ sees search/ through "
                      "search/search.h alone" % (unit, target))
                failures += 1
    print("%d units, %d problems" % (len(edges), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
