#!/usr/bin/env bash
# The agent under an integrator's name, on Linux: a build with AGENT_NAME,
# AGENT_VERSION and AGENT_BUILD_VERSION set gives "<name>.app" with
# Contents/MacOS/<name>, and quorvantis-doctor finds it there, embedded in a
# main application, with every layout check passing.
#   tests/doctor/named_agent_test.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: tests/doctor/named_agent_test.sh BUILD_DIR}
fail() {
  printf 'named: FAILED: %s\n' "$*" >&2
  exit 1
}
say() { printf '== named: %s\n' "$*"; }

cmake -S "$src" -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAGENT_WARNINGS_AS_ERRORS=ON -DAGENT_BUILD_TESTS=OFF -DAGENT_BUILD_BENCHMARKS=OFF \
  -DAGENT_NAME="Editor Helper" -DAGENT_VERSION=2.4.1 \
  -DAGENT_BUILD_VERSION=2041 >/dev/null
cmake --build "$build" --target QuorvantisAgent quorvantis-doctor >/dev/null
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
<key>CFBundleIdentifier</key><string>com.quorvantis.app</string>
<key>CFBundleExecutable</key><string>Editor</string>
</dict></plist>
PLIST
printf '#!/bin/sh\n' >"$app/Contents/MacOS/Editor"
chmod 755 "$app/Contents/MacOS/Editor"
cp -R "$helper" "$app/Contents/Library/LoginItems/"
output=$(HOME=$root "$build/tools/quorvantis-doctor" "$app" || true)
for line in "ok    agent at Contents/Library/LoginItems/Editor Helper.app" \
  "ok    agent executable Contents/MacOS/Editor Helper" \
  "ok    the agent finds this bundle four levels above its own"; do
  grep -qF -- "$line" <<<"$output" || { echo "$output"; fail "the doctor did not say: $line"; }
done
say "ok: the doctor finds the agent under its name"
