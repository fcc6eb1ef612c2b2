#!/usr/bin/env bash
# scripts/xcode-build-phase.sh as Xcode runs it, against the Darwin cross
# build: run after tests/cross/darwin_cross_build.sh OUT_DIR, whose stand-in
# SDK and recording codesign it uses:
#   tests/cross/xcode_build_phase_test.sh OUT_DIR
# The environment is the one Xcode gives a Run Script phase of an
# application target (for a build, then for Archive), with the group as a
# user-defined setting. Checks the bundle that lands in the fake
# application's Contents/Library/LoginItems, its identifiers, what its
# signature seals with and without a provisioning profile, Debug against
# Release and Archive, the dSYM, the kit in the shared products folder, that
# a second build does nothing, that a change of generator builds afresh, that
# a warning in the agent's code fails only this project's own builds, and
# that missing or malformed settings fail with a message that names them.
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
  QUORVANTIS_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$src/tests/cross/darwin-toolchain.cmake
-DQUORVANTIS_CCACHE_PATHS=absolute"
  QUORVANTIS_CROSS_SDK="$out/sdk"
  CODESIGN_LOG="$log"
  PATH="$out/bin:$PATH"
)
# phase [VAR=VALUE...]: runs the script in Xcode's environment, changed so.
phase() {
  env -i HOME="$HOME" "${xcode_env[@]}" "$@" bash "$src/scripts/xcode-build-phase.sh"
}

entitlement_keys() {
  python3 -c 'import plistlib, sys
print(" ".join(sorted(plistlib.load(open(sys.argv[1], "rb")))))' "$1"
}
derived=$work/DerivedData/Build/Intermediates.noindex/Editor.build/Release/Editor.build/DerivedSources
entitlements="$derived/quorvantis-agent/bundle-files/Editor Helper.entitlements"
helper="$app/Contents/Library/LoginItems/Editor Helper.app"
info=$helper/Contents/Info.plist
only_sandbox_and_group="com.apple.security.app-sandbox com.apple.security.application-groups"
# profile_sealed FILE: the latest signature sealed FILE's bytes as the
# agent's embedded profile.
profile_sealed() {
  grep -q "^$(cksum <"$1" | cut -d ' ' -f 1) .* ./Contents/embedded.provisionprofile$" "$log.sealed"
}

say "a Release build of a team-signed application, without a profile"
phase >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "the build phase failed"; }
check "the agent lands in Contents/Library/LoginItems under its name" \
  test -x "$helper/Contents/MacOS/Editor Helper"
check "its identifiers are the application's" \
  test "$(plist "$info" CFBundleIdentifier)|$(plist "$info" QuorvantisMainAppBundleIdentifier)|$(plist "$info" QuorvantisAppGroupIdentifier)" \
  = "com.example.editor.agent|com.example.editor|group.com.example.editor"
check "its version is the application's" \
  test "$(plist "$info" CFBundleShortVersionString) $(plist "$info" CFBundleVersion)" = "2.4.1 2041"
check "without a profile its entitlements hold no restricted key, nor get-task-allow" \
  test "$(entitlement_keys "$entitlements")" = "$only_sandbox_and_group"
check "it is signed once, in place, offline, with the application's identity" \
  test "$(signings) $(tail -n 1 "$log")" = "1 profile=no args=--force --options runtime --timestamp=none --sign 0123456789ABCDEF0123456789ABCDEF01234567 --entitlements $entitlements $helper"
check "Xcode is warned what macOS 15 does with a group and no profile" \
  grep -q "^warning: quorvantis: Editor Helper.app is signed without a provisioning profile.*QUORVANTIS_AGENT_PROVISIONING_PROFILE" "$work/first.log"
check "its dSYM is where Xcode gathers the application's" \
  test -f "$products/Editor Helper.app.dSYM/Contents/Resources/DWARF/Editor Helper"
