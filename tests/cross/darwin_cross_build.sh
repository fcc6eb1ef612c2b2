#!/usr/bin/env bash
# The macOS branch of the build, run end to end on Linux:
#   tests/cross/darwin_cross_build.sh OUT_DIR
# assembles a stand-in SDK, configures the project for Darwin with the
# cross toolchain beside this script, builds the universal agent bundle and
# checks what came out (see check() calls below).
#
# What this proves: the Apple branch of CMakeLists.txt and cmake/*.cmake is
# wired right; every macOS source compiles to real code for arm64 and x86_64
# under our warning flags; the agent links against the frameworks, classes
# and symbols it names; the bundle, its Info.plist and entitlements are laid
# out as docs/mac-integration.md says; the minimum system version agrees with the binary;
# signing runs with the right arguments, after the profile is in place, and
# again whenever something it seals changes. Linux-only calls in macOS code
# fail here, as they would on a Mac.
# What it cannot prove: the SDK and the stubs are ours, written from public
# documentation, so a declaration that differs from Apple's own passes here
# and fails on a Mac; nothing built here runs. The macOS CI job
# (.github/workflows/macos.yml) confirms those on a real Mac.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
sdk=$out/sdk
tools=$out/bin
log=$out/codesign.log

say() { printf '== cross: %s\n' "$*"; }
fail() {
  printf 'cross: FAILED: %s\n' "$*" >&2
  exit 1
}

assemble_sdk() {
  rm -rf "$sdk"
  mkdir -p "$sdk"
  cp -R "$src/tests/darwin_sdk/." "$sdk/"
  mkdir -p "$sdk/usr/include/objc"
  cp "$src/tests/mac_decls/objc/runtime.h" "$sdk/usr/include/objc/"
  cp "$src/tests/mac_decls/libproc.h" "$sdk/usr/include/"
  local framework
  for framework in Foundation AppKit CoreFoundation ServiceManagement Security; do
    local dir=$sdk/System/Library/Frameworks/$framework.framework
    mkdir -p "$dir/Headers"
    if [ -f "$src/tests/mac_decls/$framework/$framework.h" ]; then
      cp "$src/tests/mac_decls/$framework/$framework.h" "$dir/Headers/"
    fi
    cp "$src/tests/cross/frameworks/$framework.tbd" "$dir/"
    # Where a library that re-exports it names it.
    local version=C
    case $framework in CoreFoundation | ServiceManagement | Security) version=A ;; esac
    mkdir -p "$dir/Versions/$version"
    cp "$dir/$framework.tbd" "$dir/Versions/$version/$framework.tbd"
  done
  # The names the driver links (-lSystem, -lobjc, -lc++) and those the
  # libraries' install names give.
  ln -sf libSystem.B.tbd "$sdk/usr/lib/libSystem.tbd"
  ln -sf libobjc.A.tbd "$sdk/usr/lib/libobjc.tbd"
  # libc++ and libc++abi export the same C++ ABI on every platform: their
  # export lists come from Debian's own libc++ 14, with Mach-O's leading
  # underscore.
  {
    printf -- "--- !tapi-tbd\ntbd-version: 4\n"
    printf "targets: [ x86_64-macos, arm64-macos ]\n"
    printf "install-name: '/usr/lib/libc++.1.dylib'\n"
    printf "exports:\n  - targets: [ x86_64-macos, arm64-macos ]\n"
    printf "    symbols: [\n"
    nm -D --defined-only /usr/lib/llvm-14/lib/libc++.so.1 \
      /usr/lib/llvm-14/lib/libc++abi.so.1 2>/dev/null |
      awk 'NF == 3 && $2 ~ /^[TWVDBR]$/ { print $3 }' | sed 's/@.*//' |
      sort -u | sed "s/.*/      '_&',/"
    printf "      '___cxa_pure_virtual' ]\n...\n"
  } >"$sdk/usr/lib/libc++.1.tbd"
  ln -sf libc++.1.tbd "$sdk/usr/lib/libc++.tbd"
}

