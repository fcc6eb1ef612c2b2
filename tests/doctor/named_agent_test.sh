#!/usr/bin/env bash
# The agent under an integrator's name and identifiers, on Linux: a build
# with AGENT_NAME, AGENT_VERSION, AGENT_BUILD_VERSION and other identifiers
# gives "<name>.app" with Contents/MacOS/<name>; embedded in a main
# application with those identifiers, it is checked by the doctor of a build
# with the default identifiers, which finds it as the keep-alive kit does,
# takes the identifiers from it and finds no fault.
#   tests/doctor/named_agent_test.sh BUILD_DIR DEFAULT_BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
usage="usage: tests/doctor/named_agent_test.sh BUILD_DIR DEFAULT_BUILD_DIR"
build=${1:?$usage}
default=$(cd "${2:?$usage}" && pwd)
tool=$default/tools/quorvantis-keepalive
fail() {
  printf 'named: FAILED: %s\n' "$*" >&2
  exit 1
}
say() { printf '== named: %s\n' "$*"; }
[ -x "$tool" ] || fail "no quorvantis-keepalive in $default: build it first"

# Unoptimised and one translation unit a target: what is checked is the
# names and identifiers, not the code. The build runs beside other tests, at
# a lower priority than theirs.
cmake -S "$src" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 -DAGENT_WARNINGS_AS_ERRORS=ON \
  -DAGENT_BUILD_TESTS=OFF -DAGENT_BUILD_BENCHMARKS=OFF \
  -DAGENT_NAME="Editor Helper" -DAGENT_VERSION=2.4.1 \
  -DAGENT_BUILD_VERSION=2041 -DAGENT_MAIN_APP_BUNDLE_ID=com.example.editor \
  -DAGENT_APP_GROUP_ID=group.com.example.editor \
  -DAGENT_BUNDLE_ID=com.example.editor.helper >/dev/null
nice -n 10 cmake --build "$build" --target QuorvantisAgent >/dev/null
build=$(cd "$build" && pwd)
helper="$build/Editor Helper.app"
[ -x "$helper/Contents/MacOS/Editor Helper" ] ||
  fail "no Editor Helper.app/Contents/MacOS/Editor Helper in $build"
say "ok: the build names the bundle and its executable Editor Helper"

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvantis-named-XXXXXX")
trap 'rm -rf "$root"' EXIT
app=$root/Editor.app
mkdir -p "$app/Contents/MacOS" "$app/Contents/Library/LoginItems"
cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.editor</string>
<key>CFBundleExecutable</key><string>Editor</string>
</dict></plist>
PLIST
printf '#!/bin/sh\n' >"$app/Contents/MacOS/Editor"
chmod 755 "$app/Contents/MacOS/Editor"
cp -R "$helper" "$app/Contents/Library/LoginItems/"
status=0
output=$(HOME=$root "$tool" --app "$app" doctor) || status=$?
for line in "ok    main application com.example.editor at $app" \
  "ok    agent at Contents/Library/LoginItems/Editor Helper.app" \
  "ok    agent identifier com.example.editor.helper" \
  "ok    agent executable Contents/MacOS/Editor Helper" \
  "ok    the agent finds this bundle four levels above its own" \
  "ok    identifiers for the keep-alive kit: group group.com.example.editor, main application com.example.editor" \
  "ok    container of group.com.example.editor"; do
  grep -qF -- "$line" <<<"$output" || { echo "$output"; fail "the doctor did not say: $line"; }
done
grep -q "^0 failed" <<<"$output" && [ "$status" -eq 0 ] ||
  { echo "$output"; fail "the doctor found a fault (exit status $status)"; }
say "ok: the doctor of the default build checks the agent under its name and identifiers, and finds no fault"
