#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (the cross build's emulator).
# Windows programs end their lines with \r\n; the \r is stripped so CTest and
# GoogleTest's listing read plain lines. The program's exit status is kept.
# Expects the environment that scripts/with-wine.sh sets up.
set -uo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: no WINEPREFIX; run the tests through scripts/with-wine.sh" >&2
  exit 2
fi
wine "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'
status=${PIPESTATUS[0]}
wait
exit "$status"