check "the kit lies in the products folder every target shares" \
  eval 'cmp -s "$products/QuorvantisKeepAlive/lib/libQuorvantisKeepAlive.a" \
          "$derived/quorvantis-agent/QuorvantisKeepAlive/lib/libQuorvantisKeepAlive.a" &&
        test -f "$products/QuorvantisKeepAlive/include/module.modulemap" \
          -a -f "$products/QuorvantisKeepAlive/include/QuorvantisKeepAlive.h"'

say "the same build again"
kit_before=$(ls -l --time-style=full-iso "$products/QuorvantisKeepAlive/lib")
phase >"$work/second.log" 2>&1 || { cat "$work/second.log"; fail "the second build failed"; }
check "a second build with nothing changed builds, copies and signs nothing" \
  eval 'grep -q "no work to do" "$work/second.log" &&
        grep -q "is up to date" "$work/second.log" && test "$(signings)" = 1 &&
        test "$(ls -l --time-style=full-iso "$products/QuorvantisKeepAlive/lib")" = "$kit_before"'

# Provisioning profiles as Apple makes them, a CMS-signed property list, made
# here with a throw-away key and certificate; the build signs with the
# certificate `signing_sha1` names, as Xcode names it.
certs=$work/certs
mkdir -p "$certs"
for name in signer other; do
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/$name-key.pem" \
    -out "$certs/$name.pem" -subj "/CN=Quorvantis test $name" -days 2 2>/dev/null
done
signing_sha1=$(openssl x509 -in "$certs/signer.pem" -noout -fingerprint -sha1 |
  sed 's/.*=//; s/://g')
# make_profile FILE [team=T] [app-id=ID] [groups=G,...] [expired] [certificate=NAME] [uuid=U]
#   [others=N] [expires-in-days=D] [bare-app-id-key]
make_profile() {
  local file=$1
  shift
  python3 - "$certs" "$file.plist" "$@" <<'PROFILE'
import datetime, plistlib, subprocess, sys
certs, out, *changes = sys.argv[1:]
def der(name):
    return subprocess.run(["openssl", "x509", "-in", "%s/%s.pem" % (certs, name),
                           "-outform", "DER"], capture_output=True, check=True).stdout
profile = {
    "UUID": "one",
    "TeamIdentifier": ["A1B2C3D4E5"],
    "ExpirationDate": datetime.datetime.utcnow() + datetime.timedelta(days=300),
    "DeveloperCertificates": [der("signer")],
    "Entitlements": {
        "com.apple.application-identifier": "A1B2C3D4E5.com.example.editor.agent",
        "com.apple.developer.team-identifier": "A1B2C3D4E5",
        "com.apple.security.application-groups": ["group.com.example.editor"],
    },
}
for change in changes:
    key, _, value = change.partition("=")
    if key == "team":
        profile["TeamIdentifier"] = [value]
    elif key == "app-id":
        profile["Entitlements"]["com.apple.application-identifier"] = value
    elif key == "groups":
        profile["Entitlements"]["com.apple.security.application-groups"] = \
            value.split(",") if value else []
    elif key == "expired":
        profile["ExpirationDate"] = datetime.datetime(2020, 1, 1)
    elif key == "certificate":
        profile["DeveloperCertificates"] = [der(value)]
    elif key == "uuid":
        profile["UUID"] = value
    elif key == "others":
        profile["DeveloperCertificates"][:0] = [b"\x30" * 1500] * int(value)
    elif key == "expires-in-days":
        profile["ExpirationDate"] = datetime.datetime.utcnow() + \
            datetime.timedelta(days=int(value))
    elif key == "bare-app-id-key":
        entitlements = profile["Entitlements"]
        entitlements["application-identifier"] = \
            entitlements.pop("com.apple.application-identifier")
with open(out, "wb") as handle:
    plistlib.dump(profile, handle)
PROFILE
  openssl cms -sign -binary -nodetach -outform DER -in "$file.plist" \
    -signer "$certs/signer.pem" -inkey "$certs/signer-key.pem" -out "$file"
}

