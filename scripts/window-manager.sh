# Sourced by scripts/launch and tests/support/sandbox: starts openbox on $DISPLAY and returns once
# it manages windows.
#
#   start_window_manager LOG [PREFIX...]    sets WM_PID; openbox's output goes to LOG, and
#                                           PREFIX (setsid, say) runs it
#
# openbox names itself (_NET_SUPPORTING_WM_CHECK) early in its start, while it still loads its
# theme and fonts, and a window mapped in that time can stay unmapped until some later event
# wakes it (on a new installation, where the first start also rebuilds a font cache, that time
# is long enough for a test's first window to fall into it). So a window that is mapped after the
# name must show up managed, and each further one mapped while waiting wakes openbox. Returns 1,
# with openbox's log on standard error, when openbox exits or is not ready within 30 seconds.
start_window_manager() {
  local log=$1 probes=() ready=0 i
  "${@:2}" openbox --sm-disable >"$log" 2>&1 &
  WM_PID=$!
  local deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$WM_PID" 2>/dev/null; do
    if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      sleep 0.1
      continue
    fi
    xev -name quillon-wm-probe -geometry 1x1+0+0 >/dev/null 2>&1 &
    probes+=($!)
    for i in $(seq 10); do
      if xwininfo -name quillon-wm-probe 2>/dev/null | grep -q 'Map State: IsViewable'; then
        ready=1
        break 2
      fi
      sleep 0.1
    done
  done
  for i in "${probes[@]}"; do
    kill "$i" 2>/dev/null || true
    wait "$i" 2>/dev/null || true
  done
  if [ "$ready" = 1 ]; then
    # The probes are gone once openbox lists no client again; it still names the last one as
    # the active window, where a display that has shown no window names none.
    for i in $(seq 50); do
      xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '# 0x' || break
      sleep 0.1
    done
    xprop -root -remove _NET_ACTIVE_WINDOW 2>/dev/null || true
    return 0
  fi
  if kill -0 "$WM_PID" 2>/dev/null; then
    echo "The window manager (openbox) did not manage a window within 30 seconds; its log:" >&2
    kill "$WM_PID" 2>/dev/null || true
  else
    echo "The window manager (openbox) exited while starting; its log:" >&2
  fi
  cat "$log" >&2
  return 1
}
