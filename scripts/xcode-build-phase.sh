#!/usr/bin/env bash
# A Run Script build phase of the main application's Xcode target: builds the
# agent with CMake from this checkout, with the identifiers, team, signing
# identity, deployment target and architectures of the target being built,
# embeds it in the application's Contents/Library/LoginItems and signs it
# with the application's identity and the agent's entitlements.
#
#   Shell:  /bin/sh
#   Script: "${SRCROOT}/Vendor/quorvantis/scripts/xcode-build-phase.sh"
#
# It needs User Script Sandboxing off (ENABLE_USER_SCRIPT_SANDBOXING = NO),
# and fails at once naming it otherwise. It reads Xcode's own build
# settings: PRODUCT_BUNDLE_IDENTIFIER,
# DEVELOPMENT_TEAM, EXPANDED_CODE_SIGN_IDENTITY, CODE_SIGN_KEYCHAIN,
# OTHER_CODE_SIGN_FLAGS, MACOSX_DEPLOYMENT_TARGET,
# ARCHS, CONFIGURATION, TARGET_BUILD_DIR, BUILT_PRODUCTS_DIR,
# CONTENTS_FOLDER_PATH, DERIVED_FILE_DIR, DEVELOPER_DIR, SDKROOT, and under
# Archive ACTION, SKIP_INSTALL, INSTALL_PATH, DSTROOT and
# DWARF_DSYM_FOLDER_PATH. Settings of your own (user-defined, in the
# target's build settings):
#
#   QUORVANTIS_APP_GROUP         required: the application group, group.<...>
#                                or <your team identifier>.<...>
#   QUORVANTIS_AGENT_BUNDLE_ID   default <PRODUCT_BUNDLE_IDENTIFIER>.agent
#   QUORVANTIS_AGENT_NAME        default QuorvantisAgent
#   QUORVANTIS_AGENT_PROVISIONING_PROFILE   the agent's profile, if any
#   QUORVANTIS_SECURE_TIMESTAMP  YES: sign with a secure time stamp in every
#                                build, not only under Archive
#   MARKETING_VERSION, CURRENT_PROJECT_VERSION   the agent's version, as the
#                                app's (default the agent's own)
#
# Signing follows Xcode's own: the Debug configuration lets a debugger attach
# (get-task-allow); only Archive (or QUORVANTIS_SECURE_TIMESTAMP) asks Apple's
# time-stamp service, so every other build signs offline; the restricted
# team entitlements come only with a provisioning profile, which is sealed
# into the agent.
#
# A second build with nothing changed does nothing. A missing or malformed
# setting fails the build with a message that names it.
set -euo pipefail

# User Script Sandboxing (on in new Xcode projects) lets a phase write only
# the outputs it declares; this one builds in DERIVED_FILE_DIR and writes
# into the application and the products folder, and would fail later with
# a sandbox denial that names nothing of ours. Checked before anything
# else, even finding this checkout, which the sandbox may deny first.
if [ "${ENABLE_USER_SCRIPT_SANDBOXING:-NO}" = YES ]; then
  echo "error: quorvantis: the build setting ENABLE_USER_SCRIPT_SANDBOXING is YES: this phase builds the agent with CMake and embeds it in the application, which User Script Sandboxing forbids; set User Script Sandboxing to No in the target's Build Settings (ENABLE_USER_SCRIPT_SANDBOXING = NO)" >&2
  exit 1
fi

src=$(cd "$(dirname "$0")/.." && pwd)

error() {
  # Xcode shows a line that begins with "error:" as a build error.
  echo "error: quorvantis: $*" >&2
  exit 1
}
note() { echo "quorvantis: $*"; }

require() {  # require NAME: the setting must be set
  [ -n "${!1:-}" ] || error "the build setting $1 is not set${2:+: $2}"
}
require_form() {  # require_form NAME REGEX WHAT
  [[ ${!1} =~ $2 ]] || error "the build setting $1 is malformed: '${!1}' $3"
}

bundle_id_form='^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*$'
version_form='^[0-9]+(\.[0-9]+)?(\.[0-9]+)?$'

