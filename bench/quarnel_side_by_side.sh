#!/usr/bin/env bash
# Build time of several builder programs side by side: the rounds alternate between
# them, so that a change in the machine's load falls on all alike. Prints each run's
# wall seconds and, per program, the median.
#
#   bench/quarnel_side_by_side.sh ROUNDS SPLIT THREADS PROGRAM...
#
# INPUT names the folder of structures (default: the gzipped corpus chains, or without
# the corpus tests/data's structure files).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=$1 split=$2 threads=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${INPUT:-}" ]; then
  input=$(cd "$INPUT" && pwd)
else
  . bench/inputs.bash
  chain_folder "$work"
  input=$chains
fi
cat "$input"/* > /dev/null
declare -A times
for r in $(seq 1 "$rounds"); do
  i=0
  for bin in "$@"; do
    i=$((i + 1))
    rm -rf "$work/db"; mkdir "$work/db"
    sync
    start=$(date +%s.%N)
    "$bin" "$input" -db "$work/db/x" -t "$threads" -split "$split" > /dev/null 2>&1
    end=$(date +%s.%N)
    secs=$(echo "$end - $start" | bc -l)
    times[$i]+="$secs "
    printf "round %d  %-60s %7.3f s\n" "$r" "$bin" "$secs"
  done
done
i=0
for bin in "$@"; do
  i=$((i + 1))
  median=$(tr ' ' '\n' <<< "${times[$i]}" | grep . | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
  printf "median  %-60s %7.3f s\n" "$bin" "$median"
done
