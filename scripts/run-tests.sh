#!/usr/bin/env bash
# Runs the whole test suite of a build folder and prints CTest's summary.
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")" && pwd)"
cd "$build"
exec "$here/with-desktop.sh" ctest --output-on-failure --timeout 300 -j "$(nproc)"
