#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (the cross build's emulator).
# Windows programs end their lines with \r\n; the \r is stripped so CTest and
# GoogleTest's listing read plain lines. The program's exit status is kept.
# Expects the environment that scripts/with-wine.sh sets up.
#
# The program writes to files, not to pipes: helper processes that Wine starts
# for a program's first window inherit its output and outlive it, and CTest
# would wait on a pipe until they exit.
set -uo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: no WINEPREFIX; run the tests through scripts/with-wine.sh" >&2
  exit 2
fi
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
# Now and then (about once in a few hundred starts, seen only deep into a full
# run) Wine ends a start at once with an error and without the program having
# printed a thing. Every test program prints, so a silent failure is a start
# that did not happen: try once more, and say so.
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-run: wine ended at once with status $status and no output; starting it again" >&2
  wine "$@" </dev/null >"$out" 2>"$err"
  status=$?
fi
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
exit "$status"