say "the same build with the agent's provisioning profile"
profile=$work/agent.provisionprofile
make_profile "$profile" uuid=one
phase QUORVANTIS_AGENT_PROVISIONING_PROFILE="$profile" \
  EXPANDED_CODE_SIGN_IDENTITY="$signing_sha1" >"$work/profile.log" 2>&1 ||
  { cat "$work/profile.log"; fail "the build with a profile failed"; }
check "the profile is in place when the signature is made, and sealed" \
  eval 'test "$(signings)" = 2 && tail -n 1 "$log" | grep -q "^profile=yes " &&
        profile_sealed "$profile"'
check "with it, the team's restricted entitlements" \
  eval 'test "$(plist "$entitlements" com.apple.application-identifier)" = A1B2C3D4E5.com.example.editor.agent &&
        test "$(plist "$entitlements" com.apple.developer.team-identifier)" = A1B2C3D4E5'
check "and no warning" eval '! grep -q "^warning:" "$work/profile.log"'
make_profile "$profile" uuid=two
phase QUORVANTIS_AGENT_PROVISIONING_PROFILE="$profile" \
  EXPANDED_CODE_SIGN_IDENTITY="$signing_sha1" >"$work/profile2.log" 2>&1 ||
  { cat "$work/profile2.log"; fail "the build with a new profile failed"; }
check "a new profile at the same path re-signs with it" \
  eval 'test "$(signings)" = 3 && profile_sealed "$profile" &&
        cmp -s "$profile" "$helper/Contents/embedded.provisionprofile"'
phase >"$work/noprofile.log" 2>&1 || { cat "$work/noprofile.log"; fail "the build without the profile failed"; }
check "dropping the profile re-signs without it, and without the team's entitlements" \
  eval 'test "$(signings)" = 4 && tail -n 1 "$log" | grep -q "^profile=no " &&
        test ! -e "$helper/Contents/embedded.provisionprofile" &&
        test "$(entitlement_keys "$entitlements")" = "$only_sandbox_and_group"'

say "Archive: the install action"
dst=$work/ArchiveIntermediates/Editor/InstallationBuildProductsLocation
archived=$dst/Applications/Editor.app
mkdir -p "$archived/Contents/MacOS"
phase ACTION=install SKIP_INSTALL=NO INSTALL_PATH=/Applications DSTROOT="$dst" \
  TARGET_BUILD_DIR="$dst/Applications" >"$work/archive.log" 2>&1 ||
  { cat "$work/archive.log"; fail "the archive build failed"; }
check "under Archive the agent lands in the installed application" \
  test -x "$archived/Contents/Library/LoginItems/Editor Helper.app/Contents/MacOS/Editor Helper"
check "and is signed there, with a secure time stamp" \
  eval 'test "$(signings)" = 5 && tail -n 1 "$log" | grep -q " --timestamp --sign .*$archived/Contents/Library/LoginItems/Editor Helper.app$" &&
        test "$(entitlement_keys "$entitlements")" = "$only_sandbox_and_group"'
if phase ACTION=install SKIP_INSTALL=NO INSTALL_PATH=/Applications DSTROOT="$dst" \
  TARGET_BUILD_DIR="$work/elsewhere" >"$work/misplaced.log" 2>&1; then
  fail "an archive whose product lies elsewhere passed"
fi
check "an archive whose product is not at DSTROOT/INSTALL_PATH fails, saying so" \
  grep -q "^error: quorvantis: under Archive, TARGET_BUILD_DIR" "$work/misplaced.log"

say "Debug, configured by a tool without ninja, then by one with it"
# A PATH like Xcode.app's, without ninja: every other program of this one.
noninja=$work/noninja
mkdir -p "$noninja"
for dir in ${PATH//:/ }; do
  for program in "$dir"/*; do
    name=${program##*/}
    [ "$name" = ninja ] || [ -e "$noninja/$name" ] || [ ! -x "$program" ] ||
      ln -s "$program" "$noninja/$name"
  done