require PRODUCT_BUNDLE_IDENTIFIER
require_form PRODUCT_BUNDLE_IDENTIFIER "$bundle_id_form" \
  "is not a bundle identifier: dot-separated parts of letters, digits and hyphens"
require QUORVANTIS_APP_GROUP \
  "add it as a user-defined setting of the target, for example group.$PRODUCT_BUNDLE_IDENTIFIER"
# "group." and a reverse-DNS name (registered for the team, authorised by a
# provisioning profile on macOS 15), or the team identifier and a name
# (authorised for the team's applications as it stands).
team_group=no
if [[ ! $QUORVANTIS_APP_GROUP =~ ^group\.[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$ ]]; then
  require_form QUORVANTIS_APP_GROUP '^[A-Z0-9]+\.[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*$' \
    "must be \"group.\" and a reverse-DNS name, for example group.$PRODUCT_BUNDLE_IDENTIFIER, or your team identifier and a name, for example ${DEVELOPMENT_TEAM:-A1B2C3D4E5}.$PRODUCT_BUNDLE_IDENTIFIER"
  team_group=yes
  group_team=${QUORVANTIS_APP_GROUP%%.*}
  [ "$group_team" = "${DEVELOPMENT_TEAM:-}" ] ||
    error "the build setting QUORVANTIS_APP_GROUP ($QUORVANTIS_APP_GROUP) begins with the team $group_team, but DEVELOPMENT_TEAM is '${DEVELOPMENT_TEAM:-}': a team-prefixed group must begin with the team that signs the application"
fi
QUORVANTIS_AGENT_BUNDLE_ID=${QUORVANTIS_AGENT_BUNDLE_ID:-$PRODUCT_BUNDLE_IDENTIFIER.agent}
require_form QUORVANTIS_AGENT_BUNDLE_ID "$bundle_id_form" "is not a bundle identifier"
QUORVANTIS_AGENT_NAME=${QUORVANTIS_AGENT_NAME:-QuorvantisAgent}
require_form QUORVANTIS_AGENT_NAME '^[A-Za-z0-9][A-Za-z0-9 ._+-]*$' \
  "is not a bundle name: letters, digits, spaces, dots, underscores, plus and hyphens"
require MACOSX_DEPLOYMENT_TARGET
require_form MACOSX_DEPLOYMENT_TARGET "$version_form" "is not a macOS version"
[ "${MACOSX_DEPLOYMENT_TARGET%%.*}" -ge 13 ] ||
  error "the build setting MACOSX_DEPLOYMENT_TARGET is $MACOSX_DEPLOYMENT_TARGET: the keep-alive kit registers the agent as a login item with SMAppService, which needs macOS 13; set the target's macOS Deployment Target to 13.0 or later"
require ARCHS
require_form ARCHS '^(arm64|x86_64)( (arm64|x86_64))*$' \
  "must list arm64 and/or x86_64"
require CONFIGURATION
require TARGET_BUILD_DIR
require CONTENTS_FOLDER_PATH
require DERIVED_FILE_DIR
if [ -n "${DEVELOPMENT_TEAM:-}" ]; then
  require_form DEVELOPMENT_TEAM '^[A-Z0-9]+$' "is not a team identifier"
fi
for setting in MARKETING_VERSION CURRENT_PROJECT_VERSION; do
  if [ -n "${!setting:-}" ]; then
    require_form "$setting" "$version_form" \
      "is not a version: one to three integers separated by dots"
  fi
done
profile=${QUORVANTIS_AGENT_PROVISIONING_PROFILE:-}
if [ -n "$profile" ]; then
  [ -f "$profile" ] || error "the build setting QUORVANTIS_AGENT_PROVISIONING_PROFILE names no file: '$profile'"
  [ -n "${DEVELOPMENT_TEAM:-}" ] || error "QUORVANTIS_AGENT_PROVISIONING_PROFILE needs DEVELOPMENT_TEAM"
  # A profile that does not fit is sealed all the same and the agent then
  # never starts, silently: it is checked before anything is built. Its
  # property list comes out of its CMS envelope (the Security framework's
  # tool on macOS, OpenSSL elsewhere).
  decoded=$(mktemp)
  trap 'rm -f "$decoded"' EXIT
  if [ "$(uname)" = Darwin ]; then
    security cms -D -i "$profile" -o "$decoded" 2>/dev/null
  else
    openssl cms -verify -noverify -inform DER -in "$profile" -out "$decoded" 2>/dev/null
  fi || error "QUORVANTIS_AGENT_PROVISIONING_PROFILE ($profile) is no provisioning profile: not a CMS-signed property list"
  fits=(--team "$DEVELOPMENT_TEAM" --bundle-id "$QUORVANTIS_AGENT_BUNDLE_ID")
  [ $team_group = no ] && fits+=(--group "$QUORVANTIS_APP_GROUP")
  # Xcode gives the signing certificate by its SHA-1.
  [[ ${EXPANDED_CODE_SIGN_IDENTITY:-} =~ ^[0-9A-Fa-f]{40}$ ]] &&
    fits+=(--certificate-sha1 "$EXPANDED_CODE_SIGN_IDENTITY")
  # At Archive, automatic and manual signing need different profiles.
  [ "${ACTION:-build}" = install ] &&
    fits+=(--archive-style "${CODE_SIGN_STYLE:-Manual}")
  why=$(python3 "$src/scripts/profile_fits.py" "$decoded" "${fits[@]}") ||
    error "the provisioning profile $profile (QUORVANTIS_AGENT_PROVISIONING_PROFILE, for $CONFIGURATION) does not fit the agent: ${why//$'\n'/; }"
fi

# Under Archive (the install action) the application is assembled at
# DSTROOT/INSTALL_PATH, which TARGET_BUILD_DIR then names; the agent goes
# wherever the application is assembled.
if [ "${ACTION:-build}" = install ] && [ "${SKIP_INSTALL:-NO}" != YES ]; then
  require DSTROOT
  require INSTALL_PATH
  [ "$TARGET_BUILD_DIR" -ef "$DSTROOT$INSTALL_PATH" ] ||
    [ "$TARGET_BUILD_DIR" = "$DSTROOT$INSTALL_PATH" ] ||
    error "under Archive, TARGET_BUILD_DIR ($TARGET_BUILD_DIR) is not DSTROOT/INSTALL_PATH ($DSTROOT$INSTALL_PATH): run this phase in the application's own target"
fi

cmake=$(command -v cmake || true)
for candidate in /opt/homebrew/bin/cmake /usr/local/bin/cmake \
  /Applications/CMake.app/Contents/bin/cmake; do
  [ -n "$cmake" ] && break
  [ -x "$candidate" ] && cmake=$candidate
done
[ -n "$cmake" ] || error "CMake 3.25 or later is needed (brew install cmake)"

archive=no
[ "${ACTION:-build}" = install ] && archive=yes
case $CONFIGURATION in
  Debug) build_type=Debug ;;
  *) build_type=Release ;;
