#!/usr/bin/env bash
# Builds the agent and passes every test: a plain build (with the Darwin
# cross build, the Xcode phase and the renamed agent as tests of it), one
# under AddressSanitizer with UndefinedBehaviorSanitizer, and one under
# ThreadSanitizer (which alone runs the stress tests); then the fuzzers for
# a short while and the formatting check. Installs what is missing first.
# Each build is a preset of CMakePresets.json; the inner loop is
#   cmake --build --preset release && ctest --preset fast
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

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

echo "== Checking the formatting"
find agent kit platform tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \
  -o -name '*.mm' \) -print0 | xargs -0 clang-format --dry-run -Werror
echo "All tests passed."
