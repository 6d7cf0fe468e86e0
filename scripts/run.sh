#!/usr/bin/env bash
# Builds the release benchmark if needed and runs it. Without arguments it
# benchmarks the bundled example images; arguments go to the executable.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086
tarvex_require_packages $TARVEX_BUILD_PACKAGES

cd "$root"
cmake --preset release -DTARVEX_BUILD_TESTS=OFF >&2
cmake --build --preset release --parallel "$(nproc)" >&2
executable=$(ls build/release/driver/tarvex_benchamark_*)
if [ $# -eq 0 ]; then
  set -- --s examples/desktop.png --i examples/pattern_once.png --a 90 --sr
fi
exec "$executable" "$@"