esac
# Xcode's Debug signing lets the debugger attach; Archive never does.
get_task_allow=OFF
[ "$build_type" = Debug ] && [ $archive = no ] && get_task_allow=ON
build=$DERIVED_FILE_DIR/quorvantis-agent
name=$QUORVANTIS_AGENT_NAME
identity=${EXPANDED_CODE_SIGN_IDENTITY:-}

# The toolchain: the generator (Ninja when Xcode's PATH has it, which differs
# between Xcode.app and xcodebuild in Terminal), the Xcode and the SDK. A
# build folder belongs to one toolchain: when it changes, the folder starts
# afresh, since CMake cannot switch generator or compiler in place.
generator=()
generator_name=default
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
  generator_name=Ninja
fi
toolchain="generator=$generator_name developer=${DEVELOPER_DIR:-} sdk=${SDKROOT:-}"
if [ -f "$build/toolchain" ] && [ "$(cat "$build/toolchain")" != "$toolchain" ]; then
  note "the toolchain changed ($toolchain): configuring the agent afresh"
  rm -rf "$build"
fi

# Configured again only when a setting changed; the build is incremental.
settings=(
  -DCMAKE_BUILD_TYPE="$build_type"
  -DCMAKE_OSX_DEPLOYMENT_TARGET="$MACOSX_DEPLOYMENT_TARGET"
  -DCMAKE_OSX_ARCHITECTURES="${ARCHS// /;}"
  -DAGENT_MAIN_APP_BUNDLE_ID="$PRODUCT_BUNDLE_IDENTIFIER"
  -DAGENT_APP_GROUP_ID="$QUORVANTIS_APP_GROUP"
  -DAGENT_BUNDLE_ID="$QUORVANTIS_AGENT_BUNDLE_ID"
  -DAGENT_NAME="$name"
  -DAGENT_VERSION="${MARKETING_VERSION:-}"
  -DAGENT_BUILD_VERSION="${CURRENT_PROJECT_VERSION:-}"
  -DAGENT_TEAM_ID="${DEVELOPMENT_TEAM:-}"
  -DAGENT_PROVISIONING_PROFILE="$profile"
  -DAGENT_GET_TASK_ALLOW=$get_task_allow
  # Signed below, once embedded, with the application's identity; this
  # phase says itself what an ad hoc signature means.
  -DAGENT_CODESIGN_IDENTITY=
  -DAGENT_SIGNED_BY_XCODE_PHASE=ON
)
# Extra arguments for CMake, one a line (a toolchain file, say).
while IFS= read -r extra; do
  [ -n "$extra" ] && settings+=("$extra")
