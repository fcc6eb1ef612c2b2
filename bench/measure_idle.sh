#!/usr/bin/env bash
# Runs the deployed agent idle (flag on, main application running) for a
# while, next to a bare program that only waits and, where runit is
# installed (apt-get install runit), next to runsvdir, the cheapest
# supervisor at hand, looking after one service: runsvdir wakes every five
# seconds as the agent does. Reports for each: the private memory
# (Private_Dirty), the resident size, and the CPU time and voluntary context
# switches over the measured time.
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
svdir_pid=
if command -v runsvdir >/dev/null; then
  mkdir -p "$root/sv/main"
  printf '#!/bin/sh\nexec sleep 3600\n' >"$root/sv/main/run"
  chmod +x "$root/sv/main/run"
  # In a session of its own, so that its services end with it.
  setsid runsvdir "$root/sv" &
  svdir_pid=$!
fi
# runsvdir ends its services (and itself) on SIGHUP.
trap 'kill -INT "$main_pid" 2>/dev/null; kill "$bare_pid" 2>/dev/null
  [ -z "$svdir_pid" ] || pkill -s "$svdir_pid" 2>/dev/null
  sleep 0.5; rm -rf "$root"' EXIT
agent_exe=$app/Contents/Library/LoginItems/$agent_name.app/Contents/MacOS/$agent_name
for _ in $(seq 50); do
  agent_pid=$(pid_of "$agent_exe")
  [ -n "$agent_pid" ] && break
  sleep 0.1
done
[ -n "$agent_pid" ] || { echo "the agent did not start" >&2; exit 1; }

field() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/$3"; }
switches() { field "$1" voluntary_ctxt_switches status; }
cpu_us() {  # time on the processor, in microseconds (the scheduler's own
  # count in nanoseconds, finer than the clock ticks of /proc/<pid>/stat)
  echo $(($(cut -d' ' -f1 "/proc/$1/schedstat") / 1000))
}
sleep 1
rows=("agent $agent_pid" "bare $bare_pid")
[ -n "$svdir_pid" ] && rows+=("runsvdir $svdir_pid")
declare -A switches_before cpu_before
for row in "${rows[@]}"; do
  set -- $row
  switches_before[$1]=$(switches "$2")
  cpu_before[$1]=$(cpu_us "$2")
done
echo "measuring agent pid $agent_pid, bare program pid $bare_pid${svdir_pid:+, runsvdir pid $svdir_pid} for ${seconds} s"
sleep "$seconds"

printf '%-14s %16s %12s %12s %26s\n' program "Private_Dirty kB" "RSS kB" "CPU ms" "voluntary switches in ${seconds}s"
for row in "${rows[@]}"; do
  set -- $row
  printf '%-14s %16s %12s %12s %26s\n' "$1" \
    "$(field "$2" Private_Dirty smaps_rollup)" "$(field "$2" VmRSS status)" \
    "$(awk -v us=$(($(cpu_us "$2") - ${cpu_before[$1]})) 'BEGIN { printf "%.1f", us / 1000 }')" \
    "$(($(switches "$2") - ${switches_before[$1]}))"
done
echo "timer wake-ups expected in ${seconds}s: $((seconds / 5))"