# lipo for clang's two -arch, and a codesign that records its arguments,
# whether the profile was in place, and when.
make_tools() {
  rm -rf "$tools"
  mkdir -p "$tools"
  printf '#!/bin/sh\nexec llvm-lipo-14 "$@"\n' >"$tools/lipo"
  cat >"$tools/codesign" <<'STUB'
#!/bin/sh
bundle=
for arg in "$@"; do bundle=$arg; done
profile=no
[ -f "$bundle/Contents/embedded.provisionprofile" ] && profile=yes
printf 'profile=%s args=%s\n' "$profile" "$*" >>"$CODESIGN_LOG"
# What the latest signature seals: every file of the bundle, with its bytes.
(cd "$bundle" && find . -type f -exec cksum {} + | sort -k 3) \
  >"$CODESIGN_LOG.sealed"
STUB
  chmod 755 "$tools/lipo" "$tools/codesign"
}

# The JSON library as a package of its own, outside the SDK, as Homebrew
# gives it: its headers (header-only) and a package configuration.
make_json_package() {
  local dir=$out/json
  rm -rf "$dir"
  mkdir -p "$dir/include" "$dir/lib/cmake/nlohmann_json"
  cp -R /usr/include/nlohmann "$dir/include/"
  cat >"$dir/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<'CONFIG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
CONFIG
  cat >"$dir/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<'CONFIG'
set(PACKAGE_VERSION 3.11.2)
if(PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CONFIG
}

assemble_sdk
make_tools
make_json_package
say "stand-in SDK in $sdk"
export QUORVANTIS_CROSS_SDK=$sdk CODESIGN_LOG=$log PATH=$tools:$PATH
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH

# configure DIR [CMAKE ARGS...]
configure() {
  local dir=$1
  shift
  cmake -S "$src" -B "$dir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$src/tests/cross/darwin-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DAGENT_WARNINGS_AS_ERRORS=ON "$@"
}

# plist FILE KEY: the value at KEY of a property list, as Python prints it.
plist() {
  python3 -c 'import plistlib, sys
print(plistlib.load(open(sys.argv[1], "rb")).get(sys.argv[2]))' "$1" "$2"
}
# minos FILE ARCH: the minimum macOS in the binary's LC_BUILD_VERSION.
minos() {
  llvm-otool-14 -l -arch "$2" "$1" |
    awk '/LC_BUILD_VERSION/ { found = 1 } found && $1 == "minos" { print $2; exit }'
}
check() {  # check DESCRIPTION COMMAND...
  "${@:2}" || fail "$1"
  say "ok: $1"
}
equal() { [ "$1" = "$2" ] || { echo "  got '$1', expected '$2'" >&2; return 1; }; }
# entitlement_keys FILE: the keys of an entitlements file, sorted, on one line.
entitlement_keys() {
  python3 -c 'import plistlib, sys
print(" ".join(sorted(plistlib.load(open(sys.argv[1], "rb")))))' "$1"
}
signings() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }
last_signing() { tail -n 1 "$log"; }
has() { case " $1 " in *" $2 "*) return 0 ;; *) return 1 ;; esac; }

# uuids FILE: the UUID of each architecture's slice, one line each, sorted.
uuids() { llvm-dwarfdump-14 --uuid "$1" | awk '{ print $2, $3 }' | sort; }

# The dSYM beside the bundle NAME.app of build DIR: one for each slice of
# the executable, with the same UUIDs.
check_dsym() {
  local dir=$1 name=$2
  local exe="$dir/$name.app/Contents/MacOS/$name"
  local dsym="$dir/$name.app.dSYM/Contents/Resources/DWARF/$name"
  check "$name.app.dSYM lies beside the bundle" test -f "$dsym"
  check "the dSYM has the UUIDs of both slices ($(uuids "$exe" | tr '\n' ' '))" \
    eval 'equal "$(uuids "$dsym")" "$(uuids "$exe")" &&
          equal "$(uuids "$exe" | wc -l | tr -d " ")" 2'
}