done <<<"${QUORVANTIS_CMAKE_ARGS:-}"
mkdir -p "$build"
echo "$toolchain" >"$build/toolchain"
printf '%s\n' "${settings[@]}" >"$build/xcode-settings.new"
if [ ! -f "$build/CMakeCache.txt" ] ||
  ! cmp -s "$build/xcode-settings.new" "$build/xcode-settings"; then
  note "configuring the agent in $build"
  # (macOS's bash 3.2 calls an empty array unbound.)
  "$cmake" -S "$src" -B "$build" ${generator[@]+"${generator[@]}"} -Wno-dev \
    "${settings[@]}" \
    >"$build/configure.log" 2>&1 || {
    sed 's/^CMake Error.*/error: &/' "$build/configure.log" >&2
    error "configuring the agent failed (see $build/configure.log)"
  }
  mv "$build/xcode-settings.new" "$build/xcode-settings"
else
  rm -f "$build/xcode-settings.new"
fi
# QuorvantisAgentSigned, with no identity, only puts the profile in place.
"$cmake" --build "$build" --target QuorvantisAgentSigned QuorvantisKeepAlive ||
  error "building the agent failed"

# The kit, where every target of the application finds it: the products
# folder they all share. Copied only when changed, so that nothing that
# imports it compiles again for nothing; written beside and renamed over, so
# that a target built in parallel reads the old file or the new one, never
# half of one.
kit_dest=${BUILT_PRODUCTS_DIR:-$TARGET_BUILD_DIR}/QuorvantisKeepAlive
for file in include/QuorvantisKeepAlive.h include/module.modulemap \
  lib/libQuorvantisKeepAlive.a; do
  if ! cmp -s "$build/QuorvantisKeepAlive/$file" "$kit_dest/$file"; then
    mkdir -p "$(dirname "$kit_dest/$file")"
    beside="$kit_dest/$file.quorvantis-$$"
    { cp "$build/QuorvantisKeepAlive/$file" "$beside" &&
      mv -f "$beside" "$kit_dest/$file"; } || {
      rm -f "$beside"
      error "copying the keep-alive kit to $kit_dest failed"
    }
  fi
done

built="$build/$name.app"
loginItems="$TARGET_BUILD_DIR/$CONTENTS_FOLDER_PATH/Library/LoginItems"
embedded="$loginItems/$name.app"
copy() {  # copy FROM TO: a bundle, with its modes and links
  rm -rf "$2"
  if command -v ditto >/dev/null 2>&1; then ditto "$1" "$2"; else cp -R "$1" "$2"; fi
}

