#!/usr/bin/env bash
# Builds the release benchmark executable if needed and runs it. Without
# arguments it benchmarks the bundled example images; arguments go to the
# executable unchanged, so relative paths name files in the caller's folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086
tarvex_require_packages $TARVEX_BUILD_PACKAGES

# Configured once; later builds re-run CMake by themselves when a
# CMakeLists.txt changed. The build says nothing unless it fails, then its
# whole log goes to standard error.
log=$(mktemp "${TMPDIR:-/tmp}/tarvex-build-XXXXXX.log")
if ! (
  cd "$root"
  if [ ! -f build/run/CMakeCache.txt ]; then
    cmake --preset run
  fi
  cmake --build --preset run --parallel "$(nproc)" --target tarvex_benchmark
) >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (log above)" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
executables=("$root"/build/run/driver/tarvex_benchamark_*)
executable=${executables[0]}
if [ $# -eq 0 ]; then
  set -- --s "$root/examples/desktop.png" --i "$root/examples/pattern_once.png" --a 90 --sr
fi
exec "$executable" "$@"