# The universal bundle of build DIR with deployment target VERSION.
check_bundle() {
  local dir=$1 version=$2
  local app=$dir/QuorvantisAgent.app exe=$dir/QuorvantisAgent.app/Contents/MacOS/QuorvantisAgent
  check "the bundle holds its executable and Info.plist" \
    test -x "$exe" -a -f "$app/Contents/Info.plist"
  local archs
  archs=$(llvm-lipo-14 -archs "$exe")
  check "the agent is universal ($archs)" \
    eval 'has "$archs" arm64 && has "$archs" x86_64'
  local info=$app/Contents/Info.plist
  check "LSMinimumSystemVersion is $version" \
    equal "$(plist "$info" LSMinimumSystemVersion)" "$version"
  check "arm64 minos is $version" equal "$(minos "$exe" arm64)" "$version"
  check "x86_64 minos is $version" equal "$(minos "$exe" x86_64)" "$version"
  check "the Info.plist names the agent, background-only, out of App Nap, ended at once at a log out" \
    equal "$(plist "$info" CFBundleIdentifier) $(plist "$info" CFBundleExecutable) $(plist "$info" LSBackgroundOnly) $(plist "$info" LSAppNapIsDisabled) $(plist "$info" NSSupportsSuddenTermination)" \
    "com.quorvantis.app.agent QuorvantisAgent True True True"
}

# 1. A stock Mac: nothing outside the SDK, so no JSON library.
say "configuring as on a stock Mac"
stock=$out/stock
rm -rf "$stock" "$log"
configure "$stock" >"$out/stock-configure.log" 2>&1 ||
  fail "configuration failed (see $out/stock-configure.log)"
check "an ad hoc agent with a group. group is warned about at configuration: macOS 15, and how to sign" \
  eval 'tr "\n" " " <"$out/stock-configure.log" | tr -s " " |
        grep -q "The agent is signed ad hoc (AGENT_CODESIGN_IDENTITY is \"-\") and uses the application group group.com.quorvantis.app: on macOS 15 and later such an agent cannot use its group container without a prompt.*a team-prefixed group (<team>.<name>) needs no profile; a \"group.\" group needs a provisioning profile"'
configure "$out/adhoc-team" -DAGENT_TEAM_ID=ABCDE12345 \
  -DAGENT_APP_GROUP_ID=ABCDE12345.com.quorvantis.app >"$out/adhoc-team.log" 2>&1 ||
  fail "configuration with an ad hoc signature and a team-prefixed group failed"
check "so is one with a team-prefixed group" \
  eval 'tr "\n" " " <"$out/adhoc-team.log" | tr -s " " |
        grep -q "The agent is signed ad hoc .* uses the application group ABCDE12345.com.quorvantis.app: on macOS 15"'
check "configuration says quorvantis-keepalive is not built, and why" \
  grep -q "quorvantis-keepalive is not built: it needs the JSON library" \
  "$out/stock-configure.log"
cmake --build "$stock" >"$out/stock-build.log" 2>&1 ||
  fail "the build failed (see $out/stock-build.log)"
check_bundle "$stock" 14.6
entitlements=$stock/bundle-files/QuorvantisAgent.entitlements
check "the entitlements are the sandbox and exactly the one group" \
  equal "$(python3 -c 'import plistlib, sys
print(sorted(plistlib.load(open(sys.argv[1], "rb")).items()))' "$entitlements")" \
  "[('com.apple.security.app-sandbox', True), ('com.apple.security.application-groups', ['group.com.quorvantis.app'])]"
check "one ad hoc signing with the hardened runtime and the entitlements" \
  equal "$(signings) $(last_signing)" \
  "1 profile=no args=--force --options runtime --timestamp=none --sign - --entitlements $entitlements $stock/QuorvantisAgent.app"
check_dsym "$stock" QuorvantisAgent
check "quorvantis-post is built, universal" \
  eval 'has "$(llvm-lipo-14 -archs "$stock/tools/quorvantis-post")" x86_64'
check "no quorvantis-keepalive without the JSON library" \
  test ! -e "$stock/tools/quorvantis-keepalive"
kit=$stock/QuorvantisKeepAlive
check "the keep-alive kit is one universal library with its header and module map" \
  eval 'has "$(llvm-lipo-14 -archs "$kit/lib/libQuorvantisKeepAlive.a")" arm64 &&
        test -f "$kit/include/QuorvantisKeepAlive.h" -a -f "$kit/include/module.modulemap"'
llvm-dwarfdump-14 --debug-info --arch arm64 "$kit/lib/libQuorvantisKeepAlive.a" \
  >"$out/kit-dwarf.txt"
