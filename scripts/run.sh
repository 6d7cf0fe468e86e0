#!/usr/bin/env bash
# Builds the release benchmark executable if needed and runs it. Without
# arguments it benchmarks the bundled example images; arguments go to the
# executable unchanged, so relative paths name files in the caller's folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086
tarvex_require_packages $TARVEX_BUILD_PACKAGES

(
  cd "$root"
  # Configured once; later builds re-run CMake by themselves when a
  # CMakeLists.txt changed.
  if [ ! -f build/run/CMakeCache.txt ]; then
    cmake --preset run >&2
  fi
  cmake --build --preset run --parallel "$(nproc)" --target tarvex_benchmark >&2
)
executables=("$root"/build/run/driver/tarvex_benchamark_*)
executable=${executables[0]}
if [ $# -eq 0 ]; then
  set -- --s "$root/examples/desktop.png" --i "$root/examples/pattern_once.png" --a 90 --sr
fi
exec "$executable" "$@"
