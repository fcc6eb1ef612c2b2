#!/usr/bin/env bash
# Runs the deployed agent idle (flag on, main application running) for a
# while, next to a bare program that only waits, and reports for both: the
# private memory (Private_Dirty), the resident size, the CPU time and the
# voluntary context switches over the measured time.
#
#   bench/measure_idle.sh [BUILD_DIR] [SECONDS]    (defaults: build/release 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
seconds=${2:-60}
agent_name=$(sed -n 's/^AGENT_NAME:STRING=//p' "$build/CMakeCache.txt")

root=$(mktemp -d /tmp/quorvantis-idle-XXXXXX)
export HOME=$root/home XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/home/.config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
app=$root/Main.app
cp -R "$build/SampleMainApp.app" "$app"
mkdir -p "$app/Contents/Library/LoginItems"
cp -R "$build/$agent_name.app" "$app/Contents/Library/LoginItems/"
# Freshly copied files sit dirty in the page cache, and a mapping of such a
# page counts as Private_Dirty; writing them back first keeps that out.
sync

pid_of() {  # the live process whose executable is $1
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/exe" 2>/dev/null)" = "$1" ] || continue
    grep -q '^State:.*Z' "$proc/status" 2>/dev/null || { echo "${proc#/proc/}"; return; }
  done
}

# The main application runs; the user switches keep-alive on (flag TRUE, the
# autostart entry, the agent started), so the agent finds it running and
# has never launched anything: the idle state of every check after.
"$app/Contents/MacOS/SampleMainApp" &
main_pid=$!
sleep 0.3
"$build/tools/quorvantis-keepalive" --app "$app" enable >/dev/null
"$build/bench/bare_wait" &
bare_pid=$!
trap 'kill -INT "$main_pid" 2>/dev/null; kill "$bare_pid" 2>/dev/null; sleep 0.5; rm -rf "$root"' EXIT
agent_exe=$app/Contents/Library/LoginItems/$agent_name.app/Contents/MacOS/$agent_name
for _ in $(seq 50); do
  agent_pid=$(pid_of "$agent_exe")
  [ -n "$agent_pid" ] && break
  sleep 0.1
done
[ -n "$agent_pid" ] || { echo "the agent did not start" >&2; exit 1; }

field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/$3"; }
switches() { field "$1" voluntary_ctxt_switches status; }
cpu_ms() {  # utime + stime, in milliseconds
  local ticks
  ticks=$(sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }')
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}

sleep 1
agent_switches=$(switches "$agent_pid")
bare_switches=$(switches "$bare_pid")
echo "measuring agent pid $agent_pid and bare program pid $bare_pid for ${seconds} s"
sleep "$seconds"

printf '%-14s %16s %12s %12s %26s\n' program "Private_Dirty kB" "RSS kB" "CPU ms" "voluntary switches in ${seconds}s"
for row in "agent $agent_pid $agent_switches" "bare $bare_pid $bare_switches"; do
  set -- $row
  printf '%-14s %16s %12s %12s %26s\n' "$1" \
    "$(field "$2" Private_Dirty smaps_rollup)" "$(field "$2" VmRSS status)" \
    "$(cpu_ms "$2")" "$(($(switches "$2") - $3))"
done
echo "timer wake-ups expected in ${seconds}s: $((seconds / 5))"