# An ad hoc signature ("Sign to Run Locally") or none carries no team, so
# nothing authorises the group: from macOS 15 on the user is asked, or the
# agent is refused its container. Xcode shows a "warning:" line at every
# build.
if [ -z "$identity" ] || [ "$identity" = - ]; then
  if [ "$identity" = - ]; then signing="signed ad hoc (Sign to Run Locally)"; else signing="left unsigned"; fi
  echo "warning: quorvantis: $name.app is $signing and uses the application group $QUORVANTIS_APP_GROUP: on macOS 15 and later such an agent cannot use its group container without a prompt (a signature without a team authorises no group), so the user is asked from a background process, or the flag reads as off and nothing is relaunched; it is enough on macOS 14 and earlier only. Sign with your team (Signing & Capabilities: a Team, and a Development or Developer ID certificate): a team-prefixed group (<team>.<name>) needs no profile; a \"group.\" group needs a provisioning profile that holds it (QUORVANTIS_AGENT_PROVISIONING_PROFILE)."
fi
# From macOS 15 on, only a provisioning profile authorises an application
# group for a real identity; Xcode shows a "warning:" line at every build.
if [ -n "$identity" ] && [ "$identity" != - ] && [ -z "$profile" ] &&
  [ $team_group = no ]; then
  echo "warning: quorvantis: $name.app is signed without a provisioning profile, so it carries only the sandbox and the group $QUORVANTIS_APP_GROUP: on macOS 15 and later the system asks the user at every launch whether it may access data from other apps, or refuses it the container. Register the group for your team, enable it on the App ID $QUORVANTIS_AGENT_BUNDLE_ID, make a provisioning profile for that App ID and set QUORVANTIS_AGENT_PROVISIONING_PROFILE to it."
fi

# What the embedded copy was made from: the built files, the identity and
# the place. Unchanged, and the copy still there: nothing to do.
timestamp=--timestamp=none
if [ "$identity" != - ] &&
  { [ $archive = yes ] || [ "${QUORVANTIS_SECURE_TIMESTAMP:-NO}" = YES ]; }; then
  timestamp=--timestamp
fi
# A CI job signs from a keychain of its own, and may add flags of its own.
sign_flags=()
[ -n "${CODE_SIGN_KEYCHAIN:-}" ] && sign_flags+=(--keychain "$CODE_SIGN_KEYCHAIN")
read -r -a other_flags <<<"${OTHER_CODE_SIGN_FLAGS:-}"
sign_flags+=(${other_flags[@]+"${other_flags[@]}"})
fingerprint() {
  {
    echo "$identity|$timestamp|$embedded|${sign_flags[*]+${sign_flags[*]}}"
    (cd "$build" && find "$name.app" "$name.app.dSYM" bundle-files -type f \
      -exec cksum {} + 2>/dev/null | sort)
  } | cksum
}
stamp=$build/embedded.stamp
now=$(fingerprint)
if [ -d "$embedded" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$now" ]; then
  note "$name.app in $loginItems is up to date"
  exit 0
fi

mkdir -p "$loginItems"
copy "$built" "$embedded"
note "embedded $name.app in $loginItems"
if [ -n "$identity" ]; then
  codesign --force --options runtime "$timestamp" \
    ${sign_flags[@]+"${sign_flags[@]}"} --sign "$identity" \
    --entitlements "$build/bundle-files/$name.entitlements" "$embedded" ||
    error "signing $embedded failed"
  note "signed $name.app with $identity"
else
  note "EXPANDED_CODE_SIGN_IDENTITY is empty: $name.app is left unsigned, as the application is"
fi
if [ -n "${DWARF_DSYM_FOLDER_PATH:-}" ] && [ -d "$built.dSYM" ]; then
  mkdir -p "$DWARF_DSYM_FOLDER_PATH"
  copy "$built.dSYM" "$DWARF_DSYM_FOLDER_PATH/$name.app.dSYM"
  note "$name.app.dSYM in $DWARF_DSYM_FOLDER_PATH"
fi
echo "$now" >"$stamp"
