#!/usr/bin/env bash
# Whole-program speed of the search program:
#   1. one query of about 300 residues against the shared corpus linked REPEAT times
#      under distinct names (default 10: 24,640 chains in one database), default
#      settings, all processors: wall time per search, with ML on (default) and off;
#   2. a pairwise run of two chains of about 300 residues: wall time per run, beside
#      TMalign on the same pair when that program is installed.
# Without the corpus, tests/data's structure files take its place (a far smaller
# database) and the query and the pair are the two chains of one homodimer there (247
# residues each).
#
#   bench/korvu2_search.sh [repeat] [runs]
#
# KORVU2 and QUARNEL name the programs (default: build/release/apps/...). Reports go
# to /dev/null; the database is built once in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
repeat=${1:-10}
runs=${2:-5}
korvu2=${KORVU2:-build/release/apps/korvu2/korvu2}
quarnel=${QUARNEL:-build/release/apps/quarnel/quarnel}
for bin in "$korvu2" "$quarnel"; do
  [ -x "$bin" ] || { echo "no program at $bin (build the release tree first)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/inputs.bash
chain_folder "$work"
src=$chains
if [ "$from_corpus" = 1 ]; then
  query=$src/2or2_A.pdb.gz  # 296 residues
  other=$src/4wlr_A.pdb.gz  # 296 residues
else
  query=$src/1tim_A.pdb
  other=$src/1tim_B.pdb
fi

mkdir -p "$work/input"
for r in $(seq 1 "$repeat"); do
  for f in "$src"/*; do ln -s "$f" "$work/input/r${r}_$(basename "$f")"; done
done
nfiles=$(find "$work/input" -maxdepth 1 -type l | wc -l)
cat "$src"/* > /dev/null
"$quarnel" "$work/input" -db "$work/db" > /dev/null
echo "database: $nfiles chains, $(nproc) processors"

# Median and minimum wall time in seconds of a command run $runs times (after one
# warm-up run).
wall() {
  local times=()
  "$@" > /dev/null 2>&1
  for _ in $(seq 1 "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf "%s\n" "${times[@]}" | sort -g | awk '{a[NR]=$1} END {printf "median %.4f s  min %.4f s", a[int((NR+1)/2)], a[1]}'
}

echo "search, ML on:   $(wall "$korvu2" "$query" -db "$work/db")"
echo "search, ML off:  $(wall "$korvu2" "$query" -db "$work/db" -ml F)"
hits=$("$korvu2" "$query" -db "$work/db" -q -detail 0 2> /dev/null | grep -c $'^[0-9]*\t' || true)
echo "  (hits listed with the default settings: $hits)"
runs=$((runs * 4))
echo "pairwise:        $(wall "$korvu2" "$query" "$other")"
if command -v TMalign > /dev/null; then
  gzip -dcf "$query" > "$work/q.pdb"
  gzip -dcf "$other" > "$work/s.pdb"
  echo "TMalign pair:    $(wall TMalign "$work/q.pdb" "$work/s.pdb")"
fi
