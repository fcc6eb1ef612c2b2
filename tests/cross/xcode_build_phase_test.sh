#!/usr/bin/env bash
# scripts/xcode-build-phase.sh as Xcode runs it, against the Darwin cross
# build: run after tests/cross/darwin_cross_build.sh OUT_DIR, whose stand-in
# SDK and recording codesign it uses:
#   tests/cross/xcode_build_phase_test.sh OUT_DIR
# The environment is the one Xcode gives a Run Script phase of an
# application target (for a build, then for Archive), with the group as a
# user-defined setting. Checks the bundle that lands in the fake
# application's Contents/Library/LoginItems, its identifiers, the signing
# arguments, the dSYM, that a second build does nothing, and that missing
# or malformed settings fail with a message that names them.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$(cd "${1:?usage: tests/cross/xcode_build_phase_test.sh OUT_DIR}" && pwd)
[ -d "$out/sdk" ] && [ -x "$out/bin/codesign" ] ||
  { echo "xcode: run tests/cross/darwin_cross_build.sh $out first" >&2; exit 2; }
work=$out/xcode
log=$work/codesign.log
rm -rf "$work"
mkdir -p "$work"

say() { printf '== xcode: %s\n' "$*"; }
fail() {
  printf 'xcode: FAILED: %s\n' "$*" >&2
  exit 1
}
check() {  # check DESCRIPTION COMMAND...
  "${@:2}" || fail "$1"
  say "ok: $1"
}
plist() {
  python3 -c 'import plistlib, sys
print(plistlib.load(open(sys.argv[1], "rb")).get(sys.argv[2]))' "$1" "$2"
}
signings() { if [ -f "$log" ]; then wc -l <"$log" | tr -d ' '; else echo 0; fi; }

# The application target's build, as Xcode sets it up.
products=$work/DerivedData/Build/Products/Release
app=$products/Editor.app
mkdir -p "$app/Contents/MacOS"
printf '#!/bin/sh\n' >"$app/Contents/MacOS/Editor"
chmod 755 "$app/Contents/MacOS/Editor"
xcode_env=(
  ACTION=build
  CONFIGURATION=Release
  PRODUCT_BUNDLE_IDENTIFIER=com.example.editor
  PRODUCT_NAME=Editor
  DEVELOPMENT_TEAM=A1B2C3D4E5
  EXPANDED_CODE_SIGN_IDENTITY=0123456789ABCDEF0123456789ABCDEF01234567
  MACOSX_DEPLOYMENT_TARGET=14.6
  "ARCHS=arm64 x86_64"
  TARGET_BUILD_DIR="$products"
  BUILT_PRODUCTS_DIR="$products"
  CONTENTS_FOLDER_PATH=Editor.app/Contents
  DERIVED_FILE_DIR="$work/DerivedData/Build/Intermediates.noindex/Editor.build/Release/Editor.build/DerivedSources"
  DWARF_DSYM_FOLDER_PATH="$products"
  MARKETING_VERSION=2.4.1
  CURRENT_PROJECT_VERSION=2041
  QUORVANTIS_APP_GROUP=group.com.example.editor
  "QUORVANTIS_AGENT_NAME=Editor Helper"
  QUORVANTIS_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$src/tests/cross/darwin-toolchain.cmake"
  QUORVANTIS_CROSS_SDK="$out/sdk"
  CODESIGN_LOG="$log"
  PATH="$out/bin:$PATH"
)
# phase [VAR=VALUE...]: runs the script in Xcode's environment, changed so.
phase() {
  env -i HOME="$HOME" "${xcode_env[@]}" "$@" bash "$src/scripts/xcode-build-phase.sh"
}

say "a Release build of the application"
phase >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "the build phase failed"; }
helper="$app/Contents/Library/LoginItems/Editor Helper.app"
info=$helper/Contents/Info.plist
check "the agent lands in Contents/Library/LoginItems under its name" \
  test -x "$helper/Contents/MacOS/Editor Helper"
check "its identifiers are the application's" \
  test "$(plist "$info" CFBundleIdentifier)|$(plist "$info" QuorvantisMainAppBundleIdentifier)|$(plist "$info" QuorvantisAppGroupIdentifier)" \
  = "com.example.editor.agent|com.example.editor|group.com.example.editor"
