#!/usr/bin/env bash
# Runs the page tests in Debian's headless Chromium. The locked npm packages are
# installed (never a browser) when they are missing or the lock file changed.
# The tests open the pages a build wrote: QUILLET_HTML_DIR names its bin/html
# folder (build/bin/html when unset).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# A relative folder is meant from where the caller stands, not from here.
if [[ -n "${QUILLET_HTML_DIR:-}" ]]; then
  QUILLET_HTML_DIR="$(realpath -m -- "$QUILLET_HTML_DIR")"
  export QUILLET_HTML_DIR
fi
cd "$here"

for tool in node npm "${QUILLET_CHROMIUM:-/usr/bin/chromium}"; do
  command -v "$tool" >/dev/null || { echo "pages: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
stamp=node_modules/.quillet-lock
if ! cmp -s package-lock.json "$stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

exec node --test --test-concurrency=1 ./*.test.js
