#!/usr/bin/env bash
# Runs the whole test suite of a build folder and prints CTest's summary.
set -euo pipefail
build="${1:-build}"
cd "$build"
ctest --output-on-failure --timeout 300 -j "$(nproc)"
