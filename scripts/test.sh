#!/usr/bin/env bash
# Builds the agent and passes every test: a plain build (with the renamed
# agent), one under AddressSanitizer with UndefinedBehaviorSanitizer, and
# one under ThreadSanitizer (which alone runs the stress tests); the Darwin
# cross build and the Xcode phase; then the fuzzers for a short while and
# the formatting check. Installs what is missing first.
# Each build is a preset of CMakePresets.json; the inner loop is
#   cmake --build --preset release && ctest --preset fast
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Most tests wait for processes and clocks, not for the processor. Work that
# only compiles runs beside them at a low CPU priority, so it takes the time
# they leave idle and hardly slows them: the next build, which the next
# tests wait for, at nice 10; the cross tests and the fuzzers, which nothing
# waits for, at 19, so that they take only what the build leaves too. Each
# runs in a session of its own, which a failure anywhere ends whole; where
# the kernel groups the processor's time by session (autogroup), that
# session's group gets the same priority, or it would take half of the
# processor whatever its nice value.
# Each part writes at its end its wall time and the processor time of its
# processes (user and system) into build/times.log, shown at the end.
timed='TIMEFORMAT="$1: %0R s wall, %0U s user, %0S s system"
  shift; { time "$@" 2>&3; } 3>&2 2>>build/times.log'
background=()
trap 'for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
beside() {  # beside NICE LOG PART COMMAND...: starts COMMAND; its pid is in $!
  setsid bash -c '{ echo "$1" >/proc/self/autogroup; } 2>/dev/null || true
    exec nice -n "$1" "${@:2}"' _ "$1" bash -c "$timed" _ "${@:3}" >"$2" 2>&1 &
  background+=("$!")
}
finish() {  # finish PID LOG: waits for it, and shows its log if it failed
  if ! wait "$1"; then
    cat "$2"
    echo "Failed: see $2" >&2
    exit 1
  fi
}
configure_and_build='cmake --preset "$1" >/dev/null && cmake --build --preset "$1"'

mkdir -p build
: >build/times.log
cmake --preset cross >/dev/null
echo "== Testing build/cross beside the rest (log: build/cross.log)"
beside 19 build/cross.log "cross tests" ctest --preset cross
cross=$!

echo "== Building build/release"
bash -c "$timed" _ "release build" bash -c "$configure_and_build" _ release
echo "== Building build/asan beside the tests (log: build/asan-build.log)"
beside 10 build/asan-build.log "asan build" bash -c "$configure_and_build" _ asan
asan=$!
echo "== Testing build/release"
bash -c "$timed" _ "release tests" ctest --preset release
# The smoke test the macOS CI job runs on a Mac, here against the Linux build.
echo "== Smoke test of build/release"
scripts/smoke.sh build/release

finish "$asan" build/asan-build.log
echo "== Building build/tsan beside the tests (log: build/tsan-build.log)"
beside 10 build/tsan-build.log "tsan build" bash -c "$configure_and_build" _ tsan
tsan=$!
echo "== Testing build/asan"
bash -c "$timed" _ "asan tests" ctest --preset asan

finish "$tsan" build/tsan-build.log
# The parsers of outside bytes under libFuzzer, for a short fixed time each
# (scripts/fuzz.sh runs them for as long as asked).
echo "== Fuzzing beside the tests (log: build/fuzz.log)"
beside 19 build/fuzz.log "fuzz build and runs" scripts/fuzz.sh 20
fuzz=$!
echo "== Testing build/tsan"
# ThreadSanitizer's shadow memory needs the classic address-space layout,
# which high-entropy ASLR on newer kernels breaks; setarch -R turns it off
# for this run only.
bash -c "$timed" _ "tsan tests" setarch "$(uname -m)" -R ctest --preset tsan

echo "== Waiting for the fuzzers and the tests of build/cross"
finish "$fuzz" build/fuzz.log
grep -E '^(== Fuzzing|stat::number_of_executed_units)' build/fuzz.log
finish "$cross" build/cross.log
tail -n 4 build/cross.log

echo "== Checking the formatting"
find agent base contract kit package platform tests tools bench fuzz \( -name '*.cpp' -o -name '*.h' \
  -o -name '*.mm' \) -print0 | xargs -0 clang-format --dry-run -Werror
echo "== Where the time went"
cat build/times.log
echo "All tests passed."
