#!/usr/bin/env bash
# Builds everything with the tests and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086
tarvex_require_packages $TARVEX_BUILD_PACKAGES $TARVEX_TEST_PACKAGES

cd "$root"
cmake --preset release
cmake --build --preset release --parallel "$(nproc)"
ctest --preset release --parallel "$(nproc)"
