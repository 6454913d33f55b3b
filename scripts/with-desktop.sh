#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: Xvfb, a session D-Bus,
# openbox and a full-screen desktop window. Used by the test suite so window,
# clipboard and tray tests run on a machine without a screen. Everything started here is stopped on exit.
#   scripts/with-desktop.sh COMMAND [ARGS...]
set -euo pipefail

if [ "${QUILLET_HAVE_DESKTOP:-}" = 1 ]; then exec "$@"; fi

pids=()
cleanup() {
  for (( i=${#pids[@]}-1; i>=0; i-- )); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${fifo_dir:-}" ] && rm -rf "$fifo_dir"
}
trap cleanup EXIT

fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo_dir/display" >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 display_number <"$fifo_dir/display"
export DISPLAY=":$display_number"

dbus_out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(echo "$dbus_out" | sed -n 1p)
pids+=("$(echo "$dbus_out" | sed -n 2p)")

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
# A busy machine can take seconds to bring the window manager up.
for _ in $(seq 1 400); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

# A desktop's icon window, which fences sit just above. The tool is built with
# the tests; without it the session simply has no desktop window.
desktop_tool="${QUILLET_DESKTOP_WINDOW:-$PWD/bin/quillet_desktop_window}"
if [ -x "$desktop_tool" ]; then
  # Shown while the window manager was still starting, the window can stay
  # unmanaged: show it again until the manager lists it.
  for attempt in 1 2 3; do
    "$desktop_tool" &
    tool_pid=$!
    for _ in $(seq 1 100); do
      xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q '# 0x' && break 2
      sleep 0.05
    done
    kill "$tool_pid" 2>/dev/null || true
    wait "$tool_pid" 2>/dev/null || true
    tool_pid=
  done
  [ -n "${tool_pid:-}" ] && pids+=("$tool_pid")
  [ -n "${tool_pid:-}" ] || echo "with-desktop: the desktop window was never managed" >&2
else
  echo "with-desktop: $desktop_tool not built; the session has no desktop window" >&2
fi

export NO_AT_BRIDGE=1 GDK_BACKEND=x11 QUILLET_HAVE_DESKTOP=1
"$@"