check "the kit is built with debug information" \
  grep -q "DW_AT_name.*kit/apple/QuorvantisKeepAlive.mm" "$out/kit-dwarf.txt"
kit_symbols=$(llvm-nm-14 -arch arm64 "$kit/lib/libQuorvantisKeepAlive.a" 2>/dev/null)
check "the kit's library defines its classes and uses SMAppService and its own entitlements" \
  eval 'grep -q " S _OBJC_CLASS_\$_QVKeepAlive$" <<<"$kit_symbols" &&
        grep -q " U _OBJC_CLASS_\$_SMAppService$" <<<"$kit_symbols" &&
        grep -q " U _SecTaskCopyValueForEntitlement$" <<<"$kit_symbols"'
# An Objective-C client that switches on every error code, as an
# application would, compiled and linked against the kit for both
# architectures.
client=$out/objc-client
clang++-14 --target=arm64-apple-macos -arch arm64 -arch x86_64 \
  -isysroot "$sdk" -mmacosx-version-min=14.6 -stdlib=libc++ -std=c++20 \
  -fobjc-arc -Wall -Wextra -Wpedantic -Werror -I "$kit/include" \
  "$src/tests/mac/objc_client/main.mm" -fuse-ld=lld -L "$kit/lib" \
  -lQuorvantisKeepAlive -lc++ -framework ServiceManagement -framework Security \
  -framework AppKit -framework Foundation -o "$client" \
  >"$out/objc-client.log" 2>&1 ||
  { cat "$out/objc-client.log" >&2; fail "the Objective-C client did not build"; }
check "an Objective-C client switching on the kit's error codes links, universal" \
  eval 'has "$(llvm-lipo-14 -archs "$client")" arm64 &&
        has "$(llvm-lipo-14 -archs "$client")" x86_64'
# The Mac job's probe of what SMAppService answers, against the same
# declarations.
probe=$out/login-item-answers
clang++-14 --target=arm64-apple-macos -arch arm64 -isysroot "$sdk" \
  -mmacosx-version-min=14.6 -stdlib=libc++ -std=c++20 -fobjc-arc -Wall \
  -Wextra -Wpedantic -Werror "$src/tests/mac/login_item_answers/main.mm" \
  -fuse-ld=lld -framework ServiceManagement -framework Foundation \
  -o "$probe" \
  >"$out/login-item-answers.log" 2>&1 ||
  { cat "$out/login-item-answers.log" >&2; fail "the login item probe did not build"; }
check "the Mac job's probe of SMAppService's answers builds" test -x "$probe"
# calls_selectors FILE SELECTOR...: FILE names each selector in its code.
calls_selectors() {
  local names selector
  names=$(llvm-strings-14 "$1")
  for selector in "${@:2}"; do
    grep -qx "$selector" <<<"$names" || { echo "  no $selector" >&2; return 1; }
  done
}
check "the agent asks for sudden termination itself (NSSupportsSuddenTermination is read only by NSApplication's launch)" \
  calls_selectors "$stock/QuorvantisAgent.app/Contents/MacOS/QuorvantisAgent" \
  enableSuddenTermination processInfo
check "the Objective-C client calls each asynchronous method by its selector" \
  calls_selectors "$client" pauseUnlessSessionEndsWithCompletionHandler: \
  pauseWithCompletionHandler: disableWithCompletionHandler: \
  enableWithCompletionHandler: resumeWithCompletionHandler: \
  fetchStatusWithCompletionHandler:
check "the Objective-C client follows the status notice and reads the switch's state" \
  eval 'calls_selectors "$client" currentStatus isOn needsUserApproval \
          addObserverForName:object:queue:usingBlock: &&
        grep -q " [DS] _QVKeepAliveStatusDidChangeNotification$" \
          <<<"$(llvm-nm-14 -arch arm64 "$client")"'
# A client may not make a keep-alive without saying for which application.
printf '#import "QuorvantisKeepAlive.h"\nint main() { return [QVKeepAlive new] != nil; }\n' \
  >"$out/new-client.mm"
check "[QVKeepAlive new] does not compile" \
  eval '! clang++-14 --target=arm64-apple-macos -isysroot "$sdk" \
          -mmacosx-version-min=14.6 -stdlib=libc++ -fobjc-arc -fsyntax-only \
          -I "$kit/include" "$out/new-client.mm" 2>"$out/new-client.log" &&
        grep -q "unavailable" "$out/new-client.log"'
