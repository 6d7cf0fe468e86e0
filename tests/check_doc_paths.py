#!/usr/bin/env python3
"""Checks that every project file README.md and docs/*.md name exists.

A name is a path in backticks or a Markdown link target that starts with one
of the project's folders, or a file of docs/ linked from a document there.

Usage: check_doc_paths.py PROJECT_ROOT
"""
import glob
import os
import re
import sys

FOLDERS = ("driver/", "imaging/", "search/", "tests/", "bench/", "fuzz/",
           "examples/", "scripts/", "docs/", ".ci/")


def names(text):
    for match in re.finditer(r"`([^`\s]+)`", text):
        yield match.group(1)
    for match in re.finditer(r"\]\(([^)\s#]+)\)", text):
        yield match.group(1)


def main():
    root = sys.argv[1]
    documents = [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))
    missing = []
    checked = 0
    for document in documents:
        with open(document) as f:
            text = f.read()
        here = os.path.dirname(document)
        for name in names(text):
            if "://" in name or "*" in name or "<" in name:
                continue
            name = name.rstrip(".,:;")
            if name.startswith(FOLDERS) or name.startswith("./"):
                path = os.path.join(root, name)
            elif document != documents[0] and name.endswith((".md", ".json")):
                path = os.path.join(here, name)
            else:
                continue
            checked += 1
            if not os.path.exists(path):
                missing.append("%s names %s" % (os.path.relpath(document, root), name))
    for line in missing:
        print(line)
    print("%d passed, %d failed" % (checked - len(missing), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
