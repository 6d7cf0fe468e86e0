#!/usr/bin/env bash
# The hardening checks run by continuous integration after the test suite:
# the formatting of every source file, the whole suite (with the conformance
# suites, the bad-input sweep and the fuzz corpus replay) under
# AddressSanitizer and UndefinedBehaviorSanitizer, the parallel search and
# the unfilter's threads under ThreadSanitizer, and each fuzzer (the loader,
# the command line, the PNG fast path against libpng, the search against
# itself, the baseline reader, the capture against a fake X server) for a
# while.
# FUZZ_SECONDS (default 60) sets how long each fuzzer runs. The fuzzers start
# from the corpora; tests/regressions is replayed by the test suites instead
# (its 2 GiB image would take most of a short run).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/packages.sh"
# shellcheck disable=SC2086
tarvex_require_packages $TARVEX_BUILD_PACKAGES $TARVEX_TEST_PACKAGES $TARVEX_FUZZ_PACKAGES
cd "$root"
jobs=$(nproc)

echo "== Formatting: clang-format 14, the style of .clang-format"
# shellcheck disable=SC2046
if ! clang-format-14 --dry-run --Werror $(git ls-files '*.cpp' '*.h'); then
  echo "Unformatted files; run: git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i" >&2
  exit 1
fi

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: whole test suite"
cmake --preset asan >/dev/null
cmake --build --preset asan --parallel "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan --parallel "$jobs"

echo "== ThreadSanitizer: zone search, band scans, the threaded PNG unfilter, the capture's watchdog"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --parallel "$jobs" --target search_test band_scheduler_test worker_pool_test vector_band_scan_test \
  png_unfilter_test image_loader_test capture_test >/dev/null
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/search_test
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/band_scheduler_test
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/worker_pool_test
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/vector_band_scan_test --gtest_filter='*ZoneSearch*'
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/png_unfilter_test
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/image_loader_test --gtest_filter='LoadMemory*'
TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/capture_test --gtest_filter='FakeServer*'

echo "== libFuzzer, ${FUZZ_SECONDS:-60} seconds a target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$jobs" \
  --target loader_fuzzer command_line_fuzzer png_differential_fuzzer \
  search_differential_fuzzer baseline_fuzzer x11_reply_fuzzer >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/loader" "$work/command_line" "$work/png" "$work/search" "$work/baseline" \
  "$work/x11"
./build/fuzz/fuzz/loader_fuzzer -seed=1 -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
  -rss_limit_mb=2048 -dict=fuzz/loader.dict -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/loader" tests/data/formats tests/data/pngsuite \
  tests/data/png-crashers tests/data/bmpsuite fuzz/seeds/loader 2>&1 | tail -n 12
./build/fuzz/fuzz/command_line_fuzzer -seed=1 -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
  -dict=fuzz/command_line.dict -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/command_line" fuzz/seeds/command_line tests/regressions/command_line 2>&1 | tail -n 12
./build/fuzz/fuzz/png_differential_fuzzer -seed=1 -max_total_time="${FUZZ_SECONDS:-60}" \
  -timeout=10 -rss_limit_mb=2048 -dict=fuzz/loader.dict -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/png" tests/data/pngsuite tests/data/png-crashers \
  tests/data/formats 2>&1 | tail -n 12
./build/fuzz/fuzz/search_differential_fuzzer -seed=1 -max_total_time="${FUZZ_SECONDS:-60}" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/search" fuzz/seeds/search 2>&1 | tail -n 12
./build/fuzz/fuzz/baseline_fuzzer -seed=1 -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/baseline" fuzz/seeds/baseline 2>&1 | tail -n 12
./build/fuzz/fuzz/x11_reply_fuzzer -seed=1 -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/x11" fuzz/seeds/x11_replies 2>&1 | tail -n 12
echo "== hardening checks passed"