# What Swift imports: pauseUnlessSessionEnds only with its completion
# handler, which reads the quit's reason while the quit is handled (an
# `await` would come after it), and sessionIsEnding on the main actor.
printf '#import "QuorvantisKeepAlive.h"\n' >"$out/header.mm"
declaration() {  # declaration NAME: the header's declaration of NAME, parsed
  clang++-14 --target=arm64-apple-macos -isysroot "$sdk" \
    -mmacosx-version-min=14.6 -stdlib=libc++ -fobjc-arc -fsyntax-only \
    -I "$kit/include" -Xclang -ast-dump -Xclang -ast-dump-filter \
    -Xclang "$1" "$out/header.mm" 2>&1
}
check "Swift sees pauseUnlessSessionEnds without an async form (NS_SWIFT_DISABLE_ASYNC)" \
  eval 'declaration pauseUnlessSessionEndsWithCompletionHandler |
        grep -q "SwiftAsyncAttr.* None"'
check "Swift sees sessionIsEnding on the main actor (NS_SWIFT_UI_ACTOR)" \
  eval 'declaration sessionIsEnding | grep -q "SwiftAttrAttr.*\"@UIActor\""'
check "Swift does not see the blocking pauseUnlessSessionEndsAndReturnError:" \
  eval 'declaration pauseUnlessSessionEndsAndReturnError |
        grep -q "AvailabilityAttr.* swift .* Unavailable"'
for handler in pauseUnlessSessionEndsWithCompletionHandler \
  pauseWithCompletionHandler disableWithCompletionHandler \
  enableWithCompletionHandler resumeWithCompletionHandler \
  fetchStatusWithCompletionHandler; do
  check "Swift sees the handler of $handler on the main actor" \
    eval 'declaration "$handler" | grep -A2 "ParmVarDecl.* completionHandler" |
          grep -q "SwiftAttrAttr.*\"@UIActor\""'
done
cmake --build "$stock" >/dev/null
check "a build with nothing changed signs nothing" equal "$(signings)" 1

# 2. Another deployment target reaches both the binary and the Info.plist.
say "configuring for macOS 15.2"
target=$out/target
rm -rf "$target"
configure "$target" -DCMAKE_OSX_DEPLOYMENT_TARGET=15.2 >/dev/null 2>&1 ||
  fail "configuration for 15.2 failed"
cmake --build "$target" --target QuorvantisAgent >/dev/null 2>&1 ||
  fail "the build for 15.2 failed"
check_bundle "$target" 15.2

# 3. With the JSON library, a real identity, a team and a profile.
say "configuring with the JSON library, a team and a profile"
full=$out/full
rm -rf "$full" "$log"
profile=$out/agent.provisionprofile
echo "profile one" >"$profile"
configure "$full" -Dnlohmann_json_DIR="$out/json/lib/cmake/nlohmann_json" \
  -DAGENT_CODESIGN_IDENTITY="Developer ID Application: Example (ABCDE12345)" \
  -DAGENT_TEAM_ID=ABCDE12345 -DAGENT_PROVISIONING_PROFILE="$profile" \
  >"$out/full-configure.log" 2>&1 ||
  fail "configuration with JSON failed (see $out/full-configure.log)"
cmake --build "$full" >"$out/full-build.log" 2>&1 ||
  fail "the build with JSON failed (see $out/full-build.log)"
check "quorvantis-keepalive, with its doctor, is built, universal" \
  eval 'has "$(llvm-lipo-14 -archs "$full/tools/quorvantis-keepalive")" x86_64'
embedded=$full/QuorvantisAgent.app/Contents/embedded.provisionprofile
check "a real identity signs with a secure timestamp, after the profile is in" \
  eval 'equal "$(signings)" 1 && has "$(last_signing)" --timestamp &&
        has "$(last_signing)" profile=yes && ! has "$(last_signing)" --timestamp=none'
echo "profile two" >"$profile"
cmake --build "$full" >/dev/null 2>&1 || fail "the rebuild failed"
check "new profile bytes at the same path are embedded and signed again" \
  eval 'equal "$(signings)" 2 && equal "$(cat "$embedded")" "profile two"'
