# Sourced by the run and test scripts: makes sure the Debian packages that the
# build needs are installed, installing them with apt-get when run as root.

# Packages every build needs.
TARVEX_BUILD_PACKAGES="g++ cmake make pkg-config libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev libhwy-dev nlohmann-json3-dev libdeflate-dev libxcb1-dev libxcb-shm0-dev"
# Packages the test suite needs on top.
TARVEX_TEST_PACKAGES="libgtest-dev libgmock-dev zlib1g-dev util-linux python3 python3-jsonschema python3-matplotlib python3-numpy python3-pil xvfb"
# Packages the sanitizer and fuzzing checks need on top.
TARVEX_FUZZ_PACKAGES="clang-14 libclang-rt-14-dev clang-format-14"
# Packages the benchmarks in bench/ need (OpenCV is optional there).
TARVEX_BENCH_PACKAGES="libbenchmark-dev libturbojpeg0-dev"

# tarvex_require_packages <package...>
# Prints one line per step; apt-get's own output goes to a log whose tail is
# shown when a step fails.
tarvex_require_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  local log
  log=$(mktemp "${TMPDIR:-/tmp}/tarvex-apt-XXXXXX.log")
  echo "Updating the package lists (log: $log)" >&2
  if ! apt-get update >"$log" 2>&1; then
    echo "apt-get update failed; the end of its log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  echo "Installing Debian packages: ${missing[*]}" >&2
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      "${missing[@]}" >>"$log" 2>&1; then
    echo "apt-get install failed; the end of its log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  echo "Installed ${#missing[@]} packages" >&2
  rm -f "$log"
}