done
debug_derived=$work/DerivedData/Build/Intermediates.noindex/Editor.build/Debug/Editor.build/DerivedSources
debug_products=$work/DerivedData/Build/Products/Debug
mkdir -p "$debug_products/Editor.app/Contents/MacOS"
# Xcode builds Debug for the active architecture only (ONLY_ACTIVE_ARCH).
debug() {
  phase CONFIGURATION=Debug ARCHS=arm64 DERIVED_FILE_DIR="$debug_derived" \
    TARGET_BUILD_DIR="$debug_products" BUILT_PRODUCTS_DIR="$debug_products" \
    DWARF_DSYM_FOLDER_PATH="$debug_products" "$@"
}
debug PATH="$out/bin:$noninja" >"$work/debug.log" 2>&1 ||
  { cat "$work/debug.log"; fail "the Debug build without ninja failed"; }
debug_entitlements="$debug_derived/quorvantis-agent/bundle-files/Editor Helper.entitlements"
check "Debug lets a debugger attach: get-task-allow, signed offline" \
  eval 'test "$(plist "$debug_entitlements" com.apple.security.get-task-allow)" = True &&
        tail -n 1 "$log" | grep -q " --timestamp=none .*Debug/Editor.app/Contents/Library/LoginItems/Editor Helper.app$"'
check "without ninja, the build folder is CMake's default generator's" \
  grep -q "^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$" "$debug_derived/quorvantis-agent/CMakeCache.txt"
debug >"$work/debug-ninja.log" 2>&1 ||
  { cat "$work/debug-ninja.log"; fail "the Debug build after a switch to ninja failed"; }
check "a switch of generator configures afresh and builds instead of failing" \
  eval 'grep -q "the toolchain changed" "$work/debug-ninja.log" &&
        grep -q "^CMAKE_GENERATOR:INTERNAL=Ninja$" "$debug_derived/quorvantis-agent/CMakeCache.txt" &&
        test -x "$debug_products/Editor.app/Contents/Library/LoginItems/Editor Helper.app/Contents/MacOS/Editor Helper"'
debug DEVELOPER_DIR=/Applications/Xcode-beta.app/Contents/Developer >"$work/debug-xcode.log" 2>&1 ||
  { cat "$work/debug-xcode.log"; fail "the Debug build with another Xcode failed"; }
check "so does another Xcode" grep -q "the toolchain changed" "$work/debug-xcode.log"

