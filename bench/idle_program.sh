#!/bin/bash
# CPU of the whole program on a still screen, as a user starts it: the windowed program with its
# web view (every process it starts: the web process, the network process and their helpers)
# under Xvfb and openbox, with nothing connected. The WebSocket H.264 stream runs (it encodes
# whatever the screen shows), so anything on the page that repaints costs a capture and an
# encode too. Run inside the sandbox's private display and network:
#
#   tests/support/sandbox --wm -- bench/idle_program.sh [program ...]
#
# Each program given (default build/default/src/app/quillon) is started in turn, left to settle
# for SETTLE seconds (10), then measured over SECS seconds (20) from /proc/<pid>/stat
# (user + system time of the program and of all its descendants alive at the end).
set -euo pipefail

programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(build/default/src/app/quillon)
settle=${SETTLE:-10}
secs=${SECS:-20}
hz=$(getconf CLK_TCK)
tmp=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$tmp"' EXIT

# The program and every process below it.
tree_of() {
  local all=("$1") p
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do all+=($(tree_of "$p")); done
  echo "${all[@]}"
}

# "pid name ticks" for each process still alive.
ticks_of() {
  local p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    # Fields after the name (which may hold spaces): utime and stime are the 12th and 13th.
    sed -E 's/^([0-9]+) \((.*)\) (.*)$/\1 \2|\3/' "/proc/$p/stat" |
      awk -F'|' '{ split($2, f, " "); split($1, h, " "); print h[1], h[2], f[12] + f[13] }'
  done
}

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
for prog in "${programs[@]}"; do
  WEBKIT_DISABLE_COMPOSITING_MODE=${WEBKIT_DISABLE_COMPOSITING_MODE:-1} "$prog" >"$tmp/log" 2>&1 &
  pid=$!
  sleep "$settle"
  procs=$(tree_of "$pid")
  # shellcheck disable=SC2086
  ticks_of $procs >"$tmp/before"
  sleep "$secs"
  # shellcheck disable=SC2086
  ticks_of $(tree_of "$pid") >"$tmp/after"
  echo "$prog"
  awk -v hz="$hz" -v secs="$secs" '
    NR == FNR { start[$1] = $3; next }
    { used = ($3 - ($1 in start ? start[$1] : 0)) / hz; total += used
      printf "  %-8s %-24s %6.2f %% of a core\n", $1, $2, 100 * used / secs }
    END { printf "  %-33s %6.2f %% of a core\n", "total", 100 * total / secs }' \
    "$tmp/before" "$tmp/after"
  grep -c 'Forcing keyframe' "$tmp/log" | sed 's/^/  keyframes forced in the whole run: /'
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  sleep 1
done