configure "$full" -DAGENT_TEAM_ID=FGHIJ67890 >/dev/null 2>&1 ||
  fail "reconfiguration with another team failed"
cmake --build "$full" >/dev/null 2>&1 || fail "the rebuild failed"
check "a change of team signs again, with the new entitlements" \
  eval 'equal "$(signings)" 3 &&
        grep -q FGHIJ67890 "$full/bundle-files/QuorvantisAgent.entitlements"'
check "with a profile, the team's entitlements are sealed with the profile" \
  eval 'equal "$(entitlement_keys "$full/bundle-files/QuorvantisAgent.entitlements")" \
          "com.apple.application-identifier com.apple.developer.team-identifier com.apple.security.app-sandbox com.apple.security.application-groups" &&
        grep -q "./Contents/embedded.provisionprofile$" "$log.sealed"'
touch "$full/bundle-files/QuorvantisAgent.entitlements"
cmake --build "$full" >/dev/null 2>&1 || fail "the rebuild failed"
check "touched entitlements sign again" equal "$(signings)" 4
configure "$full" -DAGENT_PROVISIONING_PROFILE= >"$out/noprofile-configure.log" 2>&1 ||
  fail "reconfiguration without a profile failed"
cmake --build "$full" >/dev/null 2>&1 || fail "the rebuild failed"
check "a team without a profile claims no restricted entitlement" \
  equal "$(entitlement_keys "$full/bundle-files/QuorvantisAgent.entitlements")" \
  "com.apple.security.app-sandbox com.apple.security.application-groups"
check "and seals no profile, not even the one a former build embedded" \
  eval 'equal "$(signings)" 5 && has "$(last_signing)" profile=no &&
        ! grep -q provisionprofile "$log.sealed"'
check "a real identity without a profile is warned about at configuration" \
  grep -q "without a" "$out/noprofile-configure.log"
check "and not as an ad hoc one" \
  eval '! grep -q "signed ad hoc" "$out/noprofile-configure.log" "$out/full-configure.log"'
# 4. The integrator's name and version.
say "configuring with the name Editor Helper, version 2.4.1 (2041)"
named=$out/named
rm -rf "$named" "$log"
configure "$named" -DAGENT_NAME="Editor Helper" -DAGENT_VERSION=2.4.1 \
  -DAGENT_BUILD_VERSION=2041 -DAGENT_MAIN_APP_BUNDLE_ID=com.example.editor \
  -DAGENT_APP_GROUP_ID=group.com.example.editor \
  -DAGENT_BUNDLE_ID=com.example.editor.agent >"$out/named-configure.log" 2>&1 ||
  fail "configuration with a name failed (see $out/named-configure.log)"
cmake --build "$named" >"$out/named-build.log" 2>&1 ||
  fail "the build with a name failed (see $out/named-build.log)"
helper="$named/Editor Helper.app"
check "the bundle and its executable carry the name" \
  test -x "$helper/Contents/MacOS/Editor Helper"
check "the Info.plist carries the name, the version and the identifiers" \
  equal "$(plist "$helper/Contents/Info.plist" CFBundleExecutable)|$(plist "$helper/Contents/Info.plist" CFBundleName)|$(plist "$helper/Contents/Info.plist" CFBundleShortVersionString)|$(plist "$helper/Contents/Info.plist" CFBundleVersion)|$(plist "$helper/Contents/Info.plist" CFBundleIdentifier)|$(plist "$helper/Contents/Info.plist" QuorvantisAppGroupIdentifier)" \
  "Editor Helper|Editor Helper|2.4.1|2041|com.example.editor.agent|group.com.example.editor"
check_dsym "$named" "Editor Helper"
check "the named bundle is signed with its own entitlements" \
  has "$(last_signing)" "--entitlements $named/bundle-files/Editor Helper.entitlements"

# 5. The keep-alive grid of an agent built for macOS is 5 seconds, always.
check "an Apple build refuses another check interval, naming it" \
  eval '! configure "$out/interval" -DAGENT_CHECK_INTERVAL=1 \
          >"$out/interval-configure.log" 2>&1 &&
        grep -q "AGENT_CHECK_INTERVAL is 1" "$out/interval-configure.log"'

say "all checks passed"