check "its version is the application's" \
  test "$(plist "$info" CFBundleShortVersionString) $(plist "$info" CFBundleVersion)" = "2.4.1 2041"
entitlements="$work/DerivedData/Build/Intermediates.noindex/Editor.build/Release/Editor.build/DerivedSources/quorvantis-agent/bundle-files/Editor Helper.entitlements"
check "the team reaches the entitlements" \
  test "$(plist "$entitlements" com.apple.developer.team-identifier)" = A1B2C3D4E5
check "it is signed once, in place, with the application's identity" \
  test "$(signings) $(tail -n 1 "$log")" = "1 profile=no args=--force --options runtime --timestamp --sign 0123456789ABCDEF0123456789ABCDEF01234567 --entitlements $entitlements $helper"
check "its dSYM is where Xcode gathers the application's" \
  test -f "$products/Editor Helper.app.dSYM/Contents/Resources/DWARF/Editor Helper"

say "the same build again"
phase >"$work/second.log" 2>&1 || { cat "$work/second.log"; fail "the second build failed"; }
check "a second build with nothing changed builds, copies and signs nothing" \
  eval 'grep -q "no work to do" "$work/second.log" &&
        grep -q "is up to date" "$work/second.log" && test "$(signings)" = 1'

say "Archive: the install action"
dst=$work/ArchiveIntermediates/Editor/InstallationBuildProductsLocation
archived=$dst/Applications/Editor.app
mkdir -p "$archived/Contents/MacOS"
phase ACTION=install SKIP_INSTALL=NO INSTALL_PATH=/Applications DSTROOT="$dst" \
  TARGET_BUILD_DIR="$dst/Applications" >"$work/archive.log" 2>&1 ||
  { cat "$work/archive.log"; fail "the archive build failed"; }
check "under Archive the agent lands in the installed application" \
  test -x "$archived/Contents/Library/LoginItems/Editor Helper.app/Contents/MacOS/Editor Helper"
check "and is signed there" \
  eval 'test "$(signings)" = 2 && tail -n 1 "$log" | grep -q "$archived/Contents/Library/LoginItems/Editor Helper.app$"'
if phase ACTION=install SKIP_INSTALL=NO INSTALL_PATH=/Applications DSTROOT="$dst" \
  TARGET_BUILD_DIR="$work/elsewhere" >"$work/misplaced.log" 2>&1; then
  fail "an archive whose product lies elsewhere passed"
fi
check "an archive whose product is not at DSTROOT/INSTALL_PATH fails, saying so" \
  grep -q "^error: quorvantis: under Archive, TARGET_BUILD_DIR" "$work/misplaced.log"

say "missing and malformed settings"
# expect_failure NAME SETTING...: the phase fails, naming NAME.
expect_failure() {
  local name=$1
  shift
  if phase "$@" >"$work/failure.log" 2>&1; then
    fail "the phase passed with $*"
  fi
  grep -q "^error: quorvantis: .*$name" "$work/failure.log" ||
    { cat "$work/failure.log"; return 1; }
}
check "a missing group names QUORVANTIS_APP_GROUP" \
  expect_failure QUORVANTIS_APP_GROUP QUORVANTIS_APP_GROUP=
check "a malformed bundle identifier names PRODUCT_BUNDLE_IDENTIFIER" \
  expect_failure PRODUCT_BUNDLE_IDENTIFIER PRODUCT_BUNDLE_IDENTIFIER=com.example/editor
check "a group without its prefix names QUORVANTIS_APP_GROUP" \
  expect_failure QUORVANTIS_APP_GROUP QUORVANTIS_APP_GROUP=com.example.editor
check "a missing deployment target names MACOSX_DEPLOYMENT_TARGET" \
  expect_failure MACOSX_DEPLOYMENT_TARGET MACOSX_DEPLOYMENT_TARGET=
check "an unknown architecture names ARCHS" \
  expect_failure ARCHS "ARCHS=arm64 i386"
check "nothing was signed for the failures" test "$(signings)" = 2
say "all checks passed"
