#!/usr/bin/env bash
# Builds the agent and passes every test: a plain build, one under
# AddressSanitizer with UndefinedBehaviorSanitizer, and one under
# ThreadSanitizer; then the formatting check. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

build() {
  local dir=$1
  shift
  echo "== Building $dir"
  # Warnings are errors in this project's own builds.
  cmake -S . -B "$dir" -G Ninja -Wno-dev -DAGENT_WARNINGS_AS_ERRORS=ON "$@" \
    >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  local dir=$1
  shift
  echo "== Testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build/release
# The smoke test the macOS CI job runs on a Mac, here against the Linux build.
echo "== Smoke test of build/release"
scripts/smoke.sh build/release
# The macOS branch of the build, end to end through a Darwin cross build.
echo "== Cross build of the macOS branch"
tests/cross/darwin_cross_build.sh build/cross
# The Xcode build phase, run as Xcode runs it, against that cross build.
echo "== The Xcode build phase"
tests/cross/xcode_build_phase_test.sh build/cross
# The agent under an integrator's name, found by the doctor.
echo "== The agent under another name"
tests/doctor/named_agent_test.sh build/named build/release

build build/asan -DCMAKE_BUILD_TYPE=Debug -DAGENT_BUILD_BENCHMARKS=OFF \
  -DAGENT_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/asan

build build/tsan -DCMAKE_BUILD_TYPE=Debug -DAGENT_BUILD_BENCHMARKS=OFF \
  -DAGENT_SANITIZE=thread
# ThreadSanitizer's shadow memory needs the classic address-space layout,
# which high-entropy ASLR on newer kernels breaks; setarch -R turns it off
# for this run only.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

# The parsers of outside bytes under libFuzzer, for a short fixed time each;
# scripts/fuzz.sh runs them for as long as asked.
scripts/fuzz.sh 20

echo "== Checking the formatting"
find agent kit platform tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \
  -o -name '*.mm' \) -print0 | xargs -0 clang-format --dry-run -Werror
echo "All tests passed."
