#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) on Quillet's own .cpp files under src/
# that the Linux build compiles, two at a time; any warning fails the run (fix
# the code, or say in it why the check is wrong: // NOLINT(check): why).
#
#   scripts/tidy.sh              every such file
#   scripts/tidy.sh FILE...      only these
#   scripts/tidy.sh --changed    the files changed since origin/main or, where
#                                that ref is missing or is HEAD itself (a fresh
#                                clone of main, as in CI), those of the last commit
#
# Files are read with $BUILD/compile_commands.json (default build/). The files
# only the Windows program compiles are left out: clang cannot read them with
# the Linux build's flags. TIDY_JOBS sets how many run at once (default 2).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd -P)"
cd "$root"
build="${BUILD:-build}"
jobs="${TIDY_JOBS:-2}"
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "tidy: $db is missing; configure the build first (make tidy does)" >&2; exit 2; }

mapfile -t compiled < <(python3 - "$db" "$root" <<'PY'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
for entry in json.load(open(db)):
    rel = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])), root)
    if rel.startswith("src/"):
        print(rel)
PY
)

if [ "${1:-}" = "--changed" ]; then
  base="$(git rev-parse -q --verify origin/main || true)"
  if [ -n "$base" ] && [ "$base" != "$(git rev-parse HEAD)" ]; then
    echo "tidy: files changed since origin/main"
    mapfile -t wanted < <(git diff --name-only --diff-filter=d "$base" --)
  else
    echo "tidy: files of the last commit ($(git rev-parse --short HEAD))"
    mapfile -t wanted < <(git diff-tree --root --no-commit-id --name-only -r --diff-filter=d HEAD)
  fi
elif [ $# -gt 0 ]; then
  wanted=("$@")
else
  wanted=("${compiled[@]}")
fi

declare -A is_compiled
for f in "${compiled[@]}"; do is_compiled["$f"]=1; done
files=()
for f in "${wanted[@]}"; do
  [ -n "${is_compiled[$f]:-}" ] && files+=("$f")
done
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no file of the Linux build to check"
  exit 0
fi

echo "tidy: checking ${#files[@]} files with $jobs jobs"
start=$(date +%s)
status=0
printf '%s\n' "${files[@]}" | sort -u |
  xargs -P "$jobs" -n 1 bash -c '
    # Counts of suppressed warnings in system headers are only noise.
    "$0" -p "$1" --quiet --warnings-as-errors="*" "$2" 2>&1 | grep -v "warnings\? generated\.$"
    exit "${PIPESTATUS[0]}"' "${CLANG_TIDY:-clang-tidy}" "$build" || status=1
echo "tidy: ${#files[@]} files in $(( $(date +%s) - start )) s"
[ $status -eq 0 ] && echo "tidy: no warnings" || echo "tidy: warnings above"
exit $status
