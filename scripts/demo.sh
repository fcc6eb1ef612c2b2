#!/usr/bin/env bash
# Builds the agent and shows it at work, in plain timestamped lines: the
# sample main application is deployed with the agent inside it under a
# temporary folder with its own HOME and XDG_RUNTIME_DIR, so nothing of the
# user's is touched. Ends by itself in well under a minute after the build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=build/demo
cmake -S . -B "$build" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAGENT_BUILD_TESTS=OFF -DAGENT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
agent_name=$(sed -n 's/^AGENT_NAME:STRING=//p' "$build/CMakeCache.txt")
main_app_id=$(sed -n 's/.*kMainAppBundleId\[\] = "\(.*\)";/\1/p' \
  "$build/generated/agent/agent_config.h")
group_id=$(sed -n 's/.*kAppGroupId\[\] = "\(.*\)";/\1/p' \
  "$build/generated/agent/agent_config.h")
quit_name=$(sed -n 's/.*"\(.*\.GracefulQuit\)";/\1/p' \
  "$build/generated/agent/agent_config.h")

root=$(mktemp -d /tmp/quorvantis-demo-XXXXXX)
export HOME=$root/home XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/home/.config
export QUORVANTIS_SAMPLE_LOG=$root/main-app.log
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
: >"$QUORVANTIS_SAMPLE_LOG"
flag="$HOME/Library/Group Containers/$group_id/Library/Application Support/Quorvantis/.quorvantis.agent"
tail_pid=

# Every process of this demonstration runs from a bundle under $root.
processes_under() {
  local proc exe state
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ $exe == "$1"/* ]] || continue
    state=$(sed 's/.*) \(.\).*/\1/' "$proc/stat" 2>/dev/null) || continue
    [[ $state == Z ]] || echo "${proc#/proc/}"
  done
}

cleanup() {
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
  local pid
  for pid in $(processes_under "$root"); do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT

say() { printf '%s demo: %s\n' "$(date +%H:%M:%S.%3N)" "$*"; }

deploy() {  # deploy NAME: a copy of the sample main application with the agent
  local app=$root/Applications/$1.app
  mkdir -p "$root/Applications"
  cp -R "$build/SampleMainApp.app" "$app"
  mkdir -p "$app/Contents/Library/LoginItems"
  cp -R "$build/$agent_name.app" "$app/Contents/Library/LoginItems/"
  echo "$app"
}

# wait_for_start N SECONDS: once the main application has logged its Nth
# start, prints the pid it logged.
wait_for_start() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -le "$deadline" ]; do
    if [ "$(log_lines '] started')" -ge "$1" ]; then
      grep '] started' "$QUORVANTIS_SAMPLE_LOG" | sed -n "$1s/.*\[\([0-9]*\)\].*/\1/p"
      return 0
    fi
    sleep 0.02
  done
  return 1
}

log_lines() { grep -c "$1" "$QUORVANTIS_SAMPLE_LOG" || true; }

tail -n 0 -F "$QUORVANTIS_SAMPLE_LOG" 2>/dev/null &
tail_pid=$!
# Ended at the end without a word from the shell about it.
disown "$tail_pid"

say "main application bundle identifier $main_app_id, group $group_id"
say "everything runs under $root"

app=$(deploy Sample)
agent=$app/Contents/Library/LoginItems/$agent_name.app/Contents/MacOS/$agent_name
mkdir -p "$(dirname "$flag")"
echo TRUE >"$flag"
say "flag file says TRUE and no main application runs: starting the agent"
"$agent" &
agent_pid=$!
main_pid=$(wait_for_start 1 3) ||
  { say "FAILED: the agent did not open the main application"; exit 1; }
say "the agent (pid $agent_pid) opened the main application: pid $main_pid"

say "killing the main application (kill -9 $main_pid)"
killed_at=$(date +%s%3N)
kill -9 "$main_pid"
main_pid=$(wait_for_start 2 7) ||
  { say "FAILED: the main application did not come back"; exit 1; }
elapsed=$(($(date +%s%3N) - killed_at))
say "the main application is back as pid $main_pid after $((elapsed / 1000)).$(printf %03d $((elapsed % 1000))) s"

say "the user quits the main application (SIGINT): it writes FALSE and posts $quit_name"
kill -INT "$main_pid"
status=0
wait "$agent_pid" || status=$?
say "the agent ended with exit status $status"
sleep 0.2

crashy=$(deploy DiesAtStart)
mkdir -p "$crashy/Contents/Resources"
touch "$crashy/Contents/Resources/dies-at-start"
echo TRUE >"$flag"
say "now a main application that dies at start, flag TRUE: starting a new agent"
"$crashy/Contents/Library/LoginItems/$agent_name.app/Contents/MacOS/$agent_name" &
agent_pid=$!
deadline=$((SECONDS + 13))
until [ "$(log_lines 'dies at start')" -ge 3 ] || [ $SECONDS -ge $deadline ]; do
  sleep 0.1
done
say "opened $(log_lines 'dies at start') times; watching one more interval"
sleep 6
say "still $(log_lines 'dies at start') openings: the agent leaves it alone (agent pid $agent_pid still running: $(kill -0 "$agent_pid" 2>/dev/null && echo yes || echo no))"

say "posting the graceful quit $quit_name"
"$build/tools/quorvantis-post" "$quit_name"
status=0
wait "$agent_pid" || status=$?
say "the agent ended with exit status $status"
sleep 0.2

doctor() { "$build/tools/quorvantis-keepalive" --app "$1" doctor; }
say "the user switches keep-alive on (quorvantis-keepalive enable): the agent starts, and opens the main application, which resumes it:"
starts=$(log_lines '] started')
"$build/tools/quorvantis-keepalive" --app "$app" enable | sed 's/^/    /'
main_pid=$(wait_for_start $((starts + 1)) 7) ||
  { say "FAILED: the agent did not open the main application"; exit 1; }
say "the agent opened it: pid $main_pid, the only instance ($(processes_under "$app/Contents/MacOS" | wc -l) running)"
say "quorvantis-keepalive doctor asks what the agent sees; first with the main application running:"
deadline=$((SECONDS + 3))
until doctor "$app" | grep -q 'ok    agent running' || [ $SECONDS -ge $deadline ]; do
  sleep 0.1
done
status=0
doctor "$app" | sed 's/^/    /' || status=$?
say "the doctor exited with status $status"
say "the session ends (SIGTERM to the main application): keep-alive stays on for the next login"
kill -TERM "$main_pid"
sleep 0.5
"$build/tools/quorvantis-keepalive" --app "$app" pause | sed 's/^/    /'

say "now a common mistake: the flag written into another group's container"
other="$HOME/Library/Group Containers/group.com.example.other/Library/Application Support/Quorvantis"
mkdir -p "$other"
echo TRUE >"$other/.quorvantis.agent"
rm -f "$flag"
status=0
doctor "$app" | sed 's/^/    /' || status=$?
say "the doctor exited with status $status; the fix line names the container to use"
say "done"
