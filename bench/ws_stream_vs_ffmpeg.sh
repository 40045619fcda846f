#!/bin/bash
# CPU per frame of the WebSocket H.264 stream against ffmpeg (x11grab + libx264) on the same
# display with the same changing content, in rounds that alternate the two; then the stream's
# idle CPU on a still screen. Run inside the sandbox's private display:
#
#   tests/support/sandbox --x11 -- bench/ws_stream_vs_ffmpeg.sh [build dir ...]
#
# With several build directories (say main's and this one's), each round runs the stream of
# each in turn and then ffmpeg, so that all are measured side by side on the same content.
# ROUNDS (3) and SECS (10) set the number of rounds and the length of each run. Both sides are
# measured as whole processes (user + system CPU from /usr/bin/time, start-up included); the X
# server's own work and the painter's are in neither.
set -euo pipefail

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/default)
rounds=${ROUNDS:-3}
secs=${SECS:-10}
tmp=$(mktemp -d)

"${builds[-1]}/bench/bench_ws_stream" paint $((rounds * (secs * (2 + ${#builds[@]}) + 10) + 30)) 30 &
painter=$!
trap 'kill "$painter" 2>/dev/null || true; rm -rf "$tmp"' EXIT
sleep 1

cpu_of() { awk '{ printf "%.3f", $1 + $2 }' "$1"; }

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-10s %7s %8s %12s\n' round side frames "cpu s" "cpu ms/frame"
for ((r = 1; r <= rounds; r++)); do
  ours=()
  for build in "${builds[@]}"; do
    /usr/bin/time -f '%U %S' -o "$tmp/ours.time" "$build/bench/bench_ws_stream" stream "$secs" 2>"$tmp/ours.err"
    ours_frames=$(awk '/^frames/ { print $2 }' "$tmp/ours.err")
    ours_cpu=$(cpu_of "$tmp/ours.time")
    ours+=("$build $ours_frames $ours_cpu")
    printf '%-6s %-10s %7s %8s %12s   %s\n' "$r" ours "$ours_frames" "$ours_cpu" \
      "$(awk -v c="$ours_cpu" -v f="$ours_frames" 'BEGIN { printf "%.2f", 1000 * c / f }')" "$build"
  done
  # ffmpeg at 30 frames per second, as a user would run it, and at the frame rate that the last
  # stream reached in this round: the content moves as far between its frames as between ours,
  # which is what the encoders' work depends on.
  rate=$(awk -v f="$ours_frames" -v s="$secs" 'BEGIN { printf "%d", f / s + 0.5 }')
  for fps in 30 "$rate"; do
    /usr/bin/time -f '%U %S' -o "$tmp/ffmpeg.time" \
      ffmpeg -nostdin -hide_banner -f x11grab -video_size 1920x1080 -framerate "$fps" -i "$DISPLAY" \
        -c:v libx264 -preset ultrafast -tune zerolatency -b:v 5M -g 15 -frames:v $((secs * fps)) \
        -f null - 2>"$tmp/ffmpeg.err"
    ffmpeg_frames=$(tr '\r' '\n' <"$tmp/ffmpeg.err" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -1)
    ffmpeg_cpu=$(cpu_of "$tmp/ffmpeg.time")
    for o in "${ours[@]}"; do
      read -r build of oc <<<"$o"
      awk -v r="$r" -v side="ffmpeg@$fps" -v f="$ffmpeg_frames" -v c="$ffmpeg_cpu" -v oc="$oc" \
        -v of="$of" -v b="$build" 'BEGIN { printf "%-6s %-10s %7s %8s %12.2f   ours/ffmpeg %.2f (%s)\n",
          r, side, f, c, 1000 * c / f, (oc / of) / (c / f), b }'
    done
  done
done

kill "$painter" 2>/dev/null || true
wait "$painter" 2>/dev/null || true
for build in "${builds[@]}"; do
  echo "$build: $("$build/bench/bench_ws_stream" idle "$secs" 2>&1 | grep '^idle')"
done
