#!/usr/bin/env bash
# Builds the release benchmark if needed and runs it. Without arguments it
# benchmarks the bundled example images; arguments go to the executable.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086
tarvex_require_packages $TARVEX_BUILD_PACKAGES

cd "$root"
cmake --preset run >&2
cmake --build --preset run --parallel "$(nproc)" >&2
executable=$(ls build/run/driver/tarvex_benchamark_*)
if [ $# -eq 0 ]; then
  set -- --s examples/desktop.png --i examples/pattern_once.png --a 90 --sr
fi
exec "$executable" "$@"
