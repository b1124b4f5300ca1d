#!/usr/bin/env bash
# Cost of the output check before a search: a pairwise run with -Sout over a folder
# that holds COUNT old superposition files "Qry-Sbj<n>.pdb" (default 20,000), once in a
# shallow folder and once 27 levels deep. For each program given (default: this tree's
# build; name an older build as a second one to compare), alternately: user+system time
# per run (best and median of RUNS, default 7), and, when strace is installed, the
# calls per old file (openat, newfstatat, fcntl, close; those of a run without old files
# taken off).
#
#   bench/output_check.sh [count] [runs] [program...]
#
# The old files are checked, and at most the first is written again (a pairwise run shows
# one hit).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-20000}
runs=${2:-7}
shift $(( $# > 2 ? 2 : $# ))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(build/release/apps/korvu2/korvu2)
for bin in "${programs[@]}"; do
  [ -x "$bin" ] || { echo "no program at $bin" >&2; exit 1; }
done
query=$(pwd)/tests/data/1A8O.pdb
subject=$(pwd)/tests/data/1LCD.pdb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shallow=$work/shallow/so
deep=$work/deep
for i in $(seq 1 27); do deep=$deep/level$i; done
deep=$deep/so
empty=$work/empty/so
mkdir -p "$shallow" "$deep" "$empty"
for dir in "$shallow" "$deep"; do
  (cd "$dir" && seq 1 "$count" | sed 's/.*/Qry-Sbj&.pdb/' | xargs touch)
done
echo "old files per folder: $count; runs: $runs"

# User+system seconds of one run.
cpu() {
  local t
  t=$( { /usr/bin/time -f "%U %S" "$@" > /dev/null 2> /dev/null; } 2>&1 | tail -1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}
# The calls of one kind in an strace -c -f summary.
calls() { awk -v k="$2" '$NF == k { print $4 }' "$1" | head -1; }

declare -A times
for ((r = 0; r < runs; r++)); do
  for bin in "${programs[@]}"; do
    for place in shallow deep; do
      dir=$shallow
      [ $place = deep ] && dir=$deep
      t=$(/usr/bin/time -f "%U %S" "$bin" "$query" "$subject" -detail 0 -brief 1 -Sout "$dir" 2>&1 > /dev/null |
            tail -1 | awk '{ printf "%.3f", $1 + $2 }')
      times[$bin,$place]+="$t "
    done
  done
done
for bin in "${programs[@]}"; do
  for place in shallow deep; do
    sorted=$(tr ' ' '\n' <<< "${times[$bin,$place]}" | grep . | sort -n)
    best=$(head -1 <<< "$sorted")
    median=$(sed -n "$(( (runs + 1) / 2 ))p" <<< "$sorted")
    printf "%-45s %-7s user+sys best %ss median %ss\n" "$bin" "$place" "$best" "$median"
  done
done

if command -v strace > /dev/null; then
  for bin in "${programs[@]}"; do
    strace -c -f -o "$work/base" "$bin" "$query" "$subject" -detail 0 -brief 1 -Sout "$empty" > /dev/null 2>&1
    for place in shallow deep; do
      dir=$shallow
      [ $place = deep ] && dir=$deep
      strace -c -f -o "$work/trace" "$bin" "$query" "$subject" -detail 0 -brief 1 -Sout "$dir" > /dev/null 2>&1
      line="$place per old file:"
      for k in openat newfstatat fcntl close flock; do
        n=$(calls "$work/trace" $k); b=$(calls "$work/base" $k)
        line+=$(awk -v n="${n:-0}" -v b="${b:-0}" -v c="$count" -v k=$k 'BEGIN { printf " %s %.2f", k, (n - b) / c }')
      done
      printf "%-45s %s\n" "$bin" "$line"
    done
  done
fi
