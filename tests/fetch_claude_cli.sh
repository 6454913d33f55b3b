#!/bin/sh
# Installs the assistant's real CLI from the npm registry into the build folder
# for the real-client test, once: later runs reuse it. A failure leaves no CLI
# behind and still succeeds, so that test reports itself skipped with the reason.
set -u
dest="$1"
version="$2"
bin="$dest/node_modules/.bin/claude"
if [ -x "$bin" ] && "$bin" --version 2>/dev/null | grep -q "^$version "; then
  echo "claude $version already installed in $dest"
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is not installed; the real-client test will be skipped"
  exit 0
fi
rm -rf "$dest"
mkdir -p "$dest"
if ! timeout 600 npm install --prefix "$dest" --no-audit --no-fund --loglevel=error \
    "@anthropic-ai/claude-code@$version"; then
  echo "npm could not install @anthropic-ai/claude-code@$version; the real-client test will be skipped"
  rm -rf "$dest"
fi
exit 0
