#!/usr/bin/env bash
# Builds the agent and passes every test: a plain build (with the renamed
# agent), one under AddressSanitizer with UndefinedBehaviorSanitizer, and
# one under ThreadSanitizer (which alone runs the stress tests); the Darwin
# cross build and the Xcode phase beside them; then the fuzzers for a short
# while and the formatting check. Installs what is missing first.
# Each build is a preset of CMakePresets.json; the inner loop is
#   cmake --build --preset release && ctest --preset fast
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The cross tests compile for minutes, while most of the other tests wait
# for processes and clocks: they run beside everything else at the lowest
# CPU priority, so they take only the time the rest leaves idle, and are
# waited for at the end.
cmake --preset cross >/dev/null
cross_log=build/cross/cross-tests.log
echo "== Testing build/cross beside the rest (log: $cross_log)"
setsid nice -n 19 ctest --preset cross >"$cross_log" 2>&1 &
cross=$!  # a session of its own: a failure elsewhere ends all of it
trap 'kill -- "-$cross" 2>/dev/null || true' EXIT

build() {
  echo "== Building build/$1"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$(nproc)"
}

build release
echo "== Testing build/release"
ctest --preset release
# The smoke test the macOS CI job runs on a Mac, here against the Linux build.
echo "== Smoke test of build/release"
scripts/smoke.sh build/release

build asan
echo "== Testing build/asan"
ctest --preset asan

build tsan
echo "== Testing build/tsan"
# ThreadSanitizer's shadow memory needs the classic address-space layout,
# which high-entropy ASLR on newer kernels breaks; setarch -R turns it off
# for this run only.
setarch "$(uname -m)" -R ctest --preset tsan

# The parsers of outside bytes under libFuzzer, for a short fixed time each;
# scripts/fuzz.sh runs them for as long as asked.
scripts/fuzz.sh 20

echo "== Waiting for the tests of build/cross"
if ! wait "$cross"; then
  cat "$cross_log"
  echo "The cross tests failed: $cross_log" >&2
  exit 1
fi
trap - EXIT
tail -n 4 "$cross_log"

echo "== Checking the formatting"
find agent kit platform tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \
  -o -name '*.mm' \) -print0 | xargs -0 clang-format --dry-run -Werror
echo "All tests passed."
