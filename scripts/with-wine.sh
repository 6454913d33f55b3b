#!/usr/bin/env bash
# Runs a command with a throw-away Windows under Wine: its own X server and a
# fresh Wine prefix inside the build folder, ready for Quillet's Windows tests.
#   scripts/with-wine.sh BUILD_DIR COMMAND [ARGS...]
# Everything it starts is stopped again when the command ends; the command's
# exit status is returned.
set -euo pipefail
build="$(cd "$1" && pwd)"
shift

export WINEPREFIX="$build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No offer to download Mono or Gecko: nothing under test needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The recycle bin lands in $XDG_DATA_HOME/Trash; keep it out of the user's.
export XDG_DATA_HOME="$build/wine-xdg"
unset WAYLAND_DISPLAY

xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Xvfb picks a free display itself and tells us which.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  if read -r -t 0.1 display <&"$dfd" && [ -n "$display" ]; then break; fi
done
exec {dfd}<&-
if [ -z "$display" ]; then echo "with-wine: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$display"

# A fresh prefix every run: tests change the registry and the desktop, and no
# run may see what an earlier one left.
rm -rf "$WINEPREFIX" "$XDG_DATA_HOME"
mkdir -p "$XDG_DATA_HOME" "$WINEPREFIX"
# Keeping the server alive between programs saves a start per test, and with
# its output detached it holds none of CTest's pipes.
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
cat >"$build/wine-setup.reg" <<'REG'
REGEDIT4

; Without a window manager, a managed window waits 2 s on every hide.
[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

; A crashing test must end with an error, not wait on a dialog.
[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CLASSES_ROOT\.txt]
@="txtfile"

[HKEY_CLASSES_ROOT\.exe]
@="exefile"
REG
wine regedit /S "$(winepath -w "$build/wine-setup.reg")" </dev/null >/dev/null 2>&1
wine winecfg /v win10 </dev/null >/dev/null 2>&1
# Programs started before the import (the desktop and its tray in explorer)
# read the settings above only when they start again: restart the session, or
# every tray icon's removal waits 2 s on the managed-window timeout.
wineserver -k || true
wineserver -w || true
wineserver -p </dev/null >/dev/null 2>&1

# With no Windows program alive, Wine winds its session down after a few idle
# seconds and the next program to open a window waits about 10 s. A console
# waiting on a pipe that only this script holds keeps it up until we exit.
exec {keepfd}<> <(:)
wine cmd <&"$keepfd" >/dev/null 2>&1 &

set +e
"$@"
status=$?
set -e
exit "$status"