say "a warning in the agent's code"
# A copy of this checkout with one unused function added to the flag's
# code, which the agent compiles.
warned=$work/warned-src
mkdir -p "$warned"
(cd "$src" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$warned" && tar -xf -)
printf '\nstatic int quorvantisUnusedHelper() { return 0; }\n' >>"$warned/contract/agent_flag.cpp"
warned_products=$work/warned/Products
mkdir -p "$warned_products/Editor.app/Contents/MacOS"
env -i HOME="$HOME" "${xcode_env[@]}" ARCHS=arm64 \
  DERIVED_FILE_DIR="$work/warned/DerivedSources" \
  TARGET_BUILD_DIR="$warned_products" BUILT_PRODUCTS_DIR="$warned_products" \
  DWARF_DSYM_FOLDER_PATH="$warned_products" \
  bash "$warned/scripts/xcode-build-phase.sh" >"$work/warned-phase.log" 2>&1 ||
  { cat "$work/warned-phase.log"; fail "an integrator's build failed on a warning"; }
check "an integrator's build shows it and still builds" \
  grep -q "warning: unused function 'quorvantisUnusedHelper'" "$work/warned-phase.log"
own() { env QUORVANTIS_CROSS_SDK="$out/sdk" PATH="$out/bin:$PATH" cmake "$@"; }
if own -S "$warned" -B "$work/warned/own" -G Ninja -Wno-dev \
  -DCMAKE_TOOLCHAIN_FILE="$src/tests/cross/darwin-toolchain.cmake" \
  -DAGENT_WARNINGS_AS_ERRORS=ON >"$work/warned-own.log" 2>&1 &&
  own --build "$work/warned/own" --target agent_flag >>"$work/warned-own.log" 2>&1; then
  fail "this project's own build passed with a warning"
fi
check "this project's own build fails on it" \
  grep -q "error: unused function 'quorvantisUnusedHelper'" "$work/warned-own.log"

say "signing in CI: a keychain of its own, flags of its own"
phase CODE_SIGN_KEYCHAIN="$work/ci.keychain-db" \
  "OTHER_CODE_SIGN_FLAGS=--verbose --generate-entitlement-der" \
  >"$work/ci.log" 2>&1 || { cat "$work/ci.log"; fail "the CI build failed"; }
check "CODE_SIGN_KEYCHAIN and OTHER_CODE_SIGN_FLAGS reach codesign" \
  eval 'tail -n 1 "$log" | grep -q -- " --keychain $work/ci.keychain-db --verbose --generate-entitlement-der --sign "'
check "the kit was copied beside and renamed: no half-written file is left" \
  eval '! ls "$products/QuorvantisKeepAlive"/*/*.quorvantis-* 2>/dev/null'

say "a group of the team's own: <team identifier>.<name>"
phase QUORVANTIS_APP_GROUP=A1B2C3D4E5.com.example.editor \
  >"$work/team-group.log" 2>&1 ||
  { cat "$work/team-group.log"; fail "the build with a team-prefixed group failed"; }
check "it builds and signs with no profile and no warning" \
  eval 'test "$(plist "$info" QuorvantisAppGroupIdentifier)" = A1B2C3D4E5.com.example.editor &&
        tail -n 1 "$log" | grep -q "^profile=no " &&
        ! grep -q "^warning:" "$work/team-group.log"'
check "its entitlements name that group" \
  test "$(python3 -c 'import plistlib, sys
print(plistlib.load(open(sys.argv[1], "rb"))["com.apple.security.application-groups"])' "$entitlements")" = "['A1B2C3D4E5.com.example.editor']"

say "ad hoc signing (Sign to Run Locally), with each form of group"
for group in group.com.example.editor A1B2C3D4E5.com.example.editor; do
  phase EXPANDED_CODE_SIGN_IDENTITY=- QUORVANTIS_APP_GROUP=$group \
    >"$work/adhoc.log" 2>&1 || { cat "$work/adhoc.log"; fail "the ad hoc build with $group failed"; }
  check "ad hoc with $group: one warning, saying what macOS 15 does and how to sign" \
    eval 'test "$(grep -c "^warning:" "$work/adhoc.log")" = 1 &&
          grep -q "^warning: quorvantis: Editor Helper.app is signed ad hoc (Sign to Run Locally) and uses the application group $group: on macOS 15 and later such an agent cannot use its group container without a prompt.*a team-prefixed group (<team>.<name>) needs no profile; a \"group.\" group needs a provisioning profile" "$work/adhoc.log"'
done
phase EXPANDED_CODE_SIGN_IDENTITY= >"$work/unsigned.log" 2>&1 ||
  { cat "$work/unsigned.log"; fail "the unsigned build failed"; }
check "unsigned: the same warning, once" \
  eval 'test "$(grep -c "^warning:" "$work/unsigned.log")" = 1 &&
        grep -q "^warning: quorvantis: Editor Helper.app is left unsigned and uses the application group" "$work/unsigned.log"'

say "missing and malformed settings"
signed_before_failures=$(signings)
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
check "User Script Sandboxing on fails at once, naming ENABLE_USER_SCRIPT_SANDBOXING and what to set" \
  eval 'expect_failure "ENABLE_USER_SCRIPT_SANDBOXING is YES: .*(ENABLE_USER_SCRIPT_SANDBOXING = NO)" ENABLE_USER_SCRIPT_SANDBOXING=YES &&
        ! grep -q "configuring" "$work/failure.log"'
check "the sandbox is checked before anything else runs (the sandbox may deny finding the checkout first)" \
  eval 'test "$(awk "/^set -euo pipefail/ {go = 1; next} go && !/^(#|\$)/ {print; exit}" "$src/scripts/xcode-build-phase.sh")" = "if [ \"\${ENABLE_USER_SCRIPT_SANDBOXING:-NO}\" = YES ]; then"'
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
check "a team-prefixed group of another team names both teams" \
  eval 'expect_failure "Z9Y8X7W6V5.*A1B2C3D4E5" QUORVANTIS_APP_GROUP=Z9Y8X7W6V5.com.example.editor'
check "a deployment target below macOS 13 names MACOSX_DEPLOYMENT_TARGET and why" \
  eval 'expect_failure "MACOSX_DEPLOYMENT_TARGET is 12.0: .*macOS 13" MACOSX_DEPLOYMENT_TARGET=12.0'
# Profiles that do not fit the build: each fails it, naming the mismatch.
misfit() {  # misfit WHAT CHANGE...
  local what=$1
  shift
  make_profile "$work/misfit.provisionprofile" "$@"
  expect_failure "does not fit the agent: .*$what" \
    QUORVANTIS_AGENT_PROVISIONING_PROFILE="$work/misfit.provisionprofile" \
    EXPANDED_CODE_SIGN_IDENTITY="$signing_sha1"
}
check "a profile of another team names both teams" \
  misfit "its team is Z9Y8X7W6V5, not the build's team A1B2C3D4E5" team=Z9Y8X7W6V5
check "a profile whose application identifier does not cover the agent says so" \
  misfit "A1B2C3D4E5.com.other.\\* does not cover the agent's A1B2C3D4E5.com.example.editor.agent" \
  "app-id=A1B2C3D4E5.com.other.*"
check "a profile without the group says so" \
  misfit "do not include group.com.example.editor" groups=group.com.example.other
check "an expired profile says so" misfit "it expired" expired
check "a profile without the signing certificate (Debug with a Developer ID profile) says so" \
  misfit "certificates do not include the one the build signs with" certificate=other
# At Archive the advice follows the signing style.
make_profile "$work/misfit.provisionprofile" certificate=other
for style in Automatic Manual; do
  check "at Archive with $style signing, a profile without the certificate says what that style needs" \
    expect_failure "this Archive uses $(echo "$style" | tr A-Z a-z) signing" \
    ACTION=install CODE_SIGN_STYLE="$style" \
    QUORVANTIS_AGENT_PROVISIONING_PROFILE="$work/misfit.provisionprofile" \
    EXPANDED_CODE_SIGN_IDENTITY="$signing_sha1"
done
echo "not a profile" >"$work/text.provisionprofile"
check "a file that is no profile says so" \
  expect_failure "is no provisioning profile" \
  QUORVANTIS_AGENT_PROVISIONING_PROFILE="$work/text.provisionprofile"
check "nothing was signed for the failures" test "$(signings)" = "$signed_before_failures"
make_profile "$work/wildcard.provisionprofile" "app-id=A1B2C3D4E5.com.example.*"
phase QUORVANTIS_AGENT_PROVISIONING_PROFILE="$work/wildcard.provisionprofile" \
  EXPANDED_CODE_SIGN_IDENTITY="$signing_sha1" >"$work/wildcard.log" 2>&1 ||
  { cat "$work/wildcard.log"; fail "the build with a fitting wildcard profile failed"; }
check "a fitting profile (a wildcard App ID covering the agent) builds and is sealed" \
  profile_sealed "$work/wildcard.provisionprofile"
# The profiles on which the doctor's tests expect the same verdict.
while read -r name fits changes <&3; do
  case $name in ''|'#'*) continue ;; esac
  # shellcheck disable=SC2086  # the changes are words
  make_profile "$work/table.provisionprofile" $changes
  if phase QUORVANTIS_AGENT_PROVISIONING_PROFILE="$work/table.provisionprofile" \
    EXPANDED_CODE_SIGN_IDENTITY="$signing_sha1" >"$work/table.log" 2>&1; then
    verdict=yes
  else
    verdict=no
  fi
  check "the profile '$name' of the shared table fits: $fits" \
    eval 'test "$verdict" = "$fits" || { cat "$work/table.log"; false; }'
done 3<"$src/tests/support/profile_cases.txt"
say "all checks passed"
