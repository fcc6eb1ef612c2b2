#!/usr/bin/env bash
# The smoke test of a built agent, the same on Linux and on macOS:
#   scripts/smoke.sh BUILD_DIR
# deploys BUILD_DIR's agent bundle (<AGENT_NAME>.app) in a minimal main
# application,
# writes the flag, starts the agent, sees it open the main application,
# kills the main application and sees it come back, posts the graceful quit
# with BUILD_DIR's quorvantis-post, and expects the agent to exit 0.
# On Linux it runs under a HOME and XDG_RUNTIME_DIR of its own; on macOS the
# group container is the user's own, so the flag it writes there is put back
# as it was at the end.
set -euo pipefail

build=$(cd "${1:?usage: scripts/smoke.sh BUILD_DIR}" && pwd)
config=$build/generated/agent/agent_config.h
# A constant of the generated header; its value may stand on the next line.
setting() {
  tr '\n' ' ' <"$config" |
    sed -n "s/.*$1\[\] = *\"\([^\"]*\)\";.*/\1/p"
}
main_app_id=$(setting kMainAppBundleId)
group_id=$(setting kAppGroupId)
quit_name=$(setting kGracefulQuitNotificationName)
agent_name=$(setting kAgentName)
[ -n "$main_app_id" ] && [ -n "$group_id" ] && [ -n "$quit_name" ] &&
  [ -n "$agent_name" ] || {
  echo "smoke: no identifiers in $config" >&2
  exit 2
}

# Which of the signing cases (docs/mac-integration.md) this run is: what macOS 15 does with
# the group container rests on it.
case $group_id in
  group.*) group_form="a group. group" ;;
  *) group_form="a team-prefixed group" ;;
esac
if [ "$(uname)" = Darwin ]; then
  signature=$(codesign -dv "$build/$agent_name.app" 2>&1 || true)
  team=$(sed -n 's/^TeamIdentifier=//p' <<<"$signature")
  profile=no
  [ -f "$build/$agent_name.app/Contents/embedded.provisionprofile" ] && profile=yes
  if grep -q "Signature=adhoc" <<<"$signature"; then
    signing="ad hoc, $group_form ($group_id): on macOS 15 and later the container is reached only through a prompt, so the relaunch below rests on this runner granting it"
  elif [ -z "$team" ] || [ "$team" = "not set" ]; then
    signing="unsigned, $group_form ($group_id): as ad hoc on macOS 15"
  else
    signing="team $team, $group_form ($group_id), profile $profile"
  fi
else
  signing="none: Linux signs nothing, and the group container is a folder of the home"
fi
printf '%s smoke: signing case: %s\n' "$(date +%H:%M:%S)" "$signing"

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvantis-smoke-XXXXXX")
root=$(cd "$root" && pwd -P)
if [ "$(uname)" = Linux ]; then
  export HOME=$root/home XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/home/.config
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
flag="$HOME/Library/Group Containers/$group_id/Library/Application Support/Quorvantis/.quorvantis.agent"
saved_flag=$root/flag.saved
agent_pid=

say() { printf '%s smoke: %s\n' "$(date +%H:%M:%S)" "$*"; }
fail() {
  say "FAILED: $*"
  exit 1
}

# The pid of the main application's own process, or nothing.
main_app_pid() { pgrep -f "$app/Contents/MacOS/Smoke" | head -n 1 || true; }

cleanup() {
  [ -n "$agent_pid" ] && kill -9 "$agent_pid" 2>/dev/null
  pkill -9 -f "$app/Contents/MacOS/Smoke" 2>/dev/null || true
  if [ -f "$saved_flag" ]; then
    cp "$saved_flag" "$flag"
  elif [ "$(uname)" = Darwin ]; then
    rm -f "$flag"
  fi
  rm -rf "$root"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
running() { [ -n "$(main_app_pid)" ]; }
running_other_than() {
  local pid
  pid=$(main_app_pid)
  [ -n "$pid" ] && [ "$pid" != "$1" ]
}
agent_gone() { ! kill -0 "$agent_pid" 2>/dev/null; }

# A minimal main application: an Info.plist and a script that stays.
app=$root/Applications/Smoke.app
mkdir -p "$app/Contents/MacOS" "$app/Contents/Library/LoginItems"
cat >"$app/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>$main_app_id</string>
	<key>CFBundleExecutable</key>
	<string>Smoke</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>LSUIElement</key>
	<true/>
</dict>
</plist>
EOF
printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >"$app/Contents/MacOS/Smoke"
chmod 755 "$app/Contents/MacOS/Smoke"
cp -R "$build/$agent_name.app" "$app/Contents/Library/LoginItems/"
if [ "$(uname)" = Darwin ]; then
  codesign --force --sign - "$app" >/dev/null 2>&1 || true
fi
say "deployed in $app"

running && fail "a main application with $main_app_id already runs"
mkdir -p "$(dirname "$flag")"
[ -f "$flag" ] && cp "$flag" "$saved_flag"
echo TRUE >"$flag"
say "flag written: $flag"

"$app/Contents/Library/LoginItems/$agent_name.app/Contents/MacOS/$agent_name" &
agent_pid=$!
say "agent started, pid $agent_pid"

wait_for 15 running || fail "the agent did not open the main application"
first=$(main_app_pid)
say "main application running, pid $first"

kill -9 "$first"
say "main application killed"
wait_for 15 running_other_than "$first" ||
  fail "the main application did not come back"
say "main application back, pid $(main_app_pid)"

"$build/tools/quorvantis-post" "$quit_name" || fail "the post failed"
wait_for 10 agent_gone || fail "the agent did not end on the graceful quit"
status=0
wait "$agent_pid" || status=$?
agent_pid=
[ "$status" -eq 0 ] || fail "the agent exited with status $status"
say "agent exited with status 0"
echo "smoke: passed"
