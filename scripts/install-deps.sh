#!/usr/bin/env bash
# Installs every Debian package Quillet needs to build, run and test.
# Each file in scripts/deps/ lists the packages of one concern, one per line.
# Quick when everything is present; otherwise one apt-get update and install.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

mapfile -t wanted < <(cat "$here"/deps/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

# A name that an installed package provides counts as present: Node.js builds
# that bundle npm provide "npm" and conflict with Debian's own npm package.
provided=" $(dpkg-query -W -f='${db:Status-Status} ${Provides}\n' 2>/dev/null |
  awk '$1 == "installed" { for (i = 2; i <= NF; i++) { n = $i; sub(/[(,].*/, "", n); if (n != "") print n } }' |
  tr '\n' ' ') "

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || [[ "$provided" == *" $pkg "* ]] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
