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
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

mkdir -p "$build/artifacts"
for target in agent_flag info_plist desktop_entry mount_info; do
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
