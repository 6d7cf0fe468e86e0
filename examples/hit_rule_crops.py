#!/usr/bin/env python3
"""Cuts an icon, a button and a word from each desktop of the realistic set
and checks that `--score strict --distinct` finds exactly their true places:
those where the crop occurs pixel for pixel, found here independently with
numpy. Prints a table of the hit counts of the default search, of
--distinct, of the strict score and of both.

Usage: hit_rule_crops.py EXECUTABLE [SCREENS_FOLDER] [--keep FOLDER]

The crops lie at the same places of every desktop (make_screenshots.sh
draws the same applications; the 4K desktop at twice the numbers): the
first toggle button of the GTK widget factory, a ticked check box of its
tree view, and the word "capture" of the terminal's listing. --keep writes
them there as PNG. Exits 1 when a strict distinct search differs from the
true places.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

# name: (x, y, width, height) on a 1920 x 1080 desktop, twice the numbers
# on a 4K one; the terminal's font does not scale by exactly 2, so its word
# has places of its own there.
CROPS = {
    "button": (392, 61, 144, 34),
    "icon": (1097, 90, 16, 16),
    "word": (368, 766, 58, 14),
}
CROPS_4K = {"word": (777, 1526, 118, 23)}
ACCURACY = "95"
HIT = re.compile(r"^X: (-?\d+), Y: (-?\d+), accuracy: ")


def true_places(screen, crop):
    """The places (x, y) where `crop` occurs in `screen` pixel for pixel."""
    height, width = crop.shape[:2]
    rows = screen.shape[0] - height + 1
    columns = screen.shape[1] - width + 1
    ys, xs = np.nonzero(np.all(screen[:rows, :columns] == crop[0, 0], axis=2))
    for j in range(height):
        for i in range(width):
            if len(ys) == 0:
                return []
            keep = np.all(screen[ys + j, xs + i] == crop[j, i], axis=1)
            ys, xs = ys[keep], xs[keep]
    return sorted(zip(xs.tolist(), ys.tolist()), key=lambda p: (p[1], p[0]))


def hits(executable, screen_path, crop_path, options):
    run = subprocess.run(
        [executable, "--s", screen_path, "--i", crop_path, "--sr"] + options,
        capture_output=True, text=True, check=False)
    if run.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(run.args), run.returncode,
                                        run.stderr))
    places = []
    for line in run.stdout.splitlines():
        found = HIT.match(line)
        if found:
            places.append((int(found.group(1)), int(found.group(2))))
    return places


def main():
    arguments = sys.argv[1:]
    keep = None
    if "--keep" in arguments:
        at = arguments.index("--keep")
        keep = arguments[at + 1]
        del arguments[at:at + 2]
    if not arguments:
        sys.exit(__doc__)
    executable = os.path.abspath(arguments[0])
    folder = arguments[1] if len(arguments) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "screens")
    screens = sorted(
        path for path in glob.glob(os.path.join(folder, "*.png"))
        if re.search(r"_(1080p|4k)\.png$", path))
    if not screens:
        sys.exit("no desktops in " + folder)
    wrong = 0
    print("| desktop | crop | true places | default | --distinct | "
          "--score strict | --score strict --distinct |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for screen_path in screens:
            screen = np.asarray(Image.open(screen_path).convert("RGB"))
            scale = screen.shape[1] // 1920
            desktop = os.path.basename(screen_path)[:-4]
            for name, place in CROPS.items():
                x, y, width, height = (v * scale for v in place)
                if scale == 2 and name in CROPS_4K:
                    x, y, width, height = CROPS_4K[name]
                crop = screen[y:y + height, x:x + width]
                crop_path = os.path.join(keep or work,
                                         "%s_%s.png" % (desktop, name))
                Image.fromarray(crop).save(crop_path)
                truth = true_places(screen, crop)
                counts = [
                    len(hits(executable, screen_path, crop_path, options))
                    for options in ([], ["--distinct"],
                                    ["--score", "strict", "--a", ACCURACY])
                ]
                strict = hits(executable, screen_path, crop_path,
                              ["--score", "strict", "--distinct", "--a",
                               ACCURACY])
                verdict = "" if strict == truth else " (differs)"
                wrong += strict != truth
                print("| %s | %s %d x %d | %d | %d | %d | %d | %d%s |" %
                      (desktop, name, width, height, len(truth), counts[0],
                       counts[1], counts[2], len(strict), verdict))
    print("strict distinct hits at --a %s: %s" %
          (ACCURACY, "the true places, every crop" if wrong == 0 else
           "%d crops differ from their true places" % wrong))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
