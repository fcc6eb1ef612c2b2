#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default
# 600), starting from the seeds in fuzz/corpus/<target>. New inputs go to a
# scratch folder, so the committed seeds stay as they are; a crash leaves its
# input in build/fuzz/artifacts and fails the script.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds=${1:-600}
build=build/fuzz
echo "== Building $build"
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGENT_BUILD_FUZZERS=ON \
  -DAGENT_WARNINGS_AS_ERRORS=ON -DAGENT_BUILD_TESTS=OFF -DAGENT_BUILD_BENCHMARKS=OFF \
  -DAGENT_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build" -j "$(nproc)" --target agent_flag_fuzzer info_plist_fuzzer \
  desktop_entry_fuzzer

mkdir -p "$build/artifacts"
for target in agent_flag info_plist desktop_entry; do
  scratch=$(mktemp -d)
  echo "== Fuzzing $target for ${seconds} s"
  status=0
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=16384 \
    -artifact_prefix="$build/artifacts/${target}-" -print_final_stats=1 \
    "$scratch" "fuzz/corpus/$target" >"$build/${target}.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|SUMMARY|Done)' \
    "$build/${target}.log" || true
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$build/${target}.log" >&2
    echo "$target: the fuzzer failed (status $status); see $build/artifacts" >&2
    exit 1
  fi
done
