#!/usr/bin/env bash
# Fills OUT/licenses with one "<name>-<version>.dist-info/LICENSE" folder per
# third-party component the given binaries link (found through ldd and dpkg)
# plus the libraries compiled into them, from each Debian package's copyright
# file. The folder is rebuilt from scratch so it lists exactly this build.
#   scripts/collect-licenses.sh OUT BINARY...
set -euo pipefail
out="$1"; shift
# Compiled in from headers, so ldd cannot see them; a statically linked
# build names its runtime's packages in QUILLET_COMPILED_IN.
compiled_in=(nlohmann-json3-dev ${QUILLET_COMPILED_IN:-})

declare -A packages=()
for p in "${compiled_in[@]}"; do packages[$p]=1; done

mapfile -t libs < <(ldd "$@" 2>/dev/null | awk '/=> \//{print $3} /^\s*\/[^ ]*ld-linux/{print $1}' | sort -u)
# With a merged /usr, dpkg may know a file under either prefix: ask for every
# spelling in one query (one dpkg call per file would take half a minute).
candidates=()
for lib in "${libs[@]}"; do
  case "$(basename "$lib")" in libquillet*) continue ;; esac
  real=$(readlink -f "$lib")
  candidates+=("$lib" "$real" "${real#/usr}" "/usr$real")
done
if [ ${#candidates[@]} -gt 0 ]; then
  while IFS= read -r line; do
    owners="${line%%: /*}"
    IFS=', ' read -r -a names <<<"$owners"
    for name in "${names[@]}"; do [ -n "$name" ] && packages[${name%%:*}]=1; done
  done < <(dpkg-query -S "${candidates[@]}" 2>/dev/null || true)
fi

tmp="$out/.licenses.tmp"
rm -rf "$tmp"
mkdir -p "$tmp"
while read -r pkg version; do
  copyright="/usr/share/doc/$pkg/copyright"
  [ -r "$copyright" ] || continue
  # The upstream version: no epoch, no Debian revision, and no "-" left,
  # because the folder name's last "-" separates name and version.
  version="${version#*:}"
  version="${version%-*}"
  version="${version//-/_}"
  mkdir -p "$tmp/$pkg-$version.dist-info"
  cp -L "$copyright" "$tmp/$pkg-$version.dist-info/LICENSE"
done < <(dpkg-query -W -f='${Package} ${Version}\n' "${!packages[@]}" 2>/dev/null || true)
rm -rf "$out/licenses"
mv "$tmp" "$out/licenses"
